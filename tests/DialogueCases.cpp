// The tables of dialogue cases: one table per rule, each case by exact
// output (and the files afterwards).

#include "DialogueCases.h"

#include "Dialogue.h"
#include "TestSupport.h"
#include "commands/Command.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

using namespace dialogue;
using namespace std::string_literals;
using commands::abc;
using commands::abcd;
using commands::edit;
using commands::posixOnly;
using commands::scripted;

namespace testsupport {

namespace {

std::string letters(std::size_t length)
{
    std::string name;
    for (std::size_t i = 0; i < length; ++i)
        name += static_cast<char>('a' + i % 26);
    return name;
}

std::size_t lengthAt(std::string_view text, std::size_t& at)
{
    const auto close = text.find('>', at);
    if (close == std::string_view::npos)
        throw std::invalid_argument("unterminated name token");
    const std::size_t length = std::stoul(std::string(text.substr(at, close - at)));
    at = close + 1;
    return length;
}

std::size_t leafLength(std::size_t length, std::string_view prefix)
{
    if (length <= prefix.size())
        throw std::invalid_argument("the directory's name is longer than the name asked for");
    return length - prefix.size();
}

}  // namespace

std::string expandNames(std::string_view text, std::string_view prefix)
{
    std::string result;
    result.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        if (text.compare(at, directoryToken.size(), directoryToken) == 0) {
            result += prefix;
            at += directoryToken.size();
        } else if (text.compare(at, lengthToken.size(), lengthToken) == 0) {
            at += lengthToken.size();
            result += cat(prefix, letters(leafLength(lengthAt(text, at), prefix)));
        } else {
            result += text[at++];
        }
    }
    return result;
}

std::string fileName(std::string_view name, std::string_view prefix)
{
    if (name.substr(0, lengthToken.size()) == lengthToken) {
        std::size_t at = lengthToken.size();
        return letters(leafLength(lengthAt(name, at), prefix));
    }
    return std::string(name);
}

void writeFiles(const std::filesystem::path& directory, const Files& files, std::string_view prefix)
{
    for (const FileEntry& file : files) {
        const std::string name = fileName(file.name, prefix);
        if (!name.empty() && name.back() == '/')
            std::filesystem::create_directories(directory / name);
        else
            writeFile(directory / name, file.content);
    }
}

Files filesAfter(const DialogueCase& entry, std::string_view prefix)
{
    Files files = entry.after.value_or(entry.before);
    for (FileEntry& file : files)
        file.name = fileName(file.name, prefix);
    std::sort(files.begin(), files.end(), [](const FileEntry& a, const FileEntry& b) { return a.name < b.name; });
    return files;
}

namespace {

const Lines ten = {"l0", "l1", "l2", "l3", "l4", "l5", "l6", "l7", "l8", "l9"};

Lines removed(Lines lines, std::size_t first, std::size_t last)
{
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(first),
                lines.begin() + static_cast<std::ptrdiff_t>(last + 1));
    return lines;
}

Lines insertedInto(Lines lines, std::size_t before, const Lines& added)
{
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(before), added.begin(), added.end());
    return lines;
}

Lines replacedIn(Lines lines, std::size_t line, const std::string& text)
{
    lines.at(line) = text;
    return lines;
}

}  // namespace

// ------------------------------------------------------------ menu rows

std::vector<DialogueCase> menuCases()
{
    std::vector<DialogueCase> cases = {
        // The key at "Press any key to continue." is swallowed, Q included.
        {"TrailerSwallowsQuit", "PQQ", "", cat(inert('P'), quit())},
        {"TrailerSwallowsCommand", "EDQ", "", cat(inert('E'), quit())},
    };

    // Every command letter in either case selects its own row, on an empty
    // program with no input to read: each one's whole dialogue, in turn, and
    // Q last.
    for (const bool lower : {false, true}) {
        const auto keyOf = [lower](const commands::CommandTests* entry) {
            return lower ? static_cast<char>(entry->row.letter - 'A' + 'a') : entry->row.letter;
        };
        DialogueCase every{lower ? "EveryLetterLowerCase" : "EveryLetterUpperCase", "", "", ""};
        every.endInput = true;
        for (const commands::CommandTests* entry : commands::registered()) {
            if (entry->row.letter == 'Q' || entry->row.letter == 0)
                continue;
            every.keys += keyOf(entry);
            if (!entry->row.label.empty())
                every.keys += ' ';
            every.expected += entry->onEmptyProgram(keyOf(entry));
        }
        const commands::CommandTests& quitCommand = commands::commandFor('Q');
        every.keys += keyOf(&quitCommand);
        every.expected += quitCommand.onEmptyProgram(keyOf(&quitCommand));
        cases.push_back(every);
    }
    // Every other letter, in either case, is no command: a letter the
    // program has and the table of commands has not fails here.
    DialogueCase others{"EveryOtherLetterIsUnknown", "", "", ""};
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        if (commands::commandFor(static_cast<unsigned char>(letter)).row.letter != 0)
            continue;
        for (const char key : {letter, static_cast<char>(letter - 'A' + 'a')}) {
            others.keys += key;
            others.expected += inert(key);
        }
    }
    others.keys += 'Q';
    others.expected += quit();
    cases.push_back(others);
    return cases;
}

