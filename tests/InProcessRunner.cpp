// The tables of dialogue cases (tests/DialogueCases.cpp) run in this
// process: InterpreterInterface on the console seams, with keys from the
// case, standard input from memory and standard output captured, and file
// names typed with the absolute path of a temporary directory. Only the
// standard library and the program's own seams: the same runner is built
// for every platform the program builds for.

#include "Dialogue.h"
#include "DialogueCases.h"
#include "TestSupport.h"
#include "commands/Command.h"
#include "console/ConsoleInput.h"
#include "console/ConsoleOutput.h"
#include "program/InterpreterInterface.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

namespace testsupport {
namespace {

struct InProcessRun {
    std::string output;
    std::size_t keysTaken = 0;
};

// Runs one menu choice after another until Q or until the keys run out. No
// terminal is started here, so every choice says the dialogue cannot go on;
// the keys decide instead.
InProcessRun runInProcess(std::string_view keys, const std::string& input)
{
    InProcessRun run;
    console::out().setSink([&run](std::string_view text) { run.output.append(text); });
    console::setLineInput(input);
    console::setKeySource([&run, keys]() -> int {
        if (run.keysTaken >= keys.size())
            return -1;
        return static_cast<unsigned char>(keys[run.keysTaken++]);
    });
    {
        InterpreterInterface interpreter;
        while (run.keysTaken < keys.size()) {
            const char key = keys[run.keysTaken];
            interpreter.runChoice();
            if (dialogue::rowFor(key).letter == 'Q')
                break;
        }
    }
    console::out().flush();
    console::setKeySource({});
    console::setLineInput({});
    console::out().setSink({});
    return run;
}

void runCase(const DialogueCase& entry)
{
    const TempDirectory directory;
    const std::string prefix = (directory.path() / "").string();
    writeFiles(directory.path(), entry.before, prefix);
    const InProcessRun run = runInProcess(entry.keys, expandNames(entry.input, prefix));
    EXPECT_EQ(run.keysTaken, entry.keys.size()) << "keys left unread";
    expectSameText(run.output, withPlatformLineBreaks(entry.expected));
    // The files the program wrote have the platform's line breaks; those it
    // left alone are as they were made.
    Files after = filesAfter(entry, prefix);
    for (FileEntry& file : after) {
        const bool untouched = std::any_of(entry.before.begin(), entry.before.end(), [&](const FileEntry& made) {
            return fileName(made.name, prefix) == file.name && made.content == file.content;
        });
        if (!untouched)
            file.content = withPlatformLineBreaks(file.content);
    }
    EXPECT_EQ(filesIn(directory.path()), after);
}

class InProcess : public ::testing::TestWithParam<DialogueCase> {};

TEST_P(InProcess, WritesExactlyAndLeavesTheFiles) { runCase(GetParam()); }

class LargeInProcess : public ::testing::TestWithParam<std::string> {};

TEST_P(LargeInProcess, WritesExactlyAndLeavesTheFiles) { runCase(largeRoundTripCase(GetParam())); }

#ifdef _WIN32
constexpr bool onPosix = false;
#else
constexpr bool onPosix = true;
#endif

// Every case but those whose keys only a terminal delivers as they mean,
// and those of another platform's rules.
std::vector<DialogueCase> withoutTerminal(std::vector<DialogueCase> cases)
{
    cases.erase(
        std::remove_if(cases.begin(), cases.end(),
                       [](const DialogueCase& entry) { return entry.terminalOnly || (entry.posixOnly && !onPosix); }),
        cases.end());
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Menu, InProcess, ::testing::ValuesIn(withoutTerminal(menuCases())), caseName);
INSTANTIATE_TEST_SUITE_P(Command, InProcess, ::testing::ValuesIn(withoutTerminal(commands::commandCases())), caseName);
INSTANTIATE_TEST_SUITE_P(Edit, InProcess, ::testing::ValuesIn(withoutTerminal(editCases())), caseName);
INSTANTIATE_TEST_SUITE_P(Number, InProcess, ::testing::ValuesIn(withoutTerminal(numberCases())), caseName);
INSTANTIATE_TEST_SUITE_P(Leftover, InProcess, ::testing::ValuesIn(withoutTerminal(leftoverCases())), caseName);
INSTANTIATE_TEST_SUITE_P(EndOfInput, InProcess, ::testing::ValuesIn(withoutTerminal(endOfInputCases())), caseName);
INSTANTIATE_TEST_SUITE_P(FileName, InProcess, ::testing::ValuesIn(withoutTerminal(fileNameCases())), caseName);
INSTANTIATE_TEST_SUITE_P(RoundTrip, InProcess, ::testing::ValuesIn(withoutTerminal(roundTripCases())), caseName);
INSTANTIATE_TEST_SUITE_P(RefusedFile, InProcess, ::testing::ValuesIn(withoutTerminal(refusedFileCases())), caseName);
INSTANTIATE_TEST_SUITE_P(RoundTrip, LargeInProcess, ::testing::ValuesIn(largeRoundTripNames()), caseName);

}  // namespace
}  // namespace testsupport
