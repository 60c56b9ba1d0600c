// The terminal belongs to the user: key mode only while a key is awaited, and
// the settings found put back on every way out.

#include "Dialogue.h"
#include "Scripted.h"
#include "TestSupport.h"

#include <csignal>
#include <gtest/gtest.h>
#include <ostream>
#include <sys/resource.h>

using namespace dialogue;
using namespace testsupport;

namespace {

using testsupport::PrintTo;

TEST(Terminal, KeyModeClearsOnlyCanonicalInputAndEcho)
{
    PtySession session;
    ASSERT_TRUE(session.waitForOutput(choicePrompt));
    ASSERT_TRUE(waitForKeyMode(session));
    EXPECT_TRUE(sameSettings(session.terminalSettings(), keyModeOf(session.initialSettings())));
    EXPECT_TRUE(session.terminalSettings().c_lflag & ISIG);
    session.pressKey('Q');
    EXPECT_TRUE(exitedWith(session.waitForExit(), 0));
    EXPECT_TRUE(sameSettings(session.terminalSettings(), session.initialSettings()));
}

TEST(Terminal, SettingsAreTheUsersWhileALineIsAwaited)
{
    PtySession session;
    session.pressKey('A');
    ASSERT_TRUE(session.waitForOutput("[0]:"));
    EXPECT_TRUE(sameSettings(session.terminalSettings(), session.initialSettings()));
    session.send("x\n.\n");
    session.pressKeys(" Q");
    EXPECT_TRUE(exitedWith(session.waitForExit(), 0));
    EXPECT_EQ(session.output(), cat(append({}, {"x"}), quit()));
}

// Keys typed before the program asks for them are not thrown away.
TEST(Terminal, KeysTypedAheadSurvive)
{
    PtySession session;
    ASSERT_TRUE(session.waitForOutput(choicePrompt));
    ASSERT_TRUE(waitForKeyMode(session));
    session.type("PxTq");
    EXPECT_TRUE(exitedWith(session.waitForExit(), 0));
    EXPECT_EQ(session.output(), cat(inert('P'), inert('T'), quit('q')));
    EXPECT_TRUE(sameSettings(session.terminalSettings(), session.initialSettings()));
}

struct SignalCase {
    const char* name;
    int signalNumber;
};

class EndingSignal : public ::testing::TestWithParam<SignalCase> {
protected:
    // The signals that dump core would leave a core file to clean up.
    static void SetUpTestSuite()
    {
        ::getrlimit(RLIMIT_CORE, &coreLimit);
        const rlimit none{0, coreLimit.rlim_max};
        ::setrlimit(RLIMIT_CORE, &none);
    }
    static void TearDownTestSuite() { ::setrlimit(RLIMIT_CORE, &coreLimit); }