// ------------------------------------------------------------- editing

std::vector<DialogueCase> editCases()
{
    std::vector<DialogueCase> cases;
    // Sessions of several commands.
    cases.push_back(
        {"EveryCommandInTurn", "A I D R A C Q", cat(entry(abcd), "0\ntop\n.\n", "2 3\n", "0\nTOP\n", "e\n.\n"),
         cat(append({}, abcd), command('I', insertSteps(0, 1), {"top", "a", "b", "c", "d"}),
             command('D', deleteSteps(), {"top", "a", "d"}), command('R', replaceSteps(0), {"TOP", "a", "d"}),
             append({"TOP", "a", "d"}, {"e"}), display({"TOP", "a", "d", "e"}), quit())});
    cases.push_back(
        {"DeleteAllThenAppendFromZero", "A D A C Q", cat(entry(abc), "0\n2\nnew\n.\n"),
         cat(append({}, abc), command('D', deleteSteps(), {}), append({}, {"new"}), display({"new"}), quit())});
    return cases;
}

// --------------------------------------------------------- number forms

std::vector<DialogueCase> numberCases()
{
    std::vector<DialogueCase> cases = {
        // White space before a number, line breaks included, is passed over.
        edit("InsertSkipsEmptyLinesBeforeAnswer", abc, 'I', "\n\n  1\nx\n.\n", insertSteps(1, 1), {"a", "x", "b", "c"}),
        edit("ReplaceSkipsEmptyLinesBeforeAnswer", {"a", "b"}, 'R', "\n\n  1\n\nnew\n", replaceSteps(1), {"a", "new"}),
        edit("DeleteSkipsEmptyLinesBeforeAnswers", abcd, 'D', "\n\n1\n\n\n2\n", deleteSteps(), {"a", "d"}),
        edit("DeleteAnswersOnOneLine", abcd, 'D', "1 2\n", deleteSteps(), {"a", "d"}),
        edit("ReplaceAfterOddWhiteSpace", ten, 'R', "\r\v\f\t 1\none\n", replaceSteps(1), replacedIn(ten, 1, "one")),
        // Signs and leading zeros are read as a person means them.
        edit("InsertPlusSign", abc, 'I', "+2\nx\n.\n", insertSteps(2, 1), {"a", "b", "x", "c"}),
        edit("InsertLeadingZeros", ten, 'I', "007\nnew\n.\n", insertSteps(7, 1), insertedInto(ten, 7, {"new"})),
        edit("InsertPlusZero", ten, 'I', "+0\nnew\n.\n", insertSteps(0, 1), insertedInto(ten, 0, {"new"})),
        edit("InsertMinusZero", ten, 'I', "-0\nnew\n.\n", insertSteps(0, 1), insertedInto(ten, 0, {"new"})),
        edit("DeleteLeadingZeros", ten, 'D', "007\n0009\n", deleteSteps(), removed(ten, 7, 9)),
        edit("DeleteSignedRange", ten, 'D', "-0\n+1\n", deleteSteps(), removed(ten, 0, 1)),
        edit("ReplaceLeadingZeros", ten, 'R', "007\nseven\n", replaceSteps(7), replacedIn(ten, 7, "seven")),
        edit("ReplaceManyLeadingZeros", ten, 'R', "000000000000000000000000000001\none\n", replaceSteps(1),
             replacedIn(ten, 1, "one")),
        edit("ReplacePlusOne", ten, 'R', "+1\none\n", replaceSteps(1), replacedIn(ten, 1, "one")),
        edit("ReplaceMinusZero", abc, 'R', "-0\nnew\n", replaceSteps(0), {"new", "b", "c"}),
        // A negative answer wraps modulo 2^32: -1 is the largest number,
        // which no command accepts.
        edit("ReplaceNegativeWrapsAround", abc, 'R', "-4294967295\nnew\n", replaceSteps(1), {"a", "new", "c"}),
        edit("DeleteNegativeWrapsAround", ten, 'D', "-4294967295\n-4294967294\n", deleteSteps(), removed(ten, 1, 2)),
        edit("InsertMinusOneRefused", abc, 'I', "-1\n", insertRefused(largestNumber), abc),
        edit("InsertMinusOneIntoEmptyRefused", {}, 'I', "-1\n", insertRefused(largestNumber), {}),
        edit("InsertMinusOneWithLeadingZeros", ten, 'I', "-001\n", insertRefused(largestNumber), ten),
        edit("DeleteMinusOneRefused", abcd, 'D', "-1\n-1\n", deleteRefused(), abcd),
        edit("DeleteToMinusOneRefused", abcd, 'D', "0\n-1\n", deleteRefused(), abcd),
        edit("DeleteFromMinusOneRefused", abcd, 'D', "-1\n0\n", deleteRefused(), abcd),
        edit("ReplaceMinusOneRefused", abc, 'R', "-1\n", replaceRefused(), abc),
        // The largest 32-bit value is a number no command accepts; one more
        // does not fit and must not wrap round to a small line number,
        // however many bits a reader might use.
        edit("InsertLargestNumberRefused", abc, 'I', "4294967295\n", insertRefused(largestNumber), abc),
        edit("InsertTwoToThe32PlusOne", ten, 'I', "4294967297\n", insertRefused(largestNumber), ten),
        edit("InsertTwoToThe64PlusOne", ten, 'I', "18446744073709551617\n", insertRefused(largestNumber), ten),
        edit("DeleteLargestNumberBothEnds", ten, 'D', "4294967295\n4294967295\n", deleteRefused(), ten),
        edit("DeleteToLargestNumber", ten, 'D', "0\n4294967295\n", deleteRefused(), ten),
        edit("DeleteToTwoToThe32", ten, 'D', "0\n4294967296\n", deleteRefused(), ten),
        edit("DeleteToTwoToThe32PlusOne", ten, 'D', "1\n4294967297\n", deleteRefused(), ten),
        edit("ReplaceLargestNumber", ten, 'R', "4294967295\n", replaceRefused(), ten),
        edit("ReplaceTwoToThe32PlusOne", ten, 'R', "4294967297\n", replaceRefused(), ten),
        edit("ReplaceTwoToThe64PlusOne", ten, 'R', "18446744073709551617\n", replaceRefused(), ten),
        edit("ReplacePlusTwoToThe32PlusOne", ten, 'R', "+4294967297\n", replaceRefused(), ten),
        edit("ReplaceSignThenSpace", ten, 'R', "- 1\n", replaceRefused(), ten),
        edit("ReplaceTwoSigns", ten, 'R', "+-1\n", replaceRefused(), ten),
        edit("ReplaceTwoMinusSigns", ten, 'R', "--1\n", replaceRefused(), ten),
    };
    cases.push_back({"SignedAndZeroPaddedInTurn", "A R R Q", "a\nb\n.\n+1\nB\n-0\nA\n",
                     cat(append({}, {"a", "b"}), command('R', replaceSteps(1), {"a", "B"}),
                         command('R', replaceSteps(0), {"A", "B"}), quit())});
    // A bad answer throws away the rest of its own line only: the next line
    // answers the next question.
    cases.push_back({"BadNumberDiscardsItsLine", "A R R Q", "a\n.\nx1 0\n0\nnew\n",
                     cat(append({}, {"a"}), command('R', replaceRefused(), {"a"}),
                         command('R', replaceSteps(0), {"new"}), quit())});
    cases.push_back({"TooLargeNumberDiscardsItsLine", "A R R Q", "a\n.\n4294967296 0\n00\nnew\n",
                     cat(append({}, {"a"}), command('R', replaceRefused(), {"a"}),
                         command('R', replaceSteps(0), {"new"}), quit())});

    // Answers that are not a line number, at each question. Each command
    // refuses them with its own message and changes nothing; the rest of
    // that input line goes with the answer, so the A that follows appends
    // exactly the next line.
    const std::pair<const char*, const char*> badAnswers[] = {
        {"Word", "abc"},
        {"TwoToThe32", "4294967296"},
        {"TwentyDigits", "99999999999999999999"},
        {"MinusTwoToThe32", "-4294967296"},
        {"LoneMinus", "-"},
        {"LonePlus", "+"},
        {"Period", "."},
        {"LetterThenDigit", "x1"},
    };
    const Lines withZ = {"a", "b", "c", "z"};
    for (const auto& answer : badAnswers) {
        const std::string name = answer.first;
        const std::string bad = cat(answer.second, " rest of line\n");
        const auto refusedThenAppend = [&](const char* where, char key, const std::string& input,
                                           const std::string& steps) {
            cases.push_back(
                {cat("BadAnswer", name, where), cat("A ", std::string(1, key), " A C Q"),
                 cat(entry(abc), input, "z\n.\n"),
                 cat(append({}, abc), command(key, steps, abc), append(abc, {"z"}), display(withZ), quit())});
        };
        refusedThenAppend("AtInsert", 'I', bad, insertRefused(largestNumber));
        // The second question is still asked and answered.
        refusedThenAppend("AsFirstDeleteNumber", 'D', cat(bad, "0\n"), deleteRefused());
        refusedThenAppend("AsSecondDeleteNumber", 'D', cat("0\n", bad), deleteRefused());
        refusedThenAppend("AtReplace", 'R', bad, replaceRefused());
    }
    return cases;
}

