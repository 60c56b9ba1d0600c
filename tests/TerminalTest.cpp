// The terminal belongs to the user: key mode only while a key is awaited, and
// the settings found put back on every way out.

#include "Dialogue.h"
#include "Scripted.h"
#include "TestSupport.h"

#include <csignal>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <sys/resource.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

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

// The stop is handled every time, not only the first: each Ctrl-Z gives
// the terminal back before the program stops.
TEST(Terminal, TwoCtrlZInARowEachRestoreTheTerminal)
{
    PtySession session(SessionOptions{.ownProcessGroup = true});
    ASSERT_TRUE(session.waitForOutput(choicePrompt));
    for (int stop = 1; stop <= 2; ++stop) {
        ASSERT_TRUE(waitForKeyMode(session)) << "stop " << stop;
        session.type("\x1a");
        ASSERT_TRUE(session.waitUntilStopped()) << "stop " << stop;
        EXPECT_TRUE(sameSettings(session.terminalSettings(), session.initialSettings())) << "stop " << stop;
        session.sendSignal(SIGCONT);
    }
    session.pressKey('Q');
    EXPECT_TRUE(exitedWith(session.waitForExit(), 0));
    EXPECT_EQ(session.output(), quit());
    EXPECT_TRUE(sameSettings(session.terminalSettings(), session.initialSettings()));
}

// How the program stands when a termination request comes, the way a shell
// puts it there: stopped by Ctrl-Z, continued in the background by bg, or
// started in the background by &.
struct JobCase {
    const char* name;
    bool startInBackground;
    void (*bringThere)(PtySession&);
};

