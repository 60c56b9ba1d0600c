// The tables of dialogue cases, as plain data that any runner can take: the
// pseudo-terminal runner (the real binary, tests/DialogueTablesTest.cpp) and
// the in-process runner (InterpreterInterface on the console seams,
// tests/InProcessRunner.cpp), on every platform the program builds for.
#pragma once

#include "FileList.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

// One session: the keys pressed, one by one as the program asks for them;
// the text on standard input; the files in the program's directory before;
// all it must write on standard output; and the files afterwards.
//
// File names in the input are written relative to that directory, as
// inDirectory("name") (a runner that cannot change the working directory
// types them with the directory's absolute path before them) or, where the
// length of the typed word is what matters, as nameOfLength(n): a word of
// exactly n characters however long the runner's directory prefix is. In
// the file lists, nameOfLength(n) stands for the file that such a word
// names.
struct DialogueCase {
    std::string name;
    std::string keys;
    std::string input;
    std::string expected;
    Files before = {};
    // The whole directory afterwards; none: as it was before.
    std::optional<Files> after = std::nullopt;
    // Standard input ends after the text (in-process it always does; a
    // session whose reads are all answered cannot tell the difference).
    bool endInput = false;
    // The keys mean what they mean only when a terminal delivers them (Enter
    // typed as CR arrives as LF).
    bool terminalOnly = false;
    // The case holds as POSIX systems have it and Windows does not: a CR
    // before a line feed kept in the line (on Windows it belongs to the line
    // break; tests/windows/ checks that), or a file name that is not UTF-8
    // (Windows names files in UTF-16, converted from UTF-8).
    bool posixOnly = false;
};

inline constexpr std::string_view directoryToken = "<dir>/";
inline constexpr std::string_view lengthToken = "<name:";

inline std::string inDirectory(std::string_view name) { return std::string(directoryToken).append(name); }
inline std::string nameOfLength(std::size_t length)
{
    return std::string(lengthToken).append(std::to_string(length)).append(">");
}

// The input or a file name with the names made concrete for a runner whose
// file names start with prefix ("" in the directory itself).
std::string expandNames(std::string_view text, std::string_view prefix);
std::string fileName(std::string_view name, std::string_view prefix);

// Makes the case's files (names ending in '/' are directories), and the
// files it must leave, sorted as filesIn() gives them.
void writeFiles(const std::filesystem::path& directory, const Files& files, std::string_view prefix);
Files filesAfter(const DialogueCase& entry, std::string_view prefix);

// About 2.7 MB of program file: many lines of different lengths with empty
// lines among them, one line longer than a megabyte, odd bytes, and no line
// break at the end.
std::string largeFileContent();
// The lines a file holds for the program: the non-empty ones, without their
// line breaks, the last one kept even without a line break.
std::vector<std::string> programLinesOf(const std::string& content);

// The tables, one per rule; each command's own cases are in its file of
// tests/commands/ (commands::commandCases()).
std::vector<DialogueCase> menuCases();        // every letter, and the trailer
std::vector<DialogueCase> editCases();        // sessions of A, I, D and R
std::vector<DialogueCase> numberCases();      // the forms of a line number
std::vector<DialogueCase> leftoverCases();    // text left after a number or a name
std::vector<DialogueCase> endOfInputCases();  // standard input ending in each read
std::vector<DialogueCase> fileNameCases();    // file-name lengths and forms
std::vector<DialogueCase> roundTripCases();   // lines through listing, saving and loading
// The round trips of megabytes, by name; each is built when it runs.
std::vector<std::string> largeRoundTripNames();
DialogueCase largeRoundTripCase(std::string_view name);
std::vector<DialogueCase> refusedFileCases();  // files that cannot be opened

}  // namespace testsupport