// ------------------------------------------------------------ leftovers

std::vector<DialogueCase> leftoverCases()
{
    const Lines abcz = {"a", "b", "c", "z"};
    std::vector<DialogueCase> cases = {
        // What follows the number on its line is the first line read, as it
        // is, whatever its bytes.
        edit("InsertLeftoverIsFirstLine", abc, 'I', "1 x\ny\n.\n", insertSteps(1, 2), {"a", " x", "y", "b", "c"}),
        edit("InsertLeftoverWithoutSpace", abc, 'I', "1x\n.\n", insertSteps(1, 1), {"a", "x", "b", "c"}),
        edit("InsertLeftoverSpaceIsALine", abc, 'I', "1 \nx\n.\n", insertSteps(1, 2), {"a", " ", "x", "b", "c"}),
        edit("InsertLeftoverSpacePeriodIsALine", abc, 'I', "1 .\n.\n", insertSteps(1, 1), {"a", " .", "b", "c"}),
        edit("InsertLeftoverPeriodEnds", abc, 'I', "1.\n", insertSteps(1, 0), abc),
        edit("ReplaceWithLeftover", abc, 'R', "1 x\n", replaceSteps(1), {"a", " x", "c"}),
        edit("ReplaceLeftoverNul", ten, 'R', "1\0tail\n"s, replaceSteps(1), replacedIn(ten, 1, "\0tail"s)),
        edit("ReplaceLeftoverHighBytes", ten, 'R', "2\xff\xe9\n", replaceSteps(2), replacedIn(ten, 2, "\xff\xe9")),
        edit("ReplaceLeftoverExponent", ten, 'R', "1e3\n", replaceSteps(1), replacedIn(ten, 1, "e3")),
        edit("ReplaceLeftoverHex", ten, 'R', "0x10\n", replaceSteps(0), replacedIn(ten, 0, "x10")),
        // A number typed with CR LF leaves the CR, a line that is not empty.
        posixOnly(edit("ReplaceCarriageReturnLeftover", ten, 'R', "3\r\nnot taken\n", replaceSteps(3),
                       replacedIn(ten, 3, "\r"))),
    };
    cases.push_back({"RestOfTheNumberLineIsTheNextLine", "A R Q", "a\n.\n0 rest of it\n",
                     cat(append({}, {"a"}), command('R', replaceSteps(0), {" rest of it"}), quit())});
    // A refusal reads nothing after the answer: the next line waits.
    cases.push_back(
        {"RefusedInsertLeavesNextLine", "A I A C Q", cat(entry(abc), "3\nz\n.\n"),
         cat(append({}, abc), command('I', insertRefused("3"), abc), append(abc, {"z"}), display(abcz), quit())});
    cases.push_back(
        {"RefusedReplaceLeavesNextLine", "A R A C Q", cat(entry(abc), "3\nz\n.\n"),
         cat(append({}, abc), command('R', replaceRefused(), abc), append(abc, {"z"}), display(abcz), quit())});
    cases.push_back(
        {"RefusedDeleteLeavesNextLine", "A D A C Q", cat(entry(abc), "2\n1\nz\n.\n"),
         cat(append({}, abc), command('D', deleteRefused(), abc), append(abc, {"z"}), display(abcz), quit())});
    // Text after the second answer of D is the first line A reads.
    cases.push_back({"DeleteLeftoverIsAppended", "A D A C Q", cat(entry(abc), "0 0 extra\n.\n"),
                     cat(append({}, abc), command('D', deleteSteps(), {"b", "c"}), append({"b", "c"}, {" extra"}),
                         display({"b", "c", " extra"}), quit())});
    // Text after a replaced line's number is its contents, and the line
    // after that goes to the next command.
    cases.push_back(
        {"ReplaceLeftoverThenInsert", "A R I C Q", cat(entry(abc), "2 x\n0\ny\n.\n"),
         cat(append({}, abc), command('R', replaceSteps(2), {"a", "b", " x"}),
             command('I', insertSteps(0, 1), {"y", "a", "b", " x"}), display({"y", "a", "b", " x"}), quit())});

    // After a file name: the text after it on its line waits for the next
    // read, spaces or tab before it included.
    const std::pair<const char*, const char*> afterName[] = {
        {"OneSpace", " second"}, {"SeveralWords", "  more words"}, {"Tab", "\tx = 1"}};
    for (const auto& [name, rest] : afterName) {
        Script script;
        script.append({"first"}).save(cat(inDirectory("out.txt"), rest)).append({rest, "typed"}, 1).display().quit();
        cases.push_back(scripted(cat("FileNameLeftoverIsAppended", name), script, {}, Files{{"out.txt", "first\n"}}));
    }
    {
        Script script;
        script.append({"one", "two"}).save(cat(inDirectory("a.txt"), " ", inDirectory("b.txt"))).save("").quit();
        cases.push_back(scripted("SecondWordIsTheNextSaveName", script, {},
                                 Files{{"a.txt", "one\ntwo\n"}, {"b.txt", "one\ntwo\n"}}));
    }
    {
        Script script;
        script.append({"old"})
            .loadFails(cat(inDirectory("missing.txt"), " ", inDirectory("prog.txt")))
            .display()
            .load("", {"loaded"})
            .display()
            .quit();
        cases.push_back(scripted("SecondWordIsTheNextLoadName", script, {{"prog.txt", "loaded\n"}}));
    }
    {
        // One answer names the file for a save and for the load after it.
        Script script;
        script.append({"kept", "  lines"})
            .save(cat(inDirectory("prog.txt"), " ", inDirectory("prog.txt")))
            .load("", {"kept", "  lines"})
            .display()
            .quit();
        cases.push_back(scripted("SaveThenLoadFromOneAnswer", script, {{"prog.txt", "old file\n"}},
                                 Files{{"prog.txt", "kept\n  lines\n"}}));
    }
    return cases;
}

