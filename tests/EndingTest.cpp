// The ways out under faults: stops that do not happen, continues at any
// instant, signals the program does not expect, a terminal that is not the
// controlling one, a hang-up seen only as a lost terminal, and standard
// output that fails. On each, the terminal is given back as it was found and
// lines held are kept in interpreter-interface.hup. The tests that watch
// which system call the program sleeps in read /proc/PID, and are skipped
// where that is not Linux.

#include "Dialogue.h"
#include "PtySession.h"
#include "Scripted.h"
#include "TestSupport.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <ostream>
#include <sys/syscall.h>
#include <thread>

using namespace dialogue;
using namespace testsupport;

namespace {

using testsupport::PrintTo;

const std::string rescueName = "interpreter-interface.hup";
const std::string rescued = "interpreter-interface: lines saved to interpreter-interface.hup\n";
const std::string unknownKey = "\xff\n[?? UNKNOWN COMMAND]:\n";

// The system call a process is asleep in ("running" while it runs), and how
// often it has gone to sleep of its own accord.
struct Sleep {
    long call = -1;
    long firstArgument = -1;
    long switches = -1;
};

Sleep sleepOf(pid_t pid)
{
    Sleep sleep;
    const std::string proc = "/proc/" + std::to_string(pid);
    std::ifstream syscall(proc + "/syscall");
    std::string call;
    std::string argument;
    if (syscall >> call >> argument && call != "running") {
        sleep.call = std::stol(call);
        sleep.firstArgument = std::stol(argument, nullptr, 16);
    }
    std::ifstream status(proc + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
            sleep.switches = std::stol(line.substr(line.find(':') + 1));
    }
    return sleep;
}

// Waits until the program is asleep in a system call that satisfies wanted;
// that sleep, or none on timeout.
template <typename Wanted>
std::optional<Sleep> waitForSleep(PtySession& session, const Wanted& wanted)
{
    const auto deadline = PtySession::Clock::now() + PtySession::defaultTimeout;
    for (;;) {
        const Sleep now = sleepOf(session.pid());
        if (now.call >= 0 && wanted(now))
            return now;
        if (PtySession::Clock::now() > deadline)
            return std::nullopt;
        session.waitForOutput("\x01never", 1, std::chrono::milliseconds(1));
    }
}

std::optional<Sleep> waitForAnySleep(PtySession& session)
{
    return waitForSleep(session, [](const Sleep&) { return true; });
}

// ---------------------------------------------------------------------------
// Stops and continues.

// A program that leads its own session (a terminal window or an ssh session
// started with it as the command) is in an orphaned process group, where the
// system throws Ctrl-Z's stop away: the key read goes on in key mode.
TEST(Ending, CtrlZThatCannotStopLeavesKeyModeOn)
{
    if (!onLinux)
        GTEST_SKIP() << needsLinux;
    PtySession session;  // the program leads its session
    ASSERT_TRUE(session.waitForOutput("Your choice is: "));
    ASSERT_TRUE(waitForKeyMode(session));
    const std::optional<Sleep> waiting = waitForAnySleep(session);
    ASSERT_TRUE(waiting);
    session.type("\x1a");
    // Woken by the stop signal, handled it and back asleep in the key wait.
    ASSERT_TRUE(waitForSleep(session, [&waiting](const Sleep& now) {
        return now.call == waiting->call && now.firstArgument == waiting->firstArgument &&
               now.switches > waiting->switches;
    }));
    EXPECT_FALSE(session.isStopped());
    EXPECT_TRUE(sameSettings(session.terminalSettings(), keyModeOf(session.initialSettings())));
    session.pressKey('Q');
    EXPECT_TRUE(exitedWith(session.waitForExit(), 0));
    EXPECT_EQ(session.output(), quit());
    EXPECT_TRUE(sameSettings(session.terminalSettings(), session.initialSettings()));
}

// Sends SIGCONT to a process without pause for as long as it lives.
class ContinueStream {
public:
    explicit ContinueStream(pid_t target)
        : sender([this, target] {
              const timespec pause{0, 20000};
              while (!stopped)
                  if (::kill(target, SIGCONT) == 0)
                      ::nanosleep(&pause, nullptr);
          })
    {}
    ContinueStream(const ContinueStream&) = delete;
    ContinueStream& operator=(const ContinueStream&) = delete;
    ~ContinueStream() { stop(); }

