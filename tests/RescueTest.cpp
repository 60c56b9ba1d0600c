// Lines held when the terminal is closed under the program or it is told to
// end are kept in interpreter-interface.hup before it ends by the signal:
// one table of the causes and of where the program was when it came.

#include "Dialogue.h"
#include "PtySession.h"
#include "TestSupport.h"

#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <string>

using namespace testsupport;
using dialogue::choicePrompt;

namespace {

using testsupport::PrintTo;

constexpr int closedTerminal = 0;

struct RescueCase {
    const char* name;
    std::string input;         // standard input, sent at once
    std::string keys;          // then these keys
    std::string_view waitFor;  // and the output waited for (count times) before the cause
    int count;
    int cause;  // a signal, or closedTerminal
    std::string kept;
    bool currentDirectoryGone = false;  // the copy goes to $HOME instead
};

const std::string twoLines = "first line\n  second\n.\n";

const RescueCase rescueCases[] = {
    {"HangUpAtTheMenu", twoLines, "A ", choicePrompt, 2, SIGHUP, "first line\n  second\n"},
    {"TerminateAtTheMenu", twoLines, "A ", choicePrompt, 2, SIGTERM, "first line\n  second\n"},
    {"HangUpWhileAppending", twoLines + "third\n", "A A", "[3]:", 1, SIGHUP, "first line\n  second\nthird\n"},
    {"TerminateWhileAppending", twoLines + "third\n", "A A", "[3]:", 1, SIGTERM, "first line\n  second\nthird\n"},
    // Lines typed for an insertion that was cut short go in like the others.
    {"TerminateWhileInserting", "a\nb\n.\n0\nnew\n", "A I", "[1]:", 2, SIGTERM, "new\na\nb\n"},
    // The terminal itself going away is a hang-up like the signal.
    {"TerminalClosedAtTheMenu", "kept\n.\n", "A ", choicePrompt, 2, closedTerminal, "kept\n"},
    // Where the current directory takes no file, the copy goes to $HOME.
    {"HomeWhenTheDirectoryIsGone", "kept\n.\n", "A ", choicePrompt, 2, SIGHUP, "kept\n", true},
};

// How the program must have ended, and what it must have said.
void expectEnded(const RescueCase& rescue, const PtySession& session, int status, const std::string& reported)
{
    const std::string saved = "interpreter-interface: lines saved to " + reported + "\n";
    if (rescue.cause == closedTerminal) {
        // Whether the failed key read or the hang-up signal comes first.
        EXPECT_TRUE(killedBy(status, SIGHUP) || exitedWith(status, 1)) << "wait status " << status;
        EXPECT_EQ(session.errors().substr(0, saved.size()), saved);
        return;
    }
    EXPECT_TRUE(killedBy(status, rescue.cause)) << "wait status " << status;
    EXPECT_EQ(session.errors(), saved);
    EXPECT_TRUE(sameSettings(session.terminalSettings(), session.initialSettings()));
}

class Rescue : public ::testing::TestWithParam<RescueCase> {};

TEST_P(Rescue, KeepsExactlyTheLinesAndEnds)
{
    const RescueCase& rescue = GetParam();
    std::optional<TempDirectory> directory(std::in_place);
    const TempDirectory home;
    SessionOptions options;
    options.workDirectory = directory->path().string();
    options.environment = {"HOME=" + home.path().string()};
    PtySession session(options);
    session.send(rescue.input);
    session.pressKeys(rescue.keys);
    ASSERT_TRUE(session.waitForOutput(rescue.waitFor, rescue.count)) << session.output();
    const std::filesystem::path keptIn =
        (rescue.currentDirectoryGone ? home.path() : directory->path()) / "interpreter-interface.hup";
    const std::string reported =
        rescue.currentDirectoryGone ? keptIn.string() : std::string("interpreter-interface.hup");
    if (rescue.currentDirectoryGone)
        directory.reset();  // the program's current directory is gone
    if (rescue.cause == closedTerminal)
        session.hangUp();
    else
        session.sendSignal(rescue.cause);
    expectEnded(rescue, session, session.waitForExit(), reported);
    EXPECT_EQ(readFile(keptIn), rescue.kept);
}

INSTANTIATE_TEST_SUITE_P(Rescue, Rescue, ::testing::ValuesIn(rescueCases), caseName);

}  // namespace