// ------------------------------------------------------- end of input

std::vector<DialogueCase> endOfInputCases()
{
    const Lines ab = {"a", "b"};
    const std::string start = entry(ab);
    const std::string appended = append({}, ab);
    std::vector<DialogueCase> cases = {
        // Appending ends as if "." had followed the lines typed so far.
        {"AppendKeepsTypedLines", "A C Q", "a\nb\n", cat(command('A', appendSteps(0, 2), ab), display(ab), quit())},
        {"AppendNothingTyped", "A C Q", "", cat(command('A', appendSteps(0, 0), {}), display({}), quit())},
        {"AppendEmptyLinesThenEnd", "A C Q", "a\n\n\n",
         cat(command('A', appendSteps(0, 1), {"a"}), display({"a"}), quit())},
        {"AppendTerminatorWithoutLineBreak", "A C Q", "x\n.", cat(append({}, {"x"}), display({"x"}), quit())},
        {"AppendAfterTerminatorAtEnd", "A A C Q", "x\n.",
         cat(append({}, {"x"}), append({"x"}, {}), display({"x"}), quit())},
        {"AppendLastLineWithoutLineBreakThenEveryRead", "A R L C Q", "one\n\ntwo",
         cat(command('A', appendSteps(0, 2), {"one", "two"}), command('R', replaceRefused(), {"one", "two"}),
             loadFailed(), display({"one", "two"}), quit())},
        // I
        {"InsertKeepsTypedLines", "A I C Q", cat(entry(abc), "1\nx\ny\n"),
         cat(append({}, abc), command('I', insertSteps(1, 2), {"a", "x", "y", "b", "c"}),
             display({"a", "x", "y", "b", "c"}), quit())},
        {"InsertEndRightAfterAnswer", "A I C Q", cat(entry(abc), "1\n"),
         cat(append({}, abc), command('I', insertSteps(1, 0), abc), display(abc), quit())},
        {"InsertEndAtQuestion", "A I C Q", entry(abc),
         cat(append({}, abc), command('I', insertRefused(largestNumber), abc), display(abc), quit())},
        {"InsertEndAfterWhiteSpace", "A I C Q", cat(start, " \n\t"),
         cat(appended, command('I', insertRefused(largestNumber), ab), display(ab), quit())},
        {"InsertEntryWithoutLineBreak", "A I C Q", cat(start, "1\nx"),
         cat(appended, command('I', insertSteps(1, 1), {"a", "x", "b"}), display({"a", "x", "b"}), quit())},
        {"InsertEntryNulAtEnd", "A I C Q", cat(start, "0\n\0"s),
         cat(appended, command('I', insertSteps(0, 1), {"\0"s, "a", "b"}), display({"\0"s, "a", "b"}), quit())},
        // D
        {"DeleteEndAtFirstQuestion", "A D C Q", entry(abc),
         cat(append({}, abc), command('D', deleteRefused(), abc), display(abc), quit())},
        {"DeleteEndAtSecondQuestion", "A D C Q", cat(entry(abc), "0\n"),
         cat(append({}, abc), command('D', deleteRefused(), abc), display(abc), quit())},
        {"DeleteSecondNumberDigitsAtEnd", "A D C Q", cat(start, "0 1"),
         cat(appended, command('D', deleteSteps(), {}), display({}), quit())},
        // R
        {"ReplaceEndAtQuestion", "A R C Q", entry(abc),
         cat(append({}, abc), command('R', replaceRefused(), abc), display(abc), quit())},
        {"ReplaceNumberDigitsAtEnd", "A R C Q", cat(start, "1"),
         cat(appended, command('R', replaceSteps(1), ab), display(ab), quit())},
        {"ReplaceNumberSignAtEnd", "A R C Q", cat(start, "-"),
         cat(appended, command('R', replaceRefused(), ab), display(ab), quit())},
        // No new contents arrive: the line keeps its old text.
        {"ReplaceEndBeforeContents", "A R C Q", cat(entry(abc), "1\n"),
         cat(append({}, abc), command('R', replaceSteps(1), abc), display(abc), quit())},
        {"ReplaceContentsOnlyEmptyLines", "A R C Q", cat(start, "0\n\n\n"),
         cat(appended, command('R', replaceSteps(0), ab), display(ab), quit())},
        {"ReplaceContentsWithoutLineBreak", "A R C Q", cat(start, "0\nnew"),
         cat(appended, command('R', replaceSteps(0), {"new", "b"}), display({"new", "b"}), quit())},
        // L and S: no name, no file.
        {"SaveNameAtEnd", "A S C Q", start, cat(appended, saveFailed(), display(ab), quit())},
        {"SaveNameWhiteSpaceAtEnd", "A S C Q", cat(start, "\n \t\n"), cat(appended, saveFailed(), display(ab), quit())},
        {"LoadNameWhiteSpaceAtEnd", "A L C Q", cat(start, " \n\n"), cat(appended, loadFailed(), display(ab), quit())},
        // Every read after the end, and the keys still work.
        {"EveryCommandAfterEnd", "A I D R A C Q", "a\n",
         cat(command('A', appendSteps(0, 1), {"a"}), command('I', insertRefused(largestNumber), {"a"}),
             command('D', deleteRefused(), {"a"}), command('R', replaceRefused(), {"a"}),
             command('A', appendSteps(1, 0), {"a"}), display({"a"}), quit())},
    };
    // A file name ended by the end of input is a whole name, for both
    // commands.
    cases.push_back({"FileNameEndedByEndOfInputIsWhole", "L S Q",
                     cat(inDirectory("in.txt"), "\n", inDirectory("out.txt")),
                     cat(load({"from the file"}), save(1), quit()), Files{{"in.txt", "from the file\n"}},
                     Files{{"in.txt", "from the file\n"}, {"out.txt", "from the file\n"}}});
    for (DialogueCase& entry : cases)
        entry.endInput = true;
    return cases;
}