    void stop()
    {
        stopped = true;
        if (sender.joinable())
            sender.join();
    }

private:
    std::atomic<bool> stopped{false};
    std::thread sender;
};

// A continue re-applies key mode while a key is awaited; arriving as key
// mode is left or entered, it must neither leave the terminal in key mode
// nor have key mode taken for the user's settings.
TEST(Ending, ContinuesAtAnyInstantLeaveTheSettingsAsFound)
{
    constexpr int sessions = 5;
    constexpr int toggles = 40;
    std::string expected;
    for (int i = 0; i < toggles; ++i)
        expected += choose('T');
    expected += quit();
    // In a sanitizer build, the leak check at the program's end stops its
    // threads through ptrace, which the stream of continues can keep from
    // ever finishing; that check is left to the other tests.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    const SessionOptions options{
        .environment = {std::string("ASAN_OPTIONS=") +
                        (sanitizer != nullptr && *sanitizer != '\0' ? std::string(sanitizer) + ":" : "") +
                        "detect_leaks=0"}};
    for (int round = 0; round < sessions; ++round) {
        PtySession session(options);
        ContinueStream continues(session.pid());
        session.pressKeys(std::string(toggles, 'T') + "Q");
        EXPECT_TRUE(exitedWith(session.waitForExit(), 0)) << "session " << round;
        continues.stop();
        EXPECT_EQ(session.output(), expected) << "session " << round;
        EXPECT_TRUE(sameSettings(session.terminalSettings(), session.initialSettings())) << "session " << round;
    }
}

// ---------------------------------------------------------------------------
// Standard input as the only terminal.

// Where /dev/tty cannot be opened (no controlling terminal) but standard
// input is a terminal, keys come from standard input, still without Enter
// and echo, and lines are typed there in the user's settings.
TEST(Ending, KeysFromStandardInputWhenItIsTheOnlyTerminal)
{
    PtySession session(SessionOptions{.terminal = TerminalSetup::notControlling});
    session.pressKey('A');
    ASSERT_TRUE(session.waitForOutput("[0]:"));
    // The line editor's settings while the line is edited.
    ASSERT_TRUE(waitForKeyMode(session));
    session.type("typed line\n");
    ASSERT_TRUE(session.waitForOutput("[1]:"));
    session.type(".\n");
    session.pressKeys(" Q");
    EXPECT_TRUE(exitedWith(session.waitForExit(), 0));
    EXPECT_EQ(session.output(), append({}, {"typed line"}) + quit());
    EXPECT_EQ(session.errors(), "");
    EXPECT_TRUE(sameSettings(session.terminalSettings(), session.initialSettings()));
}

// ---------------------------------------------------------------------------
// A hang-up that sends no signal.

// Under a shell the program leads no session, so when the terminal is
// closed only the shell is sent SIGHUP: the program finds its terminal gone
// and must keep its lines all the same.
TEST(Ending, HangUpOfAProgramThatLeadsNoSessionKeepsTheLines)
{
    const TempDirectory directory;
    PtySession session(SessionOptions{.ownProcessGroup = true, .workDirectory = directory.path().string()});
    session.send("kept\n  also kept\n.\n");
    session.pressKeys("A ");
    ASSERT_TRUE(session.waitForOutput("Your choice is: ", 2));
    ASSERT_TRUE(waitForKeyMode(session));
    session.hangUp();
    const int status = session.waitForExit();
    EXPECT_TRUE(exitedWith(status, 1)) << "wait status " << status;
    EXPECT_EQ(readFile(directory / rescueName), "kept\n  also kept\n");
    EXPECT_EQ(session.errors(), rescued + "interpreter-interface: the terminal has gone away\n");
    EXPECT_EQ(session.output(), append({}, {"kept", "  also kept"}) + menu() + unknownKey);
}

// ---------------------------------------------------------------------------
// Standard output that fails.

const std::string outputLost = "interpreter-interface: standard output cannot be written\n";

// Nothing can be shown: the program ends at once instead of waiting for keys
// in a dialogue that nobody sees.
TEST(Ending, StandardOutputOnAFullDeviceEndsTheProgram)
{
    PtySession session(SessionOptions{.outputFile = "/dev/full"});
    const int status = session.waitForExit(std::chrono::seconds(5));
    EXPECT_TRUE(exitedWith(status, 1)) << "wait status " << status;
    EXPECT_EQ(session.errors(), outputLost);
    EXPECT_TRUE(sameSettings(session.terminalSettings(), session.initialSettings()));
}

