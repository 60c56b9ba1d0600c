// What the program must write, stated once for every test, the in-process
// runner and the fuzz target: the menu, every prompt, question and refusal,
// and the whole commands built from them. Each command's row (its banner
// and label) and its own texts are in its file of tests/commands/. Written
// here independently of the program's own tables, so that the tests check
// those texts instead of repeating them. Standard library only: the fuzz
// target and the Windows build use it too.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace dialogue {

using Lines = std::vector<std::string>;

// Joins pieces by appending (no temporary strings added to literals).
template <typename... Pieces>
std::string cat(const Pieces&... pieces)
{
    std::string text;
    (text.append(std::string_view(pieces)), ...);
    return text;
}

inline std::string number(std::size_t value) { return std::to_string(value); }

inline constexpr std::string_view starLine = "****************************************************";

// The two places where the program waits for a key.
inline constexpr std::string_view choicePrompt = "Your choice is: ";
inline constexpr std::string_view keyPrompt = "Press any key to continue.";

// ------------------------------------------------------------------ menu

inline std::string menu()
{
    return cat("\n\n\n", starLine, "\n", "**  MENU:(press a character to select an option)  **\n", starLine, "\n",
               "Q. [QUIT]     Quit.\n"
               "L. [LOAD}     Read in a program (lines of statements) from a file\n"
               "S. [SAVE]     Save lines of statement as a program into a file\n"
               "\n"
               "C. [CODE DISPLAY]  Display the source code as lines of statements\n"
               "\n"
               "A. [APPEND]   Append new lines to the end of the program\n"
               "I. [INSERT}   Insert new lines before an existent line\n"
               "D. [DELETE]   Delete a range of existent lines\n"
               "R. [REPLACE]  Replace the contents of an existent line\n"
               "\n"
               "P. [PARSE]    Parse and ident the code\n"
               "E. [EXECUTE]  Execute (run) the program\n"
               "T. [TOGGLE]   Toggle the execution debug mode\n",
               starLine, "\n\n", choicePrompt);
}

// One row of the command table: the upper-case letter (0 for the row of
// every other code), the banner, and the trailer's label (empty: none).
struct Row {
    char letter;
    std::string_view banner;
    std::string_view label;
};

// The row a key code selects: the ASCII letters of the table in either case;
// everything else, codes above 127 included, the unknown row. Each command's
// row is in its file of tests/commands/, found through their table
// (tests/commands/Registry.cpp).
Row rowFor(unsigned char key);

inline Row rowFor(char key) { return rowFor(static_cast<unsigned char>(key)); }

// The menu, the key echoed and the banner of the row it selects.
inline std::string choose(char key) { return cat(menu(), std::string(1, key), "\n", rowFor(key).banner, "\n"); }

// What closes a command that has a label.
inline std::string trailer(std::string_view label)
{
    return cat("\n", label, " done.\n", keyPrompt, "\n", starLine, "\n\n");
}

inline std::string quit(char key = 'Q') { return choose(key); }

// A key of a row that runs nothing: its banner, and its trailer if it has one.
inline std::string inert(char key)
{
    const Row row = rowFor(key);
    return row.label.empty() ? choose(key) : cat(choose(key), trailer(row.label));
}

// ------------------------------------------------------------- the lines

inline std::string listing(const Lines& lines)
{
    std::string text = cat("\nTotal number of lines:", number(lines.size()), "\nThe source code numbered in lines\n");
    for (std::size_t i = 0; i < lines.size(); ++i)
        text += cat("[", number(i), "]:", lines[i], "\n");
    return text;
}

// The prompts "[n]:" for the numbers first, first+1, ... (count of them).
inline std::string prompts(std::size_t first, std::size_t count)
{
    std::string text;
    for (std::size_t i = 0; i < count; ++i)
        text += cat("[", number(first + i), "]:");
    return text;
}

// What a person types to give these lines, and what a saved file of them
// holds: each line followed by a line break.
inline std::string typed(const Lines& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += cat(line, "\n");
    return text;
}

// The lines typed at A or I, then the terminator.
inline std::string entry(const Lines& lines) { return cat(typed(lines), ".\n"); }

// ------------------------------------------- prompts, questions, refusals

// Each command's own texts, defined in its file of tests/commands/.
extern const std::string_view appendIntro;                                                // Append.cpp
extern const std::string_view insertQuestion, insertIntro, insertRefusalStart;            // Insert.cpp
extern const std::string_view deleteQuestions, deleteRefusal;                             // Delete.cpp
extern const std::string_view replaceQuestion, replaceAnnouncementStart, replaceRefusal;  // Replace.cpp
extern const std::string_view loadPrompt, cannotRead;                                     // Load.cpp
extern const std::string_view savePrompt, cannotWrite;                                    // Save.cpp

// What both L and S say of a file that cannot be opened.
inline constexpr std::string_view cannotOpen = "\nCannot open this file!\n";

// The refusal of I names the line number.
inline std::string insertRefusal(std::string_view lineNumber) { return cat(insertRefusalStart, lineNumber, ".\n"); }

// The number no command accepts: what an answer that is no number reads as.
inline constexpr std::string_view largestNumber = "4294967295";

inline std::string replaceAnnouncement(std::size_t line) { return cat(replaceAnnouncementStart, number(line), "\n"); }

inline std::string echoes(const Lines& lines)
{
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i)
        text += cat("Line[", number(i), "] read:", lines[i], "\n");
    return text;
}

inline std::string savedCount(std::size_t count) { return cat("Totally ", number(count), " lines of code saved.\n\n"); }

