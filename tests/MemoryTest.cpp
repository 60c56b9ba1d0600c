// Commands that run out of memory, under a limit on the program's address
// space as `ulimit -v` sets it: the command is refused in its own way, the
// program lines stay as they were, and the program goes on. A load that
// would never end still ends when the program is told to.

#include "Dialogue.h"
#include "FileSafety.h"
#include "Scripted.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <string>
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

}  // namespace