// Standard output on a file that reaches the size limit: the write fails
// part way, is not tried again, and the lines held are kept.
TEST(Ending, StandardOutputThatFailsLaterKeepsTheLines)
{
    constexpr unsigned long limit = 4096;
    const TempDirectory directory;
    const std::string outputFile = directory.path().string() + "/output";
    PtySession session(
        SessionOptions{.workDirectory = directory.path().string(), .fileSizeLimit = limit, .outputFile = outputFile});
    session.send("kept\n.\n");
    ASSERT_TRUE(waitForKeyMode(session));
    session.type("A TTTTTTTT");  // more menus than the file takes
    const int status = session.waitForExit(std::chrono::seconds(5));
    EXPECT_TRUE(exitedWith(status, 1)) << "wait status " << status;
    EXPECT_EQ(readFile(directory / rescueName), "kept\n");
    EXPECT_EQ(session.errors(), rescued + outputLost);
    EXPECT_TRUE(sameSettings(session.terminalSettings(), session.initialSettings()));
    std::string dialogue = append({}, {"kept"});
    while (dialogue.size() < limit)
        dialogue += choose('T');
    EXPECT_EQ(readFile(directory / "output"), dialogue.substr(0, limit));
}

// The reader of standard output goes away: the next write raises a real
// SIGPIPE. The lines are kept, then the program ends by that signal.
TEST(Ending, ReaderOfStandardOutputGoneKeepsTheLinesAndEndsByBrokenPipe)
{
    const TempDirectory directory;
    PtySession session(SessionOptions{.workDirectory = directory.path().string()});
    session.send("kept\n.\n");
    session.pressKeys("A ");
    ASSERT_TRUE(session.waitForOutput("Your choice is: ", 2));
    ASSERT_TRUE(waitForKeyMode(session));
    session.closeOutputReader();
    session.type("T");  // its banner and the menu go to a pipe without a reader
    const int status = session.waitForExit();
    EXPECT_TRUE(killedBy(status, SIGPIPE)) << "wait status " << status;
    EXPECT_EQ(readFile(directory / rescueName), "kept\n");
    EXPECT_EQ(session.errors(), rescued);
    EXPECT_TRUE(sameSettings(session.terminalSettings(), session.initialSettings()));
}

struct BlockedCase {
    const char* name;
    int signalNumber;
    bool errorsToOutput;  // standard error on the same pipe, full as well
};

class BlockedOutput : public ::testing::TestWithParam<BlockedCase> {};

// Standard output is a pipe that nobody reads, and the program waits for
// room in it with more of the listing to write: a hang-up or termination
// request still ends it, with the lines kept. Where standard error is that pipe too,
// the message that tells where the lines went is given up.
TEST_P(BlockedOutput, EndingRequestWhileWritingKeepsTheLines)
{
    if (!onLinux)
        GTEST_SKIP() << needsLinux;
    const BlockedCase& blocked = GetParam();
    const TempDirectory directory;
    PtySession session(
        SessionOptions{.workDirectory = directory.path().string(), .errorsToOutput = blocked.errorsToOutput});
    const std::string longLine(200000, 'x');
    session.pressKey('A');
    session.send(longLine + "\n.\n");  // more than the pipe holds: sent while the program reads
    session.pressKey(' ');
    ASSERT_TRUE(session.waitForOutput("Your choice is: ", 2));
    ASSERT_TRUE(waitForKeyMode(session));
    session.stopReadingOutput();
    session.type("C");  // the listing is larger than the pipe holds
    ASSERT_TRUE(waitForSleep(session, [&](const Sleep&) { return waitsForRoomIn(session.pid(), STDOUT_FILENO); }));
    session.sendSignal(blocked.signalNumber);
    const int status = session.waitForExit(std::chrono::seconds(5));
    EXPECT_TRUE(killedBy(status, blocked.signalNumber)) << "wait status " << status;
    const std::string kept = readFile(directory / rescueName).value_or("");
    EXPECT_TRUE(kept == longLine + "\n") << "kept " << kept.size() << " bytes";
    EXPECT_EQ(session.errors(), blocked.errorsToOutput ? "" : rescued);
    EXPECT_TRUE(sameSettings(session.terminalSettings(), session.initialSettings()));
}

INSTANTIATE_TEST_SUITE_P(Ending, BlockedOutput,
                         ::testing::Values(BlockedCase{"Terminate", SIGTERM, false},
                                           BlockedCase{"HangUp", SIGHUP, false},
                                           BlockedCase{"TerminateWithErrorsOnThatPipe", SIGTERM, true}),
                         caseName);

}  // namespace