// ------------------------------- what each command writes before its listing

inline std::string appendSteps(std::size_t firstPrompt, std::size_t linesTyped)
{
    return cat(appendIntro, prompts(firstPrompt, linesTyped + 1));
}

inline std::string insertSteps(std::size_t before, std::size_t linesTyped)
{
    return cat(insertQuestion, "\n", insertIntro, prompts(before, linesTyped + 1));
}

inline std::string insertRefused(std::string_view lineNumber)
{
    return cat(insertQuestion, "\n", insertRefusal(lineNumber));
}

inline std::string deleteSteps() { return std::string(deleteQuestions); }
inline std::string deleteRefused() { return cat(deleteQuestions, deleteRefusal); }

inline std::string replaceSteps(std::size_t line) { return cat(replaceQuestion, "\n", replaceAnnouncement(line)); }
inline std::string replaceRefused() { return cat(replaceQuestion, "\n", replaceRefusal); }

// ------------------------------------------------------- whole commands

// An editing command chosen with key (either case): menu, banner, its steps,
// the listing of the lines after it, and its trailer.
inline std::string command(char key, std::string_view steps, const Lines& after)
{
    return cat(choose(key), steps, listing(after), trailer(rowFor(key).label));
}

// A whole C command.
inline std::string display(const Lines& lines, char key = 'C') { return command(key, "", lines); }

// A whole A command that appends added to before, ended by the terminator.
inline std::string append(const Lines& before, const Lines& added)
{
    Lines after = before;
    after.insert(after.end(), added.begin(), added.end());
    return command('A', appendSteps(before.size(), added.size()), after);
}

// A whole L command: the lines echoed as they are read, then the message
// when it failed (the lines echoed are then not kept).
inline std::string load(const Lines& echoed, std::string_view message = "")
{
    return cat(choose('L'), loadPrompt, echoes(echoed), message, trailer(rowFor('L').label));
}
inline std::string loadFailed(std::string_view message = cannotOpen, const Lines& echoed = {})
{
    return load(echoed, message);
}

// A whole S command: the count saved, or the failure's message.
inline std::string save(std::size_t count)
{
    return cat(choose('S'), savePrompt, savedCount(count), trailer(rowFor('S').label));
}
inline std::string saveFailed(std::string_view message = cannotOpen)
{
    return cat(choose('S'), savePrompt, message, trailer(rowFor('S').label));
}

// A session built command by command: the keys pressed, what is typed on
// standard input and the output it must give, while keeping track of the
// program the binary holds. Ended by quit().
class Script {
public:
    // A with these lines; the first `buffered` of them are left over in the
    // input already, the others are typed, then the terminator.
    Script& append(const Lines& lines, std::size_t buffered = 0)
    {
        for (std::size_t i = buffered; i < lines.size(); ++i)
            input += cat(lines[i], "\n");
        input += ".\n";
        keys += "A ";
        expected += dialogue::append(program, lines);
        program.insert(program.end(), lines.begin(), lines.end());
        return *this;
    }

    // A with typed as the input (terminator included), of which only added
    // become lines.
    Script& appendTyped(std::string_view typedText, const Lines& added)
    {
        input += typedText;
        keys += "A ";
        expected += dialogue::append(program, added);
        program.insert(program.end(), added.begin(), added.end());
        return *this;
    }

    // I before line number `before` with typed as the input (terminator
    // included), of which only added become lines.
    Script& insertTyped(std::size_t before, std::string_view typedText, const Lines& added)
    {
        input += cat(number(before), "\n", typedText);
        keys += "I ";
        program.insert(program.begin() + static_cast<std::ptrdiff_t>(before), added.begin(), added.end());
        expected += command('I', insertSteps(before, added.size()), program);
        return *this;
    }

    // R of line number `line` with typed as the input, after which the line
    // holds newText.
    Script& replaceTyped(std::size_t line, std::string_view typedText, const std::string& newText)
    {
        input += cat(number(line), "\n", typedText);
        keys += "R ";
        program.at(line) = newText;
        expected += command('R', replaceSteps(line), program);
        return *this;
    }

    // L that loads lines. An empty answer types nothing: the name is
    // already in the input.
    Script& load(std::string_view answer, const Lines& lines)
    {
        type(answer);
        keys += "L ";
        expected += dialogue::load(lines);
        program = lines;
        return *this;
    }

    // L that echoes some lines, then fails with message; the program stays.
    Script& loadFails(std::string_view answer, std::string_view message = cannotOpen, const Lines& echoed = {})
    {
        type(answer);
        keys += "L ";
        expected += loadFailed(message, echoed);
        return *this;
    }

    Script& save(std::string_view answer)
    {
        type(answer);
        keys += "S ";
        expected += dialogue::save(program.size());
        return *this;
    }

    Script& saveFails(std::string_view answer, std::string_view message = cannotOpen)
    {
        type(answer);
        keys += "S ";
        expected += saveFailed(message);
        return *this;
    }

    Script& display()
    {
        keys += "C ";
        expected += dialogue::display(program);
        return *this;
    }

    // Text typed on standard input as it is.
    Script& type(std::string_view answer)
    {
        if (!answer.empty())
            input += cat(answer, "\n");
        return *this;
    }

    Script& quit()
    {
        keys += "Q";
        expected += dialogue::quit();
        return *this;
    }

    [[nodiscard]] const Lines& lines() const { return program; }

    std::string keys;
    std::string input;
    std::string expected;

private:
    Lines program;
};

}  // namespace dialogue
