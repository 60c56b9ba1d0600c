// Editing the program: A, I, D and R to the byte. Their questions, prompts
// and refusals, the listing that closes each of them, and how answers and
// the text left after them flow from one read to the next.

#include "Dialogue.h"
#include "PtySession.h"
#include "Scripted.h"

#include <gtest/gtest.h>
#include <ostream>

#include <cctype>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using namespace dialogue;

namespace {

using Lines = std::vector<std::string>;

const Lines abc = {"a", "b", "c"};
const Lines abcd = {"a", "b", "c", "d"};

// What each command writes between its banner and its listing.
std::string appendSteps(std::size_t firstPrompt, std::size_t linesTyped)
{
    return appendIntro + prompts(firstPrompt, linesTyped + 1);
}

std::string insertSteps(std::size_t before, std::size_t linesTyped)
{
    return insertQuestion + "\n" + insertIntro + prompts(before, linesTyped + 1);
}

std::string insertRefused(std::string_view number)
{
    return insertQuestion + "\nUnable to do it. There is no line " + std::string(number) + ".\n";
}

const std::string deleteSteps = "What lines do you want to delete ?\nFrom line #: \nto line #: \n";
const std::string deleteRefused = deleteSteps + "Unable to do it. Not a valid range of lines for deletion.\n";

const std::string replaceQuestion = "Which lines do you want to replace ?\n";

std::string replaceSteps(std::size_t line)
{
    return replaceQuestion + "Enter new contents into line " + std::to_string(line) + "\n";
}

const std::string replaceRefused = replaceQuestion + "Unable to do it. Not a valid line number.\n";

// A whole editing command chosen with key (either case): menu, banner, its
// steps, the listing of the lines after it and its trailer.
std::string command(char key, const std::string& steps, const Lines& after)
{
    static const std::map<char, std::pair<std::string, std::string>> rows = {
        {'A', {"[APPEND]:", "[APPEND LINES]"}},
        {'I', {"[INSERT LINES]:", "[INSERT LINES]"}},
        {'D', {"[DELETE LINES]:", "[DELETE LINES]"}},
        {'R', {"[REPLACE]:", "[REPLACE ONE LINE]"}},
    };
    const auto& [banner, label] = rows.at(static_cast<char>(std::toupper(static_cast<unsigned char>(key))));
    return choose(key, banner) + steps + listing(after) + trailer(label);
}

// The input that appends these lines with A, the terminator included.
std::string typed(const Lines& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text + ".\n";
}

// ---------------------------------------------------------------------------
// One command on a program built with A first, then a C listing and Q.

struct EditCase {
    const char* name;
    Lines before;       // appended with A first; none when empty
    char key;           // the command
    std::string input;  // what the command reads
    std::string steps;  // what it writes before its listing
    Lines after;
};

// Test names and failure reports show the case by its name.
void PrintTo(const EditCase& value, std::ostream* stream) { *stream << value.name; }

std::vector<EditCase> appendCases()
{
    return {
        {"AppendToEmpty", {}, 'A', "a\nb\n.\n", appendSteps(0, 2), {"a", "b"}},
        {"AppendPeriodAtOnce", {}, 'A', ".\n", appendSteps(0, 0), {}},
        {"AppendAfterLastLine", {"a", "b"}, 'A', "c\n.\n", appendSteps(2, 1), abc},
        {"AppendPeriodAtOnceKeepsLines", abc, 'A', ".\n", appendSteps(3, 0), abc},
        {"AppendLowerCaseKey", {"a"}, 'a', "b\n.\n", appendSteps(1, 1), {"a", "b"}},
        // Only a line of exactly one period ends the entry.
        {"AppendPeriodLookalikes", {}, 'A', " .\n. \n..\n \n\t\n.\n", appendSteps(0, 5), {" .", ". ", "..", " ", "\t"}},
        {"AppendKeepsTextAsTyped",
         {"a"},
         'A',
         "  indented\nend.\n.x\n.\n",
         appendSteps(1, 3),
         {"a", "  indented", "end.", ".x"}},
        // Empty lines are passed over with no prompt of their own.
        {"AppendSkipsEmptyLines", {}, 'A', "\n\na\n\n\nb\n\n.\n", appendSteps(0, 2), {"a", "b"}},
    };
}

std::vector<EditCase> insertCases()
{
    return {
        {"InsertBeforeMiddle", abc, 'I', "1\nx\ny\n.\n", insertSteps(1, 2), {"a", "x", "y", "b", "c"}},
        {"InsertBeforeFirst", abc, 'I', "0\nx\ny\n.\n", insertSteps(0, 2), {"x", "y", "a", "b", "c"}},
        {"InsertBeforeLast", abc, 'I', "2\nx\n.\n", insertSteps(2, 1), {"a", "b", "x", "c"}},
        {"InsertIntoOneLine", {"a"}, 'I', "0\nx\n.\n", insertSteps(0, 1), {"x", "a"}},
        {"InsertPeriodAtOnce", abc, 'I', "1\n.\n", insertSteps(1, 0), abc},
        {"InsertLowerCaseKey", abc, 'i', "1\nx\n.\n", insertSteps(1, 1), {"a", "x", "b", "c"}},
        {"InsertPeriodLookalikes", abc, 'I', "0\n .\n. \n.\n", insertSteps(0, 2), {" .", ". ", "a", "b", "c"}},
        {"InsertSkipsEmptyLinesAtPrompts",
         abc,
         'I',
         "1\n\n\nx\n\n\ny\n\n.\n",
         insertSteps(1, 2),
         {"a", "x", "y", "b", "c"}},
        {"InsertSkipsEmptyLinesBeforeAnswer", abc, 'I', "\n\n  1\nx\n.\n", insertSteps(1, 1), {"a", "x", "b", "c"}},
        {"InsertPlusSign", abc, 'I', "+2\nx\n.\n", insertSteps(2, 1), {"a", "b", "x", "c"}},
        // What follows the number on its line is the first line read.
        {"InsertLeftoverIsFirstLine", abc, 'I', "1 x\ny\n.\n", insertSteps(1, 2), {"a", " x", "y", "b", "c"}},
        {"InsertLeftoverWithoutSpace", abc, 'I', "1x\n.\n", insertSteps(1, 1), {"a", "x", "b", "c"}},
        {"InsertLeftoverSpaceIsALine", abc, 'I', "1 \nx\n.\n", insertSteps(1, 2), {"a", " ", "x", "b", "c"}},
        {"InsertLeftoverSpacePeriodIsALine", abc, 'I', "1 .\n.\n", insertSteps(1, 1), {"a", " .", "b", "c"}},
        {"InsertLeftoverPeriodEnds", abc, 'I', "1.\n", insertSteps(1, 0), abc},
        // Refused: nothing is read after the answer and nothing changes.
        {"InsertOnePastEndRefused", abc, 'I', "3\n", insertRefused("3"), abc},
        {"InsertFarPastEndRefused", abc, 'I', "1000\n", insertRefused("1000"), abc},
        {"InsertMinusOneRefused", abc, 'I', "-1\n", insertRefused("4294967295"), abc},
        {"InsertLargestNumberRefused", abc, 'I', "4294967295\n", insertRefused("4294967295"), abc},
        {"InsertIntoEmptyRefused", {}, 'I', "0\n", insertRefused("0"), {}},
        {"InsertMinusOneIntoEmptyRefused", {}, 'I', "-1\n", insertRefused("4294967295"), {}},
    };
}

std::vector<EditCase> deleteCases()
{
    return {
        {"DeleteMiddleRange", abcd, 'D', "1\n2\n", deleteSteps, {"a", "d"}},
        {"DeleteOneLine", abcd, 'D', "2\n2\n", deleteSteps, {"a", "b", "d"}},
        {"DeleteFirstLine", abcd, 'D', "0\n0\n", deleteSteps, {"b", "c", "d"}},
        {"DeleteLastLine", abcd, 'D', "3\n3\n", deleteSteps, {"a", "b", "c"}},
        {"DeleteEverything", abcd, 'D', "0\n3\n", deleteSteps, {}},
        {"DeleteOnlyLine", {"a"}, 'D', "0\n0\n", deleteSteps, {}},
        {"DeleteLowerCaseKey", abcd, 'd', "0\n1\n", deleteSteps, {"c", "d"}},
        {"DeleteAnswersOnOneLine", abcd, 'D', "1 2\n", deleteSteps, {"a", "d"}},
        {"DeleteSkipsEmptyLinesBeforeAnswers", abcd, 'D', "\n\n1\n\n\n2\n", deleteSteps, {"a", "d"}},
        {"DeleteReversedRangeRefused", abcd, 'D', "3\n1\n", deleteRefused, abcd},
        {"DeleteToCountRefused", abcd, 'D', "0\n4\n", deleteRefused, abcd},
        {"DeleteOnePastEndRefused", abcd, 'D', "4\n4\n", deleteRefused, abcd},
        {"DeleteMinusOneRefused", abcd, 'D', "-1\n-1\n", deleteRefused, abcd},
        {"DeleteToMinusOneRefused", abcd, 'D', "0\n-1\n", deleteRefused, abcd},
        {"DeleteFromMinusOneRefused", abcd, 'D', "-1\n0\n", deleteRefused, abcd},
        {"DeleteFromEmptyRefused", {}, 'D', "0\n0\n", deleteRefused, {}},
    };
}

std::vector<EditCase> replaceCases()
{
    return {
        {"ReplaceMiddleLine", abc, 'R', "1\nnew\n", replaceSteps(1), {"a", "new", "c"}},
        {"ReplaceFirstLine", abc, 'R', "0\nnew\n", replaceSteps(0), {"new", "b", "c"}},
        {"ReplaceLastLine", abc, 'R', "2\nnew\n", replaceSteps(2), {"a", "b", "new"}},
        {"ReplaceOnlyLine", {"a"}, 'R', "0\nz\n", replaceSteps(0), {"z"}},
        {"ReplaceLowerCaseKey", abc, 'r', "2\nz\n", replaceSteps(2), {"a", "b", "z"}},
        // No terminator here: a single period is new contents like any other.
        {"ReplaceWithPeriod", abc, 'R', "1\n.\n", replaceSteps(1), {"a", ".", "c"}},
        {"ReplaceWithLeftover", abc, 'R', "1 x\n", replaceSteps(1), {"a", " x", "c"}},
        {"ReplaceSkipsEmptyLines", abc, 'R', "1\n\n\n  new\n", replaceSteps(1), {"a", "  new", "c"}},
        {"ReplaceWithSpaces", abc, 'R', "0\n  \n", replaceSteps(0), {"  ", "b", "c"}},
        // A negative answer wraps modulo 2^32.
        {"ReplaceNegativeWrapsAround", abc, 'R', "-4294967295\nnew\n", replaceSteps(1), {"a", "new", "c"}},
        {"ReplaceMinusZero", abc, 'R', "-0\nnew\n", replaceSteps(0), {"new", "b", "c"}},
        {"ReplaceOnePastEndRefused", abc, 'R', "3\n", replaceRefused, abc},
        {"ReplaceMinusOneRefused", abc, 'R', "-1\n", replaceRefused, abc},
        {"ReplaceInEmptyRefused", {}, 'R', "0\n", replaceRefused, {}},
    };
}

class EditCommand : public ::testing::TestWithParam<EditCase> {};

TEST_P(EditCommand, WritesExactDialogueAndLeavesLines)
{
    const EditCase& edit = GetParam();
    std::string keys;
    std::string input;
    std::string expected;
    if (!edit.before.empty()) {
        keys = "A ";
        input = typed(edit.before);
        expected = append({}, edit.before);
    }
    keys += edit.key;
    keys += " C Q";
    input += edit.input;
    expected += command(edit.key, edit.steps, edit.after) + display(edit.after) + quit();
    expectSession(keys, input, expected);
}

const auto caseName = [](const auto& info) { return std::string(info.param.name); };

INSTANTIATE_TEST_SUITE_P(EditAppend, EditCommand, ::testing::ValuesIn(appendCases()), caseName);
INSTANTIATE_TEST_SUITE_P(EditInsert, EditCommand, ::testing::ValuesIn(insertCases()), caseName);
INSTANTIATE_TEST_SUITE_P(EditDelete, EditCommand, ::testing::ValuesIn(deleteCases()), caseName);
INSTANTIATE_TEST_SUITE_P(EditReplace, EditCommand, ::testing::ValuesIn(replaceCases()), caseName);

// ---------------------------------------------------------------------------
// Answers that are not a line number. Each command refuses them with its own
// message and changes nothing; the rest of that input line goes with the
// answer, so the A that follows appends exactly the next line.

struct BadAnswer {
    const char* name;
    std::string text;
};

// Test names and failure reports show the case by its name.
void PrintTo(const BadAnswer& value, std::ostream* stream) { *stream << value.name; }

std::vector<BadAnswer> badAnswers()
{
    return {
        {"Word", "abc"},
        {"TwoToThe32", "4294967296"},
        {"TwentyDigits", "99999999999999999999"},
        {"MinusTwoToThe32", "-4294967296"},
        {"LoneMinus", "-"},
        {"LonePlus", "+"},
        {"Period", "."},
        {"LetterThenDigit", "x1"},
    };
}

class EditBadAnswer : public ::testing::TestWithParam<BadAnswer> {
protected:
    // Builds a, b, c; runs the command on input; then appends z and lists.
    static void expectRefusedThenAppend(char key, const std::string& input, const std::string& steps)
    {
        const Lines withZ = {"a", "b", "c", "z"};
        expectSession(std::string("A ") + key + " A C Q", typed(abc) + input + "z\n.\n",
                      append({}, abc) + command(key, steps, abc) + append(abc, {"z"}) + display(withZ) + quit());
    }

