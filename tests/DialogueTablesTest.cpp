// The tables of dialogue cases (tests/DialogueCases.cpp) against the real
// program in a pseudo-terminal: keys on the terminal, lines on standard
// input, file names relative to the directory it runs in.

#include "DialogueCases.h"
#include "Scripted.h"

#include <gtest/gtest.h>

namespace testsupport {
namespace {

class Dialogue : public ::testing::TestWithParam<DialogueCase> {};

TEST_P(Dialogue, WritesExactlyAndLeavesTheFiles) { runInTerminal(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Menu, Dialogue, ::testing::ValuesIn(menuCases()), caseName);
INSTANTIATE_TEST_SUITE_P(Edit, Dialogue, ::testing::ValuesIn(editCases()), caseName);
INSTANTIATE_TEST_SUITE_P(Number, Dialogue, ::testing::ValuesIn(numberCases()), caseName);
INSTANTIATE_TEST_SUITE_P(Leftover, Dialogue, ::testing::ValuesIn(leftoverCases()), caseName);
INSTANTIATE_TEST_SUITE_P(EndOfInput, Dialogue, ::testing::ValuesIn(endOfInputCases()), caseName);
INSTANTIATE_TEST_SUITE_P(FileName, Dialogue, ::testing::ValuesIn(fileNameCases()), caseName);
INSTANTIATE_TEST_SUITE_P(Load, Dialogue, ::testing::ValuesIn(loadCases()), caseName);
INSTANTIATE_TEST_SUITE_P(RoundTrip, Dialogue, ::testing::ValuesIn(roundTripCases()), caseName);
INSTANTIATE_TEST_SUITE_P(RefusedFile, Dialogue, ::testing::ValuesIn(refusedFileCases()), caseName);

class LargeDialogue : public ::testing::TestWithParam<std::string> {};

TEST_P(LargeDialogue, WritesExactlyAndLeavesTheFiles) { runInTerminal(largeRoundTripCase(GetParam())); }

INSTANTIATE_TEST_SUITE_P(RoundTrip, LargeDialogue, ::testing::ValuesIn(largeRoundTripNames()), caseName);

}  // namespace
}  // namespace testsupport
