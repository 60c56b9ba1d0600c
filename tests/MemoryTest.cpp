// Commands that run out of memory, under a limit on the program's address
// space as `ulimit -v` sets it: the command is refused in its own way, the
// program lines stay as they were, and the program goes on. A load that
// would never end still ends when the program is told to.

// Linux only: the limit is set on the running program with prlimit and its
// address space read from /proc/PID; elsewhere this file is one skipped test.

#ifdef __linux__

#include "Dialogue.h"
#include "FileSafety.h"
#include "Scripted.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <sys/ioctl.h>
#include <vector>

using namespace safety;
using namespace dialogue;
using namespace testsupport;

namespace {

using testsupport::PrintTo;

// More memory than the program may take on top of what it takes at its
// start.
constexpr std::size_t memoryLeft = std::size_t{64} << 20;

// A line of a hundred megabytes.
std::string tooLong() { return std::string(std::size_t{100} << 20, 'x'); }

Prepare limitedTo(std::size_t extra)
{
    return [extra](PtySession& session) { return limitMemoryOnceStarted(session, extra); };
}

struct LoadCase {
    const char* name;
    std::function<std::string(const TempDirectory&)> prepare;  // the name to load
    Lines echoed;                                              // read before memory ran out
};

class MemoryLoad : public ::testing::TestWithParam<LoadCase> {};

// A file that does not fit: "Cannot read this file!", the lines held
// before, and the program goes on to take more.
TEST_P(MemoryLoad, ThatDoesNotFitCannotBeRead)
{
    if (!addressSpaceIsTheProgramsOwn())
        GTEST_SKIP() << "a sanitizer takes the address space that a limit would restrict";
    const TempDirectory box;
    const std::string name = GetParam().prepare(box);
    Script script;
    script.append({"10 kept", "20 lines"})
        .loadFails(name, cannotRead, GetParam().echoed)
        .display()
        .append({"30 more"})
        .display();
    expectSession(script, SessionOptions{.workDirectory = box.path().string()}, limitedTo(memoryLeft));
}

INSTANTIATE_TEST_SUITE_P(
    Memory, MemoryLoad,
    ::testing::Values(LoadCase{"OneLineOfAHundredMegabytes",
                               [](const TempDirectory& box) {
                                   writeFile(box / "long.txt", "10 first\n" + tooLong() + "\n");
                                   return std::string("long.txt");
                               },
                               {"10 first"}},
                      LoadCase{"DeviceWithoutEnd", [](const TempDirectory&) { return std::string("/dev/zero"); }, {}}),
    caseName);

// A typed line that does not fit is not added, for A, I and R alike; the
// lines typed after it are.
TEST(MemoryTyped, LineThatDoesNotFitIsNotAdded)
{
    if (!addressSpaceIsTheProgramsOwn())
        GTEST_SKIP() << "a sanitizer takes the address space that a limit would restrict";
    const std::string line = tooLong();
    Script script;
    script.appendTyped("10 before\n" + line + "\n20 after\n.\n", {"10 before", "20 after"})
        .insertTyped(0, line + "\n5 inserted\n.\n", {"5 inserted"})
        .replaceTyped(2, line + "\n20 replaced\n", "20 replaced")
        .display();
    expectSession(script, SessionOptions{}, limitedTo(memoryLeft));
}

// ------------------------------------------------ lines typed at the terminal

// The peak resident size of a process so far (VmHWM), in bytes.
std::size_t peakResidentSize(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stoul(line.substr(6)) * 1024;
    return 0;
}

// A line pasted at A on the terminal, standard input the terminal, with
// the program's memory limited to what it takes at its start and extra;
// Enter, then ".". The whole session's output; the peak resident size of
// the program once it has taken all that was pasted, before Enter, goes to
// peakWhileEdited where given.
SessionResult pasteAtTheTerminal(const std::string& pasted, std::size_t extra, std::size_t* peakWhileEdited = nullptr)
{
    PtySession session(SessionOptions{.terminal = TerminalSetup::linesTyped, .environment = {"TERM=xterm"}});
    EXPECT_TRUE(limitMemoryOnceStarted(session, extra));
    session.pressKey('A');
    EXPECT_TRUE(session.waitForOutput("[0]:"));
    // The line editor's settings, before anything is typed.
    for (int tries = 0; tries < 2000 && (session.terminalSettings().c_lflag & ICANON) != 0; ++tries)
        session.waitForOutput("\x01", 1, std::chrono::milliseconds(5));
    session.paste(pasted, std::chrono::seconds(120));
    if (peakWhileEdited != nullptr) {
        // Everything pasted is taken: the terminal holds nothing more to
        // read, and the program waits for more.
        int waiting = 0;
        for (int tries = 0; tries < 12000 && waiting < 3; ++tries) {
            int held = 0;
            const bool idle = ::ioctl(session.terminal(), FIONREAD, &held) == 0 && held == 0;
            waiting = idle ? waiting + 1 : 0;
            session.waitForOutput("\x01", 1, std::chrono::milliseconds(5));
        }
        *peakWhileEdited = peakResidentSize(session.pid());
    }
    session.type("\r");
    EXPECT_TRUE(session.waitForOutput("]:", 2, std::chrono::seconds(60)));
    session.type(".\r");
    session.pressKeys(" Q");
    return finish(session, std::chrono::seconds(60));
}

// A line of 20 MB pasted under a limit of 256 MiB is kept whole; while it is
// edited the program takes at most twice its length and 16 MiB more.
TEST(MemoryTyped, ALongPastedLineIsKeptWithinTwiceItsLength)
{
    if (!addressSpaceIsTheProgramsOwn())
        GTEST_SKIP() << "a sanitizer takes the address space that a limit would restrict";
    const std::string line(std::size_t{20} << 20, 'p');
    std::size_t peak = 0;
    const SessionResult result = pasteAtTheTerminal(cat("\x1b[200~", line, "\x1b[201~"), std::size_t{256} << 20, &peak);
    EXPECT_TRUE(result.output == cat(append({}, {line}), quit())) << result.output.size() << " bytes of output";
    EXPECT_GT(peak, line.size());
    EXPECT_LE(peak, 2 * line.size() + (std::size_t{16} << 20));
}

// A pasted line that does not fit is refused as a typed line is anywhere:
// not added, and the program goes on with the next one.
TEST(MemoryTyped, APastedLineThatDoesNotFitIsRefused)
{
    if (!addressSpaceIsTheProgramsOwn())
        GTEST_SKIP() << "a sanitizer takes the address space that a limit would restrict";
    const std::string line(std::size_t{24} << 20, 'p');
    const SessionResult result = pasteAtTheTerminal(cat("\x1b[200~", line, "\rafter\x1b[201~"), std::size_t{16} << 20);
    EXPECT_EQ(result.output.size() < (std::size_t{1} << 20) ? result.output : std::string("(too long)"),
              cat(append({}, {"after"}), quit()));
}

// Reading /dev/zero would go on until memory runs out; a termination
// request or a hang-up ends it before, and the lines held are kept.
TEST(MemoryLoadSignal, EndsTheLoadOfADeviceWithoutEnd)
{
    if (!addressSpaceIsTheProgramsOwn())
        GTEST_SKIP() << "a sanitizer takes the address space that a limit would restrict";
    for (const int signalNumber : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signalNumber == SIGTERM ? "SIGTERM" : "SIGHUP");
        const TempDirectory box;
        PtySession session(SessionOptions{.workDirectory = box.path().string()});
        // Enough that the load runs for a while, not so much that the
        // machine would be short of memory for it.
        ASSERT_TRUE(limitMemoryOnceStarted(session, std::size_t{1} << 30));
        const std::size_t atStart = addressSpaceOf(session.pid());
        session.send("10 kept\n.\n/dev/zero\n");
        session.pressKeys("A ");
        session.pressKey('L');
        // The signal comes once the load has taken some memory.
        while (addressSpaceOf(session.pid()) < atStart + (std::size_t{64} << 20) &&
               !session.waitForOutput("Cannot read this file!", 1, std::chrono::milliseconds(2))) {
        }
        session.sendSignal(signalNumber);
        EXPECT_TRUE(killedBy(session.waitForExit(), signalNumber));
        EXPECT_EQ(session.errors(), "interpreter-interface: lines saved to interpreter-interface.hup\n");
        EXPECT_EQ(readFile(box / "interpreter-interface.hup"), "10 kept\n");
    }
}