bool waitUntilRunning(const PtySession& session)
{
    for (int tries = 0; tries < 2000 && session.isStopped(); ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return !session.isStopped();
}

// Stopped, with the terminal taken back by the parent, as by a shell.
void stopWithCtrlZ(PtySession& session)
{
    session.type("\x1a");
    ASSERT_TRUE(session.waitUntilStopped());
    for (int tries = 0; tries < 2000 && session.inForeground(); ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_FALSE(session.inForeground());
}

const JobCase jobCases[] = {
    {"StoppedByCtrlZ", false, stopWithCtrlZ},
    {"ContinuedInTheBackground", false,
     [](PtySession& session) {
         ASSERT_NO_FATAL_FAILURE(stopWithCtrlZ(session));
         session.background();
         ASSERT_TRUE(waitUntilRunning(session));
     }},
    {"StartedInTheBackground", true, [](PtySession& session) { ASSERT_TRUE(session.waitForOutput(choicePrompt)); }},
};

class JobControl : public ::testing::TestWithParam<JobCase> {};

// A termination request (kill %1: SIGTERM, then SIGCONT for a stopped job)
// ends the program by that signal with its lines kept, and in the
// background it never changes the terminal's settings: the shell's stay.
TEST_P(JobControl, ATerminationRequestEndsTheProgramWithItsLinesKept)
{
    const TempDirectory directory;
    SessionOptions options{.ownProcessGroup = true, .workDirectory = directory.path().string()};
    options.startInBackground = GetParam().startInBackground;
    options.parentActsAsShell = true;
    PtySession session(options);
    std::string kept;
    if (!GetParam().startInBackground) {
        session.pressKey('A');
        session.send("kept\n.\n");
        session.pressKey(' ');
        ASSERT_TRUE(session.waitForOutput(choicePrompt, 2));
        ASSERT_TRUE(waitForKeyMode(session));
        kept = "kept\n";
    }
    ASSERT_NO_FATAL_FAILURE(GetParam().bringThere(session));
    EXPECT_TRUE(sameSettings(session.terminalSettings(), session.initialSettings()));
    session.sendSignal(SIGTERM);
    session.sendSignal(SIGCONT);
    const int status = session.waitForExit();
    EXPECT_TRUE(killedBy(status, SIGTERM)) << "wait status " << status;
    EXPECT_TRUE(sameSettings(session.terminalSettings(), session.initialSettings()));
    if (!kept.empty()) {
        EXPECT_EQ(readFile(directory.path() / "interpreter-interface.hup"), kept);
    }
}

INSTANTIATE_TEST_SUITE_P(Terminal, JobControl, ::testing::ValuesIn(jobCases), caseName);

// A key typed ahead (a line: the settings stay the shell's in the
// background) can be read from the background, where the terminal would
// stop that read (SIGTTIN). The program waits stopped before it, the
// requests let in: fg has the key taken, kill (the request, then SIGCONT)
// ends the program by the request.
TEST(Terminal, AKeyTypedAheadInTheBackgroundWaitsStoppedForTheForeground)
{
    for (const bool request : {false, true}) {
        SCOPED_TRACE(request ? "kill" : "fg");
        SessionOptions options{.ownProcessGroup = true};
        options.startInBackground = true;
        options.parentActsAsShell = true;
        PtySession session(options);
        ASSERT_TRUE(session.waitForOutput(choicePrompt));
        session.type("Q\n");
        ASSERT_TRUE(session.waitUntilStopped());
        if (request) {
            session.sendSignal(SIGTERM);
            session.sendSignal(SIGCONT);
            const int status = session.waitForExit();
            EXPECT_TRUE(killedBy(status, SIGTERM)) << "wait status " << status;
            EXPECT_EQ(session.output(), menu());
        } else {
            session.foreground();
            EXPECT_TRUE(exitedWith(session.waitForExit(), 0));
            EXPECT_EQ(session.output(), quit());
        }
        EXPECT_TRUE(sameSettings(session.terminalSettings(), session.initialSettings()));
    }
}

// Started by a parent that holds many descriptors open, the program's
// descriptor of the terminal lies above 1023, past what select can watch.
TEST(Terminal, KeysFromADescriptorAbove1023)
{
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_max < 5100 && ::geteuid() != 0)
        GTEST_SKIP() << "the descriptor limit (" << limit.rlim_max << ") cannot be raised to 5100";
    SessionOptions options;
    options.extraDescriptors = 5000;
    PtySession session(options);
    session.pressKey('A');
    session.send("x\n.\n");
    session.pressKeys(" C Q");
    const int status = session.waitForExit();
    EXPECT_TRUE(exitedWith(status, 0)) << "wait status " << status;
    EXPECT_EQ(session.output(), cat(append({}, {"x"}), display({"x"}), quit()));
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

// Standard input a terminal other than the controlling one, set otherwise:
// the keys' terminal and the lines' each get back exactly their own
// settings, when a line is taken, at a stop while a line is edited, after
// the continuation and at the end.
TEST(Terminal, EachOfTwoTerminalsGetsBackItsOwnSettings)
{
    PtySession session(SessionOptions{
        .terminal = TerminalSetup::linesAtAnotherTerminal, .ownProcessGroup = true, .environment = {"TERM=xterm"}});
    termios lines{};
    ASSERT_EQ(::tcgetattr(session.lineTerminal(), &lines), 0);
    lines.c_lflag &= ~static_cast<tcflag_t>(ECHOCTL | ECHOE | ECHOKE);
    lines.c_iflag &= ~static_cast<tcflag_t>(IXON);
    lines.c_cc[VWERASE] = 0;
    lines.c_cc[VKILL] = 0x0B;
    ASSERT_EQ(::tcsetattr(session.lineTerminal(), TCSANOW, &lines), 0);
    ASSERT_EQ(::tcgetattr(session.lineTerminal(), &lines), 0);
    ASSERT_FALSE(sameSettings(lines, session.initialSettings()));
    const auto lineSettings = [&] {
        termios now{};
        ::tcgetattr(session.lineTerminal(), &now);
        return now;
    };
    const auto waitForLineEditor = [&] {
        for (int tries = 0; tries < 2000 && (lineSettings().c_lflag & ICANON) != 0; ++tries)
            session.waitForOutput("\x01", 1, std::chrono::milliseconds(5));
        return (lineSettings().c_lflag & ICANON) == 0;
    };
    const auto bothAsFound = [&](const char* when) {
        EXPECT_TRUE(sameSettings(session.terminalSettings(), session.initialSettings())) << when;
        EXPECT_TRUE(sameSettings(lineSettings(), lines)) << when;
    };

    session.pressKey('A');
    ASSERT_TRUE(session.waitForOutput("[0]:"));
    ASSERT_TRUE(waitForLineEditor());
    EXPECT_TRUE(sameSettings(session.terminalSettings(), session.initialSettings()));
    session.typeAtLineTerminal("first\r");
    ASSERT_TRUE(session.waitForOutput("[1]:"));
    ASSERT_TRUE(waitForLineEditor());
    EXPECT_TRUE(sameSettings(session.terminalSettings(), session.initialSettings()));
    session.typeAtLineTerminal("sec");
    session.sendSignal(SIGTSTP);
    ASSERT_TRUE(session.waitUntilStopped());
    bothAsFound("stopped while a line is edited");
    session.sendSignal(SIGCONT);
    ASSERT_TRUE(waitForLineEditor());
    EXPECT_TRUE(sameSettings(session.terminalSettings(), session.initialSettings()));
    session.typeAtLineTerminal("ond\r");
    ASSERT_TRUE(session.waitForOutput("[2]:"));
    ASSERT_TRUE(waitForLineEditor());
    session.typeAtLineTerminal(".\r");
    session.pressKey(' ');
    ASSERT_TRUE(session.waitForOutput(choicePrompt, 2));
    ASSERT_TRUE(waitForKeyMode(session));
    EXPECT_TRUE(sameSettings(lineSettings(), lines));
    EXPECT_TRUE(sameSettings(session.terminalSettings(), keyModeOf(session.initialSettings())));
    session.pressKey('Q');
    EXPECT_TRUE(exitedWith(session.waitForExit(), 0));
    EXPECT_EQ(session.output(), cat(append({}, {"first", "second"}), quit()));
    bothAsFound("at the end");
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
    const SessionResult result = runSession({}, SessionOptions{.terminal = TerminalSetup::none});
    EXPECT_TRUE(exitedWith(result.status, 1)) << "wait status " << result.status;
    EXPECT_EQ(result.output, inert('\xff'));
    EXPECT_EQ(result.errors, "interpreter-interface: keystrokes cannot be read without a terminal\n");
}

// ---------------------------------------------------------------------------
// Output the terminal holds back.

// The dialogue as a terminal with its usual output modes (ONLCR) shows it.
std::string asShown(std::string_view text)
{
    std::string shown;
    for (const char c : text) {
        if (c == '\n')
            shown += '\r';
        shown += c;
    }
    return shown;
}

// Standard output and standard error on the terminal: a request at the
// menu keeps the lines, and the message that says so begins on a row of its
// own, not after the prompt.
TEST(Terminal, TheRescueMessageAtAPromptBeginsOnARowOfItsOwn)
{
    const TempDirectory directory;
    PtySession session(SessionOptions{
        .terminal = TerminalSetup::outputShown, .workDirectory = directory.path().string(), .errorsToOutput = true});
    session.pressKey('A');
    session.send("kept\n.\n");
    session.pressKey(' ');
    ASSERT_TRUE(session.waitForOutput(choicePrompt, 2));
    ASSERT_TRUE(waitForKeyMode(session));
    session.sendSignal(SIGTERM);
    const int status = session.waitForExit();
    EXPECT_TRUE(killedBy(status, SIGTERM)) << "wait status " << status;
    EXPECT_EQ(session.output(), asShown(cat(append({}, {"kept"}), menu(),
                                            "\ninterpreter-interface: lines saved to interpreter-interface.hup\n")));
    EXPECT_EQ(readFile(directory.path() / "interpreter-interface.hup"), "kept\n");
}

// Until done() holds, for the harness's usual time at most.
template <typename Done>
bool eventually(PtySession& session, const Done& done)
{
    for (int tries = 0; tries < 2000; ++tries) {
        if (done())
            return true;
        session.waitForOutput("\x01never", 1, std::chrono::milliseconds(5));
    }
    return done();
}

struct HeldOutputCase {
    const char* name;
    bool requestToEnd;  // a termination request while it is held; else Ctrl-Q
};

class OutputHeldByCtrlS : public ::testing::TestWithParam<HeldOutputCase> {};

// Ctrl-S stops the terminal's output in the middle of a listing larger than
// the terminal holds. The program waits for room, with the requests let in:
// Ctrl-Q lets the listing through whole, byte for byte, and a termination
// request ends the program with its lines kept.
TEST_P(OutputHeldByCtrlS, TheProgramWaitsForRoomAndCanStillBeEnded)
{
    if (!onLinux)
        GTEST_SKIP() << needsLinux;
    const TempDirectory directory;
    PtySession session(
        SessionOptions{.terminal = TerminalSetup::outputShown, .workDirectory = directory.path().string()});
    Lines lines;
    for (std::size_t i = 0; i < 3000; ++i)
        lines.push_back(cat("line ", number(i), std::string(40, 'x')));
    session.pressKey('A');
    session.send(entry(lines));  // more than a pipe holds: sent while the program reads
    session.pressKey(' ');
    ASSERT_TRUE(session.waitForOutput(choicePrompt, 2));
    ASSERT_TRUE(waitForKeyMode(session));
    session.type("\x13");  // Ctrl-S
    session.type("C");
    ASSERT_TRUE(eventually(session, [&] { return waitsForRoomIn(session.pid(), STDOUT_FILENO); }));
    if (GetParam().requestToEnd) {
        session.sendSignal(SIGTERM);
        const int status = session.waitForExit();
        EXPECT_TRUE(killedBy(status, SIGTERM)) << "wait status " << status;
        EXPECT_TRUE(readFile(directory.path() / "interpreter-interface.hup") == typed(lines)) << "lines not kept";
        EXPECT_EQ(session.errors(), "interpreter-interface: lines saved to interpreter-interface.hup\n");
    } else {
        session.type("\x11");  // Ctrl-Q
        ASSERT_TRUE(session.waitForOutput(keyPrompt, 2));
        session.type(" Q");
        EXPECT_TRUE(exitedWith(session.waitForExit(), 0));
        EXPECT_TRUE(session.output() == asShown(cat(append({}, lines), display(lines), quit())))
            << "the listing did not come through whole";
    }
    EXPECT_TRUE(sameSettings(session.terminalSettings(), session.initialSettings()));
}

INSTANTIATE_TEST_SUITE_P(Terminal, OutputHeldByCtrlS,
                         ::testing::Values(HeldOutputCase{"ThenCtrlQ", false}, HeldOutputCase{"ThenARequest", true}),
                         caseName);

// With TOSTOP on, the terminal stops a program that writes to it from the
// background. Started there (&), the program waits stopped before its menu,
// the requests let in: fg shows the menu, and kill (the request, then
// SIGCONT) ends it by the request.
TEST(Terminal, OutputFromTheBackgroundWaitsStoppedWhereTheTerminalSaysSo)
{
    for (const bool request : {false, true}) {
        SCOPED_TRACE(request ? "kill" : "fg");
        SessionOptions options{.terminal = TerminalSetup::outputShown, .ownProcessGroup = true};
        options.startInBackground = true;
        options.parentActsAsShell = true;
        options.addedLocalModes = TOSTOP;
        PtySession session(options);
        ASSERT_TRUE(session.waitUntilStopped());
        EXPECT_EQ(session.output(), "");
        if (request) {
            session.sendSignal(SIGTERM);
            session.sendSignal(SIGCONT);
            const int status = session.waitForExit();
            EXPECT_TRUE(killedBy(status, SIGTERM)) << "wait status " << status;
            EXPECT_EQ(session.output(), "");
        } else {
            session.foreground();
            ASSERT_TRUE(session.waitForOutput(choicePrompt));
            session.pressKey('Q');
            EXPECT_TRUE(exitedWith(session.waitForExit(), 0));
            EXPECT_EQ(session.output(), asShown(quit()));
        }
        EXPECT_TRUE(sameSettings(session.terminalSettings(), session.initialSettings()));
    }
}

}  // namespace