    static std::string badLine() { return GetParam().text + " rest of line\n"; }
};

TEST_P(EditBadAnswer, RefusedByInsertAsLargestNumber)
{
    expectRefusedThenAppend('I', badLine(), insertRefused("4294967295"));
}

TEST_P(EditBadAnswer, RefusedByDeleteAsFirstNumber)
{
    // The second question is still asked and answered.
    expectRefusedThenAppend('D', badLine() + "0\n", deleteRefused);
}

TEST_P(EditBadAnswer, RefusedByDeleteAsSecondNumber) { expectRefusedThenAppend('D', "0\n" + badLine(), deleteRefused); }

TEST_P(EditBadAnswer, RefusedByReplace) { expectRefusedThenAppend('R', badLine(), replaceRefused); }

INSTANTIATE_TEST_SUITE_P(Edit, EditBadAnswer, ::testing::ValuesIn(badAnswers()), caseName);

// ---------------------------------------------------------------------------
// Sessions of several commands, with standard input left open or ended.

struct SessionCase {
    const char* name;
    std::string keys;
    std::string input;
    std::string expected;
    bool endInput;  // standard input ends after the text
};

// Test names and failure reports show the case by its name.
void PrintTo(const SessionCase& value, std::ostream* stream) { *stream << value.name; }

std::vector<SessionCase> flowCases()
{
    const Lines abcz = {"a", "b", "c", "z"};
    return {
        // A refusal reads nothing after the answer: the next line waits.
        {"RefusedInsertLeavesNextLine", "A I A C Q", typed(abc) + "3\nz\n.\n",
         append({}, abc) + command('I', insertRefused("3"), abc) + append(abc, {"z"}) + display(abcz) + quit(), false},
        {"RefusedReplaceLeavesNextLine", "A R A C Q", typed(abc) + "3\nz\n.\n",
         append({}, abc) + command('R', replaceRefused, abc) + append(abc, {"z"}) + display(abcz) + quit(), false},
        {"RefusedDeleteLeavesNextLine", "A D A C Q", typed(abc) + "2\n1\nz\n.\n",
         append({}, abc) + command('D', deleteRefused, abc) + append(abc, {"z"}) + display(abcz) + quit(), false},
        // Text after the second answer of D is the first line A reads.
        {"DeleteLeftoverIsAppended", "A D A C Q", typed(abc) + "0 0 extra\n.\n",
         append({}, abc) + command('D', deleteSteps, {"b", "c"}) + append({"b", "c"}, {" extra"}) +
             display({"b", "c", " extra"}) + quit(),
         false},
        // Text after a replaced line's number is its contents, and the line
        // after that goes to the next command.
        {"ReplaceLeftoverThenInsert", "A R I C Q", typed(abc) + "2 x\n0\ny\n.\n",
         append({}, abc) + command('R', replaceSteps(2), {"a", "b", " x"}) +
             command('I', insertSteps(0, 1), {"y", "a", "b", " x"}) + display({"y", "a", "b", " x"}) + quit(),
         false},
        {"EveryCommandInTurn", "A I D R A C Q", typed(abcd) + "0\ntop\n.\n" + "2 3\n" + "0\nTOP\n" + "e\n.\n",
         append({}, abcd) + command('I', insertSteps(0, 1), {"top", "a", "b", "c", "d"}) +
             command('D', deleteSteps, {"top", "a", "d"}) + command('R', replaceSteps(0), {"TOP", "a", "d"}) +
             append({"TOP", "a", "d"}, {"e"}) + display({"TOP", "a", "d", "e"}) + quit(),
         false},
        {"DeleteAllThenAppendFromZero", "A D A C Q", typed(abc) + "0\n2\nnew\n.\n",
         append({}, abc) + command('D', deleteSteps, {}) + append({}, {"new"}) + display({"new"}) + quit(), false},
    };
}

std::vector<SessionCase> endOfInputCases()
{
    return {
        // The lines typed so far stay, as if "." had followed them.
        {"AppendKeepsTypedLines", "A C Q", "a\nb\n",
         command('A', appendSteps(0, 2), {"a", "b"}) + display({"a", "b"}) + quit(), true},
        {"AppendNothingTyped", "A C Q", "", command('A', appendSteps(0, 0), {}) + display({}) + quit(), true},
        {"AppendEmptyLinesThenEnd", "A C Q", "a\n\n\n",
         command('A', appendSteps(0, 1), {"a"}) + display({"a"}) + quit(), true},
        {"InsertKeepsTypedLines", "A I C Q", typed(abc) + "1\nx\ny\n",
         append({}, abc) + command('I', insertSteps(1, 2), {"a", "x", "y", "b", "c"}) +
             display({"a", "x", "y", "b", "c"}) + quit(),
         true},
        {"InsertEndRightAfterAnswer", "A I C Q", typed(abc) + "1\n",
         append({}, abc) + command('I', insertSteps(1, 0), abc) + display(abc) + quit(), true},
        {"InsertEndAtQuestion", "A I C Q", typed(abc),
         append({}, abc) + command('I', insertRefused("4294967295"), abc) + display(abc) + quit(), true},
        {"DeleteEndAtFirstQuestion", "A D C Q", typed(abc),
         append({}, abc) + command('D', deleteRefused, abc) + display(abc) + quit(), true},
        {"DeleteEndAtSecondQuestion", "A D C Q", typed(abc) + "0\n",
         append({}, abc) + command('D', deleteRefused, abc) + display(abc) + quit(), true},
        {"ReplaceEndAtQuestion", "A R C Q", typed(abc),
         append({}, abc) + command('R', replaceRefused, abc) + display(abc) + quit(), true},
        // No new contents arrive: the line keeps its old text.
        {"ReplaceEndBeforeContents", "A R C Q", typed(abc) + "1\n",
         append({}, abc) + command('R', replaceSteps(1), abc) + display(abc) + quit(), true},
        {"EveryCommandAfterEnd", "A I D R A C Q", "a\n",
         command('A', appendSteps(0, 1), {"a"}) + command('I', insertRefused("4294967295"), {"a"}) +
             command('D', deleteRefused, {"a"}) + command('R', replaceRefused, {"a"}) +
             command('A', appendSteps(1, 0), {"a"}) + display({"a"}) + quit(),
         true},
    };
}

class EditSession : public ::testing::TestWithParam<SessionCase> {};

TEST_P(EditSession, WritesExactDialogue)
{
    const SessionCase& session = GetParam();
    expectSession(session.keys, session.input, session.expected, {}, session.endInput);
}

INSTANTIATE_TEST_SUITE_P(EditFlow, EditSession, ::testing::ValuesIn(flowCases()), caseName);
INSTANTIATE_TEST_SUITE_P(EditEndOfInput, EditSession, ::testing::ValuesIn(endOfInputCases()), caseName);

// ---------------------------------------------------------------------------
// Standard input on the terminal: lines typed one by one, each only once its
// prompt is on the screen, as a person types them.

SessionOptions stdinOnTerminal()
{
    SessionOptions options;
    options.stdinIsTerminal = true;
    return options;
}

class EditTerminal : public ::testing::Test {
protected:
    PtySession session{stdinOnTerminal()};
    std::string expected;