// With the memory used up by lines appended until the next ones were
// refused, a hang-up or a termination request still keeps every line held:
// the copy takes no memory that the program does not already hold.
TEST(MemoryRescue, KeepsAllLinesOnceMemoryIsUsedUp)
{
    if (!addressSpaceIsTheProgramsOwn())
        GTEST_SKIP() << "a sanitizer takes the address space that a limit would restrict";
    // Lines of 200,000 bytes, more of them than fit in what is left.
    std::vector<std::string> typed;
    std::string input;
    for (int i = 0; i < 200; ++i) {
        typed.push_back(std::to_string(i) + " " + std::string(200000, static_cast<char>('a' + i % 26)));
        input += typed.back() + "\n";
    }
    input += ".\n";
    for (const int signalNumber : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signalNumber == SIGTERM ? "SIGTERM" : "SIGHUP");
        const TempDirectory box;
        PtySession session(SessionOptions{.workDirectory = box.path().string()});
        ASSERT_TRUE(limitMemoryOnceStarted(session, std::size_t{24} << 20));
        session.pressKey('A');
        for (std::string_view rest = input; !rest.empty();)
            rest.remove_prefix(session.sendSome(rest, std::chrono::milliseconds(100)));
        session.pressKey(' ');
        ASSERT_TRUE(session.waitForOutput("Your choice is: ", 2, std::chrono::seconds(60)));
        const std::string& output = session.output();
        const std::size_t total = output.rfind("Total number of lines:");
        ASSERT_NE(total, std::string::npos);
        const std::size_t held = std::stoul(output.substr(total + std::string_view("Total number of lines:").size()));
        ASSERT_GT(held, 0U);
        ASSERT_LT(held, typed.size()) << "every line fitted: the limit did not bind";
        session.sendSignal(signalNumber);
        EXPECT_TRUE(killedBy(session.waitForExit(), signalNumber));
        EXPECT_EQ(session.errors(), "interpreter-interface: lines saved to interpreter-interface.hup\n");
        std::string kept;
        for (std::size_t i = 0; i < held; ++i)
            kept += typed[i] + "\n";
        // Megabytes: compared without printing them.
        const std::optional<std::string> copy = readFile(box / "interpreter-interface.hup");
        ASSERT_TRUE(copy.has_value()) << "no copy was made";
        EXPECT_TRUE(*copy == kept) << "the copy holds " << copy->size() << " bytes, the " << held << " lines "
                                   << kept.size();
    }
}

}  // namespace

#else

#include <gtest/gtest.h>

TEST(Memory, NeedsLinux)
{
    GTEST_SKIP()
        << "the limits on the running program are set with prlimit and read from /proc/PID, which Linux alone has";
}

#endif  // __linux__