    static inline rlimit coreLimit{};
};

// Every signal whose default action ends the process, those the program
// handles and those it does not expect alike: each ends the program by the
// same signal, so the shell sees it, with the terminal as it was and nothing
// more written; an empty program leaves no file behind.
TEST_P(EndingSignal, AtAKeyRestoresTheTerminalAndEndsByTheSignal)
{
    const TempDirectory directory;
    PtySession session(SessionOptions{.workDirectory = directory.path().string()});
    ASSERT_TRUE(session.waitForOutput(choicePrompt));
    ASSERT_TRUE(waitForKeyMode(session));
    session.sendSignal(GetParam().signalNumber);
    const int status = session.waitForExit();
    EXPECT_TRUE(killedBy(status, GetParam().signalNumber)) << "wait status " << status;
    EXPECT_TRUE(sameSettings(session.terminalSettings(), session.initialSettings()));
    EXPECT_EQ(session.output(), menu());
    EXPECT_EQ(namesIn(directory.path()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Terminal, EndingSignal,
    ::testing::Values(SignalCase{"Interrupt", SIGINT}, SignalCase{"Quit", SIGQUIT}, SignalCase{"Terminate", SIGTERM},
                      SignalCase{"HangUp", SIGHUP}, SignalCase{"BrokenPipe", SIGPIPE}, SignalCase{"User1", SIGUSR1},
                      SignalCase{"User2", SIGUSR2}, SignalCase{"Alarm", SIGALRM}, SignalCase{"VirtualAlarm", SIGVTALRM},
                      SignalCase{"Profiling", SIGPROF}, SignalCase{"CpuLimit", SIGXCPU}, SignalCase{"Poll", SIGPOLL},
                      SignalCase{"BadCall", SIGSYS}, SignalCase{"Trap", SIGTRAP}, SignalCase{"Abort", SIGABRT},
                      SignalCase{"BusError", SIGBUS}, SignalCase{"FloatingPoint", SIGFPE},
                      SignalCase{"IllegalInstruction", SIGILL}, SignalCase{"Segmentation", SIGSEGV},
                      SignalCase{"StackFault", SIGSTKFLT}, SignalCase{"Power", SIGPWR},
                      SignalCase{"FirstRealTime", SIGRTMIN}, SignalCase{"LastRealTime", SIGRTMAX}),
    caseName);

TEST(Terminal, CtrlCTypedAtAKeyInterrupts)
{
    PtySession session;
    ASSERT_TRUE(session.waitForOutput(choicePrompt));
    ASSERT_TRUE(waitForKeyMode(session));
    session.type("\x03");
    EXPECT_TRUE(killedBy(session.waitForExit(), SIGINT));
    EXPECT_TRUE(sameSettings(session.terminalSettings(), session.initialSettings()));
}

TEST(Terminal, CtrlZStopsWithTheTerminalRestoredAndResumesInKeyMode)
{
    PtySession session(SessionOptions{.ownProcessGroup = true});
    ASSERT_TRUE(session.waitForOutput(choicePrompt));
    ASSERT_TRUE(waitForKeyMode(session));
    session.type("\x1a");
    ASSERT_TRUE(session.waitUntilStopped());
    EXPECT_TRUE(sameSettings(session.terminalSettings(), session.initialSettings()));
    session.sendSignal(SIGCONT);
    ASSERT_TRUE(waitForKeyMode(session));
    EXPECT_TRUE(sameSettings(session.terminalSettings(), keyModeOf(session.initialSettings())));
    session.pressKey('Q');
    EXPECT_TRUE(exitedWith(session.waitForExit(), 0));
    EXPECT_EQ(session.output(), quit());
    EXPECT_TRUE(sameSettings(session.terminalSettings(), session.initialSettings()));
}

// A stop the program cannot catch: once continued it is back in key mode
// even where the shell reset the terminal while it was stopped.
TEST(Terminal, ContinuedAfterSigstopReturnsToKeyMode)
{
    PtySession session(SessionOptions{.ownProcessGroup = true});
    ASSERT_TRUE(session.waitForOutput(choicePrompt));
    ASSERT_TRUE(waitForKeyMode(session));
    session.sendSignal(SIGSTOP);
    ASSERT_TRUE(session.waitUntilStopped());
    termios shellSettings = session.initialSettings();
    ASSERT_EQ(::tcsetattr(session.terminal(), TCSANOW, &shellSettings), 0);
    session.sendSignal(SIGCONT);
    ASSERT_TRUE(waitForKeyMode(session));
    EXPECT_TRUE(sameSettings(session.terminalSettings(), keyModeOf(session.initialSettings())));
    session.pressKey('Q');
    EXPECT_TRUE(exitedWith(session.waitForExit(), 0));
    EXPECT_TRUE(sameSettings(session.terminalSettings(), session.initialSettings()));
}

// Stopped while waiting for a line, the program takes the line once
// continued: the wait is resumed, not taken for end of input.
TEST(Terminal, StopWhileALineIsAwaitedResumesTheRead)
{
    PtySession session(SessionOptions{.ownProcessGroup = true});
    session.pressKey('A');
    ASSERT_TRUE(session.waitForOutput("[0]:"));
    session.sendSignal(SIGTSTP);
    ASSERT_TRUE(session.waitUntilStopped());
    EXPECT_TRUE(sameSettings(session.terminalSettings(), session.initialSettings()));
    session.sendSignal(SIGCONT);
    session.send("kept\n.\n");
    session.pressKeys(" Q");
    EXPECT_TRUE(exitedWith(session.waitForExit(), 0));
    EXPECT_EQ(session.output(), cat(append({}, {"kept"}), quit()));
}

// The terminal closed under the program: it ends instead of waiting or
// redrawing the menu for ever.
TEST(Terminal, LostTerminalEndsTheProgram)
{
    PtySession session;
    ASSERT_TRUE(session.waitForOutput(choicePrompt));
    ASSERT_TRUE(waitForKeyMode(session));
    session.hangUp();
    const int status = session.waitForExit();
    EXPECT_TRUE(killedBy(status, SIGHUP) || exitedWith(status, 1)) << "wait status " << status;
    // Whether the failed key read or the hang-up signal comes first, nothing
    // follows but the row of the code that could not be read.
    const std::string output = session.output();
    EXPECT_TRUE(output == menu() || output == inert('\xff')) << output;
}

TEST(Terminal, WithoutATerminalEndsWithStatusOne)
{
    const SessionResult result = runSession("", "", SessionOptions{.noTerminal = true});
    EXPECT_TRUE(exitedWith(result.status, 1)) << "wait status " << result.status;
    EXPECT_EQ(result.output, inert('\xff'));
    EXPECT_EQ(result.errors, "interpreter-interface: keystrokes cannot be read without a terminal\n");
}

}  // namespace