// ----------------------------------------------------------- file names

std::vector<DialogueCase> fileNameCases()
{
    std::vector<DialogueCase> cases;
    // 99 characters fit the buffer; anything longer is refused as a whole
    // word, never cut to a name that fits, and the text after it on the
    // line is the next read's, as after any name.
    const std::pair<const char*, std::size_t> lengths[] = {{"NinetyNine", 99},
                                                           {"Hundred", 100},
                                                           {"HundredAndOne", 101},
                                                           {"LongestOnDisk", 255},
                                                           {"LongerThanAPath", 5000}};
    for (const auto& [name, length] : lengths) {
        const bool accepted = length < 100;
        const std::string word = nameOfLength(length);
        {
            DialogueCase save{cat("Save", name), "A S S C Q", cat("x\n.\n", word, " ", inDirectory("next"), "\n"),
                              cat(append({}, {"x"}), accepted ? dialogue::save(1) : saveFailed(), dialogue::save(1),
                                  display({"x"}), quit())};
            save.after = Files{{"next", "x\n"}};
            if (accepted)
                save.after->push_back({word, "x\n"});
            cases.push_back(save);
        }
        {
            DialogueCase load{cat("Load", name), "A L C L Q", cat("old\n.\n", word, "\t", inDirectory("next"), "\n"),
                              ""};
            const Lines first = accepted ? Lines{"whole name"} : Lines{"old"};
            load.expected = cat(append({}, {"old"}), accepted ? dialogue::load(first) : loadFailed(), display(first),
                                dialogue::load({"next file"}), quit());
            // The file the cut name would give is there to be wrongly taken.
            load.before = {{nameOfLength(99), "cut name\n"}, {"next", "next file\n"}};
            if (length != 99 && length <= 255)
                load.before.push_back({word, "whole name\n"});
            if (length == 99)
                load.before[0].content = "whole name\n";
            cases.push_back(load);
        }
    }
    {
        // The limit is on the whole word, not on the name in the directory.
        Script script;
        script.append({"a line"}).saveFails(cat("./", nameOfLength(98))).quit();
        cases.push_back(scripted("SaveDotSlashPrefixCounts", script));
    }
    {
        Script script;
        script.append({"a line"}).save(cat("\n\n   \t ", inDirectory("prog.txt"))).quit();
        cases.push_back(scripted("SaveAfterEmptyLinesAndSpaces", script, {}, Files{{"prog.txt", "a line\n"}}));
    }
    {
        Script script;
        script.append({"a line"}).save(cat(inDirectory("prog.txt"), "   ")).quit();
        cases.push_back(scripted("SaveWithTrailingSpaces", script, {}, Files{{"prog.txt", "a line\n"}}));
    }
    {
        const std::string name = "\xc3\xa9t\xc3\xa9\xff\x80.txt";
        Script script;
        script.append({"one", "two"}).save(inDirectory(name)).append({"three"}).load(inDirectory(name), {"one", "two"});
        script.display().quit();
        cases.push_back(posixOnly(scripted("HighBytesInFileNamesWork", script, {}, Files{{name, "one\ntwo\n"}})));
    }
    {
        // A NUL cannot be part of a file name: the word that holds it is
        // refused whole, and is never taken as the name up to the NUL.
        Script script;
        script.append({"kept"})
            .loadFails(cat(inDirectory("trap"), "\0tail"s))
            .saveFails(cat(inDirectory("trap"), "\0"s))
            .save(inDirectory("next"))
            .display()
            .quit();
        // The second S takes the word after the NUL-holding one.
        script.input =
            cat("kept\n.\n", inDirectory("trap"), "\0tail\n"s, inDirectory("trap"), "\0 "s, inDirectory("next"), "\n");
        cases.push_back(scripted("NulInFileNameIsRefusedWhole", script, {{"trap", "must not be loaded\n"}},
                                 Files{{"next", "kept\n"}, {"trap", "must not be loaded\n"}}));
    }
    return cases;
}

