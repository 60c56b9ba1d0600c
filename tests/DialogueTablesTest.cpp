// The tables of dialogue cases (tests/DialogueCases.cpp) against the real
// program in a pseudo-terminal: keys on the terminal, lines on standard
// input, file names relative to the directory it runs in.

#include "DialogueCases.h"
#include "Scripted.h"
#include "commands/Command.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace testsupport {
namespace {

class Dialogue : public ::testing::TestWithParam<DialogueCase> {};

TEST_P(Dialogue, WritesExactlyAndLeavesTheFiles) { runInTerminal(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Menu, Dialogue, ::testing::ValuesIn(menuCases()), caseName);
INSTANTIATE_TEST_SUITE_P(Command, Dialogue, ::testing::ValuesIn(commands::commandCases()), caseName);
INSTANTIATE_TEST_SUITE_P(Edit, Dialogue, ::testing::ValuesIn(editCases()), caseName);
INSTANTIATE_TEST_SUITE_P(Number, Dialogue, ::testing::ValuesIn(numberCases()), caseName);
INSTANTIATE_TEST_SUITE_P(Leftover, Dialogue, ::testing::ValuesIn(leftoverCases()), caseName);
INSTANTIATE_TEST_SUITE_P(EndOfInput, Dialogue, ::testing::ValuesIn(endOfInputCases()), caseName);
INSTANTIATE_TEST_SUITE_P(FileName, Dialogue, ::testing::ValuesIn(fileNameCases()), caseName);
INSTANTIATE_TEST_SUITE_P(RoundTrip, Dialogue, ::testing::ValuesIn(roundTripCases()), caseName);
INSTANTIATE_TEST_SUITE_P(RefusedFile, Dialogue, ::testing::ValuesIn(refusedFileCases()), caseName);

// Every command of the table has cases of its own, each pressing its key.
TEST(CommandTable, EveryCommandHasCasesOfItsOwn)
{
    for (const commands::CommandTests* entry : commands::registered()) {
        const std::vector<DialogueCase> cases = entry->cases();
        EXPECT_FALSE(cases.empty()) << entry->row.banner << " has no cases";
        const char letter = entry->row.letter;
        for (const DialogueCase& own : cases)
            EXPECT_TRUE(letter == 0 || own.keys.find(letter) != std::string::npos ||
                        own.keys.find(static_cast<char>(letter - 'A' + 'a')) != std::string::npos)
                << own.name << " does not press " << letter;
    }
}

// The list of commands that both manual pages take (man/commands.man): one
// entry for each command of the table, in its order, and one for every other
// key last.
TEST(ManualPage, ListsEveryCommandInTheTablesOrder)
{
    std::ifstream file(MAN_COMMAND_LIST);
    ASSERT_TRUE(file) << MAN_COMMAND_LIST;
    std::vector<std::string> entries;
    std::string line;
    bool tagNext = false;
    while (std::getline(file, line)) {
        if (tagNext)
            entries.push_back(line);
        tagNext = line == ".TP";
    }
    const auto commandsOfTheTable = commands::registered();
    std::vector<std::string> expected(commandsOfTheTable.size());
    std::transform(commandsOfTheTable.begin(), commandsOfTheTable.end(), expected.begin(),
                   [](const commands::CommandTests* entry) {
                       return entry->row.letter == 0 ? "any other key" : std::string(".B ") + entry->row.letter;
                   });
    EXPECT_EQ(entries, expected);
}

class LargeDialogue : public ::testing::TestWithParam<std::string> {};

TEST_P(LargeDialogue, WritesExactlyAndLeavesTheFiles) { runInTerminal(largeRoundTripCase(GetParam())); }

INSTANTIATE_TEST_SUITE_P(RoundTrip, LargeDialogue, ::testing::ValuesIn(largeRoundTripNames()), caseName);

}  // namespace
}  // namespace testsupport