    // Waits until everything expected so far is written, the prompt last,
    // then types text.
    void typeAfter(const std::string& more, std::string_view text)
    {
        expected += more;
        ASSERT_TRUE(session.waitForOutput(expected)) << "output so far:\n" << session.output();
        session.type(text);
    }

    void expectEnd(const std::string& rest)
    {
        expected += rest;
        EXPECT_TRUE(exitedWith(session.waitForExit(), 0));
        EXPECT_EQ(session.output(), expected);
        EXPECT_EQ(session.errors(), "");
        EXPECT_TRUE(sameSettings(session.terminalSettings(), session.initialSettings()));
    }
};

TEST_F(EditTerminal, AppendAndInsertAsTyped)
{
    session.pressKey('A');
    ASSERT_NO_FATAL_FAILURE(typeAfter(choose('A', "[APPEND]:") + appendIntro + "[0]:", "a\n"));
    // The empty line gets no prompt of its own; c is line 1.
    ASSERT_NO_FATAL_FAILURE(typeAfter("[1]:", "\nc\n"));
    ASSERT_NO_FATAL_FAILURE(typeAfter("[2]:", ".\n"));
    session.pressKey(' ');
    expected += listing({"a", "c"}) + trailer("[APPEND LINES]");
    session.pressKey('I');
    ASSERT_NO_FATAL_FAILURE(typeAfter(choose('I', "[INSERT LINES]:") + insertQuestion, "1\n"));
    ASSERT_NO_FATAL_FAILURE(typeAfter("\n" + insertIntro + "[1]:", "b\n"));
    ASSERT_NO_FATAL_FAILURE(typeAfter("[2]:", ".\n"));
    session.pressKeys(" C Q");
    expectEnd(listing({"a", "b", "c"}) + trailer("[INSERT LINES]") + display({"a", "b", "c"}) + quit());
}

TEST_F(EditTerminal, EndOfInputKeyEndsEntryAndLaterLinesAreRead)
{
    const char endOfInput = static_cast<char>(session.initialSettings().c_cc[VEOF]);
    session.pressKey('A');
    ASSERT_NO_FATAL_FAILURE(typeAfter(choose('A', "[APPEND]:") + appendIntro + "[0]:", "a\n"));
    ASSERT_NO_FATAL_FAILURE(typeAfter("[1]:", std::string(1, endOfInput)));
    session.pressKey(' ');
    expected += listing({"a"}) + trailer("[APPEND LINES]");
    session.pressKey('I');
    ASSERT_NO_FATAL_FAILURE(typeAfter(choose('I', "[INSERT LINES]:") + insertQuestion, "0\n"));
    ASSERT_NO_FATAL_FAILURE(typeAfter("\n" + insertIntro + "[0]:", "top\n"));
    ASSERT_NO_FATAL_FAILURE(typeAfter("[1]:", std::string(1, endOfInput)));
    session.pressKeys(" C Q");
    expectEnd(listing({"top", "a"}) + trailer("[INSERT LINES]") + display({"top", "a"}) + quit());
}

}  // namespace
