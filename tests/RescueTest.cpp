// Lines held when the terminal is closed under the program, it is told to
// end, interrupted or crashes are kept in interpreter-interface.hup before it
// ends by the signal: one table of the causes, of where the program was when
// it came, and of what already had that name; one of every signal that ends
// a process by where the program waits; and crashes of its own. The copy is a new file of mode 0600, never
// made through a link, into a FIFO or over a file that is there: then the
// next free name takes the lines, and standard error names it.

#include "Dialogue.h"
#include "FileSafety.h"
#include "PtySession.h"
#include "Scripted.h"
#include "TestSupport.h"

#include <csignal>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

using namespace testsupport;
using dialogue::choicePrompt;

namespace {

using testsupport::PrintTo;

namespace fs = std::filesystem;

constexpr int closedTerminal = 0;

const std::string hup = "interpreter-interface.hup";

// Puts something in the directory that takes the copy, before the cause.
using Plant = std::function<void(const fs::path&)>;

struct RescueCase {
    const char* name;
    std::string input;         // standard input, sent at once
    std::string keys;          // then these keys
    std::string_view waitFor;  // and the output waited for (count times) before the cause
    int count;
    int cause;  // a signal, or closedTerminal
    std::string kept;
    bool currentDirectoryGone = false;  // the copy goes to $HOME instead
    Plant plant = {};
    std::string rescueName = hup;  // the name the copy must get
    // The system makes no unnamed temporary file (O_TMPFILE), or has no
    // /proc to name one by: the copy is made under a hidden name, and then
    // takes a name that must be new.
    bool withoutUnnamedFiles = false;
    bool withoutProc = false;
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
    // The name is taken: the next free one.
    {"LinkToAnotherFileThere", twoLines, "A ", choicePrompt, 2, SIGHUP, "first line\n  second\n", false,
     [](const fs::path& at) { ASSERT_EQ(::symlink("elsewhere/victim.txt", (at / hup).c_str()), 0); }, hup + ".1"},
    {"LinkToNoFileThere", twoLines, "A ", choicePrompt, 2, SIGHUP, "first line\n  second\n", false,
     [](const fs::path& at) { ASSERT_EQ(::symlink("elsewhere/new.txt", (at / hup).c_str()), 0); }, hup + ".1"},
    {"FifoWithoutReaderThere", twoLines, "A ", choicePrompt, 2, SIGHUP, "first line\n  second\n", false,
     [](const fs::path& at) { ASSERT_EQ(::mkfifo((at / hup).c_str(), 0666), 0); }, hup + ".1"},
    {"DirectoryThere", twoLines, "A ", choicePrompt, 2, SIGHUP, "first line\n  second\n", false,
     [](const fs::path& at) { safety::makeDirectory(at / hup); }, hup + ".1"},
    // A hang-up after two earlier ones keeps both of them.
    {"EarlierRescuesThere", twoLines, "A ", choicePrompt, 2, SIGHUP, "first line\n  second\n", false,
     [](const fs::path& at) {
         safety::writeOwned(at / hup, "first rescue\n", 0600);
         safety::writeOwned(at / (hup + ".1"), "second rescue\n", 0600);
     },
     hup + ".2"},
    {"LinkThereWithoutUnnamedFiles", twoLines, "A ", choicePrompt, 2, SIGHUP, "first line\n  second\n", false,
     [](const fs::path& at) { ASSERT_EQ(::symlink("elsewhere/victim.txt", (at / hup).c_str()), 0); }, hup + ".1", true},
    {"EarlierRescueThereWithoutUnnamedFiles", twoLines, "A ", choicePrompt, 2, SIGTERM, "first line\n  second\n", false,
     [](const fs::path& at) { safety::writeOwned(at / hup, "first rescue\n", 0600); }, hup + ".1", true},
    {"HangUpWithoutProc",
     twoLines,
     "A ",
     choicePrompt,
     2,
     SIGHUP,
     "first line\n  second\n",
     false,
     {},
     hup,
     false,
     true},
    {"LinkThereWithoutProc", twoLines, "A ", choicePrompt, 2, SIGTERM, "first line\n  second\n", false,
     [](const fs::path& at) { ASSERT_EQ(::symlink("elsewhere/victim.txt", (at / hup).c_str()), 0); }, hup + ".1", false,
     true},
    // A crash signal's handler makes the copy by its own code, to the same
    // rules.
    {"LinkThereAtACrash", twoLines, "A ", choicePrompt, 2, SIGSEGV, "first line\n  second\n", false,
     [](const fs::path& at) { ASSERT_EQ(::symlink("elsewhere/victim.txt", (at / hup).c_str()), 0); }, hup + ".1"},
    {"FifoThereAtACrash", twoLines, "A ", choicePrompt, 2, SIGABRT, "first line\n  second\n", false,
     [](const fs::path& at) { ASSERT_EQ(::mkfifo((at / hup).c_str(), 0666), 0); }, hup + ".1"},
    {"HomeWhenTheDirectoryIsGoneAtACrash", "kept\n.\n", "A ", choicePrompt, 2, SIGBUS, "kept\n", true},
    {"EarlierRescuesThereWithoutUnnamedFilesAtACrash", twoLines, "A ", choicePrompt, 2, SIGSEGV,
     "first line\n  second\n", false,
     [](const fs::path& at) {
         safety::writeOwned(at / hup, "first rescue\n", 0600);
         safety::writeOwned(at / (hup + ".1"), "second rescue\n", 0600);
     },
     hup + ".2", true},
    {"LinkThereWithoutProcAtACrash", twoLines, "A ", choicePrompt, 2, SIGFPE, "first line\n  second\n", false,
     [](const fs::path& at) { ASSERT_EQ(::symlink("elsewhere/victim.txt", (at / hup).c_str()), 0); }, hup + ".1", false,
     true},
};

// Everything below a directory, links not followed: the type of each entry
// and what it holds (a file's mode and text, a link's target).
std::map<std::string, std::string> snapshot(const fs::path& directory)
{
    std::map<std::string, std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(directory)) {
        const std::string name = entry.path().lexically_relative(directory).generic_string();
        const struct stat status = safety::statusOf(entry.path());
        if (S_ISLNK(status.st_mode))
            found[name] = "link to " + fs::read_symlink(entry.path()).string();
        else if (S_ISREG(status.st_mode))
            found[name] = "file " + std::to_string(safety::modeOf(status)) + " with " +
                          std::to_string(status.st_nlink) + " name(s): " + readFile(entry.path()).value_or("");
        else if (S_ISFIFO(status.st_mode))
            found[name] = "fifo";
        else if (S_ISDIR(status.st_mode))
            found[name] = "directory";
        else
            found[name] = "other";
    }
    return found;
}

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
    const fs::path copyIn = rescue.currentDirectoryGone ? home.path() : directory->path();
    // Someone else's file beside it, which a link may lead to.
    safety::makeDirectory(copyIn / "elsewhere");
    safety::writeOwned(copyIn / "elsewhere/victim.txt", "someone else's text\n", 0644);
    if (rescue.plant)
        rescue.plant(copyIn);
    std::map<std::string, std::string> expected = snapshot(copyIn);
    SessionOptions options;
    options.workDirectory = directory->path().string();
    options.environment = {"HOME=" + home.path().string()};
    if (rescue.withoutUnnamedFiles || rescue.withoutProc) {
        if (!faultInjectionWorks())
            GTEST_SKIP() << "the fault injection library cannot be loaded into " << PtySession::binary();
        options.environment = faultEnvironment(
            {"HOME=" + home.path().string(), rescue.withoutUnnamedFiles ? "FAULT_FAIL=tmpfile" : "FAULT_FAIL=proc"});
    }
    PtySession session(options);
    session.send(rescue.input);
    session.pressKeys(rescue.keys);
    ASSERT_TRUE(session.waitForOutput(rescue.waitFor, rescue.count)) << session.output();
    const std::string reported =
        rescue.currentDirectoryGone ? (copyIn / rescue.rescueName).string() : rescue.rescueName;
    if (rescue.currentDirectoryGone)
        directory.reset();  // the program's current directory is gone
    if (rescue.cause == closedTerminal)
        session.hangUp();
    else
        session.sendSignal(rescue.cause);
    expectEnded(rescue, session, session.waitForExit(), reported);
    // A new file of one name, mode 0600, and nothing else touched.
    expected[rescue.rescueName] = "file " + std::to_string(0600) + " with 1 name(s): " + rescue.kept;
    EXPECT_EQ(snapshot(copyIn), expected);
}

