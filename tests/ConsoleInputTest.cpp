// How lines, numbers and file names are read from standard input: what is
// skipped, what stays buffered for the next read, and end of input.

#include "Dialogue.h"
#include "Scripted.h"

#include <gtest/gtest.h>
#include <ostream>

using namespace dialogue;

namespace {

const std::string replaceQuestion = "Which lines do you want to replace ?";

std::string replaceDone(std::uint32_t line, const std::vector<std::string>& after)
{
    return choose('R', "[REPLACE]:") + replaceQuestion + "\n" + "Enter new contents into line " + std::to_string(line) +
           "\n" + listing(after) + trailer("[REPLACE ONE LINE]");
}

std::string replaceRefused(const std::vector<std::string>& lines)
{
    return choose('R', "[REPLACE]:") + replaceQuestion + "\n" + "Unable to do it. Not a valid line number.\n" +
           listing(lines) + trailer("[REPLACE ONE LINE]");
}

struct InputCase {
    const char* name;
    std::string keys;
    std::string input;
    std::string expected;
};

// Test names and failure reports show the case by its name.
void PrintTo(const InputCase& value, std::ostream* stream) { *stream << value.name; }

std::vector<InputCase> inputCases()
{
    return {
        // Empty lines before a number are passed over; the line break left
        // after it is passed over by the line read that follows.
        {"EmptyLinesBeforeANumber", "A R Q", "a\nb\n.\n\n\n  1\n\nnew\n",
         append({}, {"a", "b"}) + replaceDone(1, {"a", "new"}) + quit()},
        // Text after the number on its line is the next line read, as typed.
        {"RestOfTheNumberLineIsTheNextLine", "A R Q", "a\n.\n0 rest of it\n",
         append({}, {"a"}) + replaceDone(0, {" rest of it"}) + quit()},
        {"SignedAndZeroPaddedNumbers", "A R R Q", "a\nb\n.\n+1\nB\n-0\nA\n",
         append({}, {"a", "b"}) + replaceDone(1, {"a", "B"}) + replaceDone(0, {"A", "B"}) + quit()},
        {"MinusOneWrapsAndIsRefused", "A R Q", "a\n.\n-1\n", append({}, {"a"}) + replaceRefused({"a"}) + quit()},
        // A bad answer throws away the rest of its own line only.
        {"BadNumberDiscardsItsLine", "A R R Q", "a\n.\nx1 0\n0\nnew\n",
         append({}, {"a"}) + replaceRefused({"a"}) + replaceDone(0, {"new"}) + quit()},
        {"TooLargeNumberDiscardsItsLine", "A R R Q", "a\n.\n4294967296 0\n00\nnew\n",
         append({}, {"a"}) + replaceRefused({"a"}) + replaceDone(0, {"new"}) + quit()},
        {"SpacesAndTabsAreALine", "A Q", " \n\t\n.\n", append({}, {" ", "\t"}) + quit()},
    };
}

class LineInput : public ::testing::TestWithParam<InputCase> {};

TEST_P(LineInput, ReadsAsTyped) { expectSession(GetParam().keys, GetParam().input, GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(ConsoleInput, LineInput, ::testing::ValuesIn(inputCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// At the end of standard input no read waits or spins: appending ends as if
// "." had been typed, keeping its lines; a number is refused; a file name
// cannot be opened; and the keys still work.
TEST(ConsoleInput, EndOfInputEndsEachReadAndKeysStillWork)
{
    const std::string expected = choose('A', "[APPEND]:") + appendIntro + prompts(0, 3) + listing({"one", "two"}) +
                                 trailer("[APPEND LINES]") + replaceRefused({"one", "two"}) +
                                 choose('L', "[LOAD PROGRAM]:") + loadPrompt + cannotOpen + trailer("[LOAD PROGRAM]") +
                                 display({"one", "two"}) + quit();
    expectSession("A R L C Q", "one\n\ntwo", expected, {}, true);
}

// A person typing on the terminal: the prompt is on the screen before the
// line is typed, Ctrl-D ends the entry, and later reads wait for new input.
TEST(ConsoleInput, TypedOnTheTerminalWithCtrlD)
{
    PtySession session(SessionOptions{.stdinIsTerminal = true});
    session.pressKey('A');
    ASSERT_TRUE(session.waitForOutput("[0]:"));
    session.type("first\n");
    ASSERT_TRUE(session.waitForOutput("[1]:"));
    session.type("\x04");
    session.pressKey(' ');
    session.pressKey('A');
    ASSERT_TRUE(session.waitForOutput("[1]:", 2));
    session.type("second\n");
    ASSERT_TRUE(session.waitForOutput("[2]:"));
    session.type(".\n");
    session.pressKeys(" Q");
    EXPECT_TRUE(exitedWith(session.waitForExit(), 0));
    const std::string firstAppend =
        choose('A', "[APPEND]:") + appendIntro + prompts(0, 2) + listing({"first"}) + trailer("[APPEND LINES]");
    EXPECT_EQ(session.output(), firstAppend + append({"first"}, {"second"}) + quit());
    EXPECT_TRUE(sameSettings(session.terminalSettings(), session.initialSettings()));
}

}  // namespace