// ---------------------------------------------------------- round trips

namespace {

// Every byte value but the line break, spread over length bytes.
std::string longLine(std::size_t length, unsigned seed)
{
    std::string line(length, '\0');
    unsigned state = seed;
    for (char& byte : line) {
        state = state * 1103515245U + 12345U;
        auto value = static_cast<unsigned char>(state >> 16);
        if (value == '\n')
            value = static_cast<unsigned char>(value + 1);
        byte = static_cast<char>(value);
    }
    return line;
}

// Lines across every buffer boundary of the input, the output and the file
// code.
Lines megabyteLines()
{
    constexpr std::size_t megabyte = 1 << 20;
    return {"short",
            longLine(3 * megabyte + 17, 1),
            "x",
            longLine(megabyte - 1, 2),
            longLine(megabyte, 3),
            longLine(megabyte + 1, 4),
            "end"};
}

}  // namespace

// About 2.7 MB: many lines of different lengths with empty lines among them,
// one line longer than a megabyte, odd bytes, and no line break at the end.
std::string largeFileContent()
{
    std::string text;
    for (int i = 0; text.size() < 1200000; ++i) {
        text += cat("line ", number(static_cast<std::size_t>(i)), " ",
                    std::string(static_cast<std::size_t>(i % 131), 'x'), "\n");
        if (i % 37 == 0)
            text += "\n\n";
    }
    text += cat(std::string(1500000, 'y'), "\n");
    text += "\t\xff\x80 odd \r bytes\0 here\n\0"s;
    for (int i = 0; i < 1000; ++i)
        text += cat("tail ", number(static_cast<std::size_t>(i)), "\n");
    text += "no line break at the end";
    return text;
}