INSTANTIATE_TEST_SUITE_P(Rescue, Rescue, ::testing::ValuesIn(rescueCases), caseName);

// Every signal that ends a process but SIGKILL keeps the lines as a hang-up
// does, wherever the program waits: the requests to end (Ctrl-C, Ctrl-\,
// SIGUSR1, …) through the dialogue's own ending, the crash signals, sent
// here by another program, from their handler.
struct EndingSignalCase {
    const char* name;
    int signalNumber;
};

struct WaitCase {
    const char* name;
    std::string input;  // standard input, sent at once
    std::string keys;
    std::string_view waitFor;
    int count;
    std::string kept;
};

const WaitCase waitCases[] = {
    {"AtTheMenu", twoLines, "A ", choicePrompt, 2, "first line\n  second\n"},
    {"AtPressAnyKey", twoLines, "A", dialogue::keyPrompt, 1, "first line\n  second\n"},
    {"ForALine", twoLines + "third\n", "A A", "[3]:", 1, "first line\n  second\nthird\n"},
    {"ForANumber", twoLines, "A D", "From line #: ", 1, "first line\n  second\n"},
    {"ForAFileName", twoLines, "A S", dialogue::savePrompt, 1, "first line\n  second\n"},
};

class RescueBySignal : public ::testing::TestWithParam<std::tuple<EndingSignalCase, WaitCase>> {};

TEST_P(RescueBySignal, KeepsTheLinesPutsTheTerminalBackAndEndsByTheSignal)
{
    const auto& [ending, wait] = GetParam();
    const TempDirectory directory;
    const TempDirectory home;
    const std::map<std::string, std::string> before = snapshot(directory.path());
    PtySession session(
        SessionOptions{.workDirectory = directory.path().string(), .environment = {"HOME=" + home.path().string()}});
    session.send(wait.input);
    session.pressKeys(wait.keys);
    ASSERT_TRUE(session.waitForOutput(wait.waitFor, wait.count)) << session.output();
    session.sendSignal(ending.signalNumber);
    const int status = session.waitForExit();
    EXPECT_TRUE(killedBy(status, ending.signalNumber)) << "wait status " << status;
    EXPECT_EQ(session.errors(), "interpreter-interface: lines saved to " + hup + "\n");
    EXPECT_TRUE(sameSettings(session.terminalSettings(), session.initialSettings()));
    std::map<std::string, std::string> expected = before;
    expected[hup] = "file " + std::to_string(0600) + " with 1 name(s): " + wait.kept;
    EXPECT_EQ(snapshot(directory.path()), expected);
    EXPECT_EQ(namesIn(home.path()), std::vector<std::string>{});
}

std::string signalAndWaitName(const ::testing::TestParamInfo<std::tuple<EndingSignalCase, WaitCase>>& info)
{
    return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(
    Rescue, RescueBySignal,
    ::testing::Combine(::testing::Values(EndingSignalCase{"Interrupt", SIGINT}, EndingSignalCase{"Quit", SIGQUIT},
                                         EndingSignalCase{"User1", SIGUSR1}, EndingSignalCase{"Alarm", SIGALRM},
                                         EndingSignalCase{"Power", SIGPWR}, EndingSignalCase{"RealTime", SIGRTMIN + 1},
                                         EndingSignalCase{"Segmentation", SIGSEGV}, EndingSignalCase{"Abort", SIGABRT},
                                         EndingSignalCase{"BusError", SIGBUS},
                                         EndingSignalCase{"FloatingPoint", SIGFPE},
                                         EndingSignalCase{"IllegalInstruction", SIGILL},
                                         EndingSignalCase{"Trap", SIGTRAP}, EndingSignalCase{"BadCall", SIGSYS}),
                       ::testing::ValuesIn(waitCases)),
    signalAndWaitName);

// The program's own crash, in the middle of a save's write to its
// temporary file (the fault library makes the write crash once): the
// handler removes that file, keeps the lines and ends the program by the
// signal; the file saved over keeps its old text.
struct CrashCase {
    const char* name;
    const char* fault;  // FAULT_CRASH
    int signalNumber;
};

class RescueAfterCrash : public ::testing::TestWithParam<CrashCase> {};

TEST_P(RescueAfterCrash, DuringASaveKeepsTheLinesAndLeavesNothingElse)
{
    if (!faultInjectionWorks())
        GTEST_SKIP() << "the fault injection library cannot be loaded into " << PtySession::binary();
    const TempDirectory directory;
    const TempDirectory home;
    safety::writeOwned(directory / "prog.txt", "old text\n", 0644);
    const std::map<std::string, std::string> before = snapshot(directory.path());
    // Without unnamed files, the save's temporary file has a name from the start.
    PtySession session(SessionOptions{
        .workDirectory = directory.path().string(),
        .environment = faultEnvironment({"HOME=" + home.path().string(), "FAULT_FAIL=tmpfile", "FAULT_WRITE_LIMIT=10",
                                         std::string("FAULT_CRASH=") + GetParam().fault})});
    session.send(twoLines + "prog.txt\n");
    session.pressKeys("A S");
    const int status = session.waitForExit();
    EXPECT_TRUE(killedBy(status, GetParam().signalNumber)) << "wait status " << status;
    EXPECT_EQ(session.errors(), "interpreter-interface: lines saved to " + hup + "\n");
    EXPECT_TRUE(sameSettings(session.terminalSettings(), session.initialSettings()));
    std::map<std::string, std::string> expected = before;
    expected[hup] = "file " + std::to_string(0600) + " with 1 name(s): first line\n  second\n";
    EXPECT_EQ(snapshot(directory.path()), expected);
}

INSTANTIATE_TEST_SUITE_P(Rescue, RescueAfterCrash,
                         ::testing::Values(CrashCase{"Segmentation", "segv", SIGSEGV},
                                           CrashCase{"Abort", "abort", SIGABRT}),
                         caseName);

// Killed while the copy is written, without /proc: no file has the copy's
// name, which only a complete copy takes; what is left is the partial copy
// under a hidden name.
TEST(RescueKilled, WhileWritingLeavesNoFileUnderTheName)
{
    if (!faultInjectionWorks())
        GTEST_SKIP() << "the fault injection library cannot be loaded into " << PtySession::binary();
    const TempDirectory directory;
    const TempDirectory home;
    const std::string stalled = (directory / "stalled").string();
    PtySession session(
        SessionOptions{.workDirectory = directory.path().string(),
                       .environment = faultEnvironment({"HOME=" + home.path().string(), "FAULT_FAIL=proc",
                                                        "FAULT_WRITE_LIMIT=100", "FAULT_STALL_MARK=" + stalled})});
    session.send(std::string(300, 'x') + "\n.\n");
    session.pressKeys("A ");
    ASSERT_TRUE(session.waitForOutput(choicePrompt, 2));
    session.sendSignal(SIGHUP);
    const auto deadline = PtySession::Clock::now() + std::chrono::seconds(10);
    while (::access(stalled.c_str(), F_OK) != 0 && PtySession::Clock::now() < deadline)
        session.waitForOutput("never said", 1, std::chrono::milliseconds(5));
    ASSERT_EQ(::access(stalled.c_str(), F_OK), 0) << "the copy was never written";
    session.sendSignal(SIGKILL);
    EXPECT_TRUE(killedBy(session.waitForExit(), SIGKILL));
    EXPECT_EQ(namesIn(directory.path()).size(), 2U) << "the partial copy is not there";
    for (const fs::path& place : {directory.path(), home.path()}) {
        for (const std::string& name : namesIn(place)) {
            if (name != "stalled") {
                EXPECT_EQ(name.rfind('.', 0), 0U) << place / name << " looks like a complete copy";
            }
        }
    }
}

}  // namespace