// The lines a file holds for the program: the non-empty ones, without their
// line breaks, the last one kept even without a line break.
Lines programLinesOf(const std::string& content)
{
    Lines lines;
    std::size_t start = 0;
    while (start < content.size()) {
        const auto lineBreak = content.find('\n', start);
        const auto end = lineBreak == std::string::npos ? content.size() : lineBreak;
        if (end > start)
            lines.push_back(content.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::vector<DialogueCase> roundTripCases()
{
    std::vector<DialogueCase> cases;
    {
        // Every byte value but the line break is text: typed, listed, saved
        // and loaded back unchanged. A carriage return is text too, so a
        // line typed with CR LF keeps its CR and ".\r" does not end the
        // entry.
        const Lines odd = {"\0"s,
                           "nul\0inside\0"s,
                           "\x01\x02\x1b[2J\x7f",
                           "\x80\xff\xfe high",
                           "caf\xc3\xa9 \xe2\x82\xac",
                           "cr at the end\r",
                           ".\r",
                           "\r",
                           "\f\v",
                           " second with a space",
                           "third."};
        Script script;
        script.append(odd).display().save(inDirectory("odd.txt")).append({"dropped by the load"});
        script.load(inDirectory("odd.txt"), odd).display().quit();
        cases.push_back(posixOnly(scripted("EveryByteButLineBreak", script, {}, Files{{"odd.txt", typed(odd)}})));
    }
    {
        // A file with odd bytes, CR LF line breaks and no line break at the
        // end is written back with a line break after each line.
        const std::string content = "\0\r\n\r\n\xff\xfe\x80\r\n\n\n\x01 last\0"s;
        const Lines lines = {"\0\r"s, "\r", "\xff\xfe\x80\r", "\x01 last\0"s};
        Script script;
        script.load(inDirectory("in.bin"), lines).display().save(inDirectory("out.bin")).quit();
        cases.push_back(posixOnly(scripted("FileOfOddBytesSavedBack", script, {{"in.bin", content}},
                                           Files{{"in.bin", content}, {"out.bin", typed(lines)}})));
    }
    return cases;
}

// The round trips of megabytes: built only by the test that runs one, so
// that every test program starts at once.
std::vector<std::string> largeRoundTripNames()
{
    return {"MegabyteLinesTypedAreListedAndSaved", "MegabyteLinesLoadedListedSavedAndLoadedBack"};
}

DialogueCase largeRoundTripCase(std::string_view name)
{
    if (name == "MegabyteLinesTypedAreListedAndSaved") {
        // Lines of megabytes typed, in one piece; the program reads standard
        // input as it arrives.
        const Lines lines = megabyteLines();
        Script script;
        script.append(lines).save(inDirectory("long.txt")).quit();
        return scripted("MegabyteLinesTypedAreListedAndSaved", script, {}, Files{{"long.txt", typed(lines)}});
    }
    if (name == "MegabyteLinesLoadedListedSavedAndLoadedBack") {
        // Loaded from a file of megabytes with empty lines among them and no
        // line break at the end, listed, saved, and the copy loaded again.
        std::string content = "\n\n";
        for (const std::string& line : megabyteLines())
            content += cat(line, "\n\n");
        content += largeFileContent();
        const Lines lines = programLinesOf(content);
        Script script;
        script.load(inDirectory("long.txt"), lines).display().save(inDirectory("copy.txt"));
        script.load(inDirectory("copy.txt"), lines).quit();
        return scripted("MegabyteLinesLoadedListedSavedAndLoadedBack", script, {{"long.txt", content}},
                        Files{{"copy.txt", typed(lines)}, {"long.txt", content}});
    }
    throw std::invalid_argument("no such case: " + std::string(name));
}

// ------------------------------------------------ files that cannot be opened

std::vector<DialogueCase> refusedFileCases()
{
    std::vector<DialogueCase> cases;
    // A load that cannot start: the message, and the old program still there.
    const std::pair<const char*, const char*> loads[] = {{"LoadMissingFile", "missing.txt"},
                                                         {"LoadDirectory", "sub"},
                                                         {"LoadFileInMissingDirectory", "nowhere/prog.txt"}};
    for (const auto& [name, answer] : loads) {
        Script script;
        script.append({"keep me", "  and me"}).loadFails(inDirectory(answer)).display().quit();
        cases.push_back(scripted(name, script, {{"sub/", ""}}));
    }
    // A save that cannot open its file creates nothing.
    const std::pair<const char*, const char*> saves[] = {{"SaveIntoMissingDirectory", "missing/prog.txt"},
                                                         {"SaveIntoMissingDirectories", "missing/deeper/prog.txt"},
                                                         {"SaveOntoADirectory", "sub"},
                                                         {"SaveOntoADirectoryWithSlash", "sub/"}};
    for (const auto& [name, answer] : saves) {
        Script script;
        script.append({"a line"}).saveFails(inDirectory(answer)).display().quit();
        cases.push_back(scripted(name, script, {{"sub/", ""}}));
    }
    return cases;
}

}  // namespace testsupport
