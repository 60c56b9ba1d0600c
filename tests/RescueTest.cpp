// Lines held when the terminal is closed under the program or it is told to
// end are kept in interpreter-interface.hup before it ends by the signal.

#include "Dialogue.h"
#include "Scripted.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <ostream>
#include <sstream>

using namespace dialogue;

namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

fs::path makeDirectory()
{
    char pattern[] = "/tmp/interpreter-rescue-XXXXXX";
    if (::mkdtemp(pattern) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    return pattern;
}

struct RescueCase {
    const char* name;
    int signalNumber;
    bool midAppend;  // else at the menu
};

// Test names and failure reports show the case by its name.
void PrintTo(const RescueCase& value, std::ostream* stream) { *stream << value.name; }

class Rescue : public ::testing::TestWithParam<RescueCase> {
protected:
    void TearDown() override { fs::remove_all(directory); }
    fs::path directory = makeDirectory();
};

TEST_P(Rescue, KeepsExactlyTheLinesAndEndsByTheSignal)
{
    const RescueCase& rescue = GetParam();
    PtySession session(SessionOptions{.workDirectory = directory.string()});
    session.send("first line\n  second\n.\n");
    session.pressKeys("A ");
    if (rescue.midAppend) {
        session.pressKey('A');
        session.send("third\n");
        ASSERT_TRUE(session.waitForOutput("[3]:"));
    } else {
        ASSERT_TRUE(session.waitForOutput("Your choice is: ", 2));
    }
    session.sendSignal(rescue.signalNumber);
    EXPECT_TRUE(killedBy(session.waitForExit(), rescue.signalNumber));
    EXPECT_TRUE(sameSettings(session.terminalSettings(), session.initialSettings()));
    const std::string expected = rescue.midAppend ? "first line\n  second\nthird\n" : "first line\n  second\n";
    EXPECT_EQ(readFile(directory / "interpreter-interface.hup"), expected);
    EXPECT_EQ(session.errors(), "interpreter-interface: lines saved to interpreter-interface.hup\n");
}

INSTANTIATE_TEST_SUITE_P(Rescue, Rescue,
                         ::testing::Values(RescueCase{"HangUpAtTheMenu", SIGHUP, false},
                                           RescueCase{"TerminateAtTheMenu", SIGTERM, false},
                                           RescueCase{"HangUpWhileAppending", SIGHUP, true},
                                           RescueCase{"TerminateWhileAppending", SIGTERM, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Lines typed for an insertion that was cut short go in like the others.
TEST(RescueInsert, KeepsTheLinesOfAnUnfinishedInsertion)
{
    const fs::path directory = makeDirectory();
    PtySession session(SessionOptions{.workDirectory = directory.string()});
    session.send("a\nb\n.\n0\nnew\n");
    session.pressKeys("A I");
    ASSERT_TRUE(session.waitForOutput("[1]:", 2));
    session.sendSignal(SIGTERM);
    EXPECT_TRUE(killedBy(session.waitForExit(), SIGTERM));
    EXPECT_EQ(readFile(directory / "interpreter-interface.hup"), "new\na\nb\n");
    fs::remove_all(directory);
}

// The terminal itself going away is a hang-up like the signal.
TEST(RescueHangUp, ClosedTerminalKeepsTheLines)
{
    const fs::path directory = makeDirectory();
    PtySession session(SessionOptions{.workDirectory = directory.string()});
    session.send("kept\n.\n");
    session.pressKeys("A ");
    ASSERT_TRUE(session.waitForOutput("Your choice is: ", 2));
    session.hangUp();
    session.waitForExit();
    EXPECT_EQ(readFile(directory / "interpreter-interface.hup"), "kept\n");
    fs::remove_all(directory);
}

// Where the current directory takes no file, the copy goes to $HOME.
TEST(RescueHome, FallsBackToTheHomeDirectory)
{
    const fs::path directory = makeDirectory();
    const fs::path home = makeDirectory();
    const std::string homeEntry = "HOME=" + home.string();
    PtySession session(SessionOptions{.workDirectory = directory.string(), .environment = {homeEntry}});
    session.send("kept\n.\n");
    session.pressKeys("A ");
    ASSERT_TRUE(session.waitForOutput("Your choice is: ", 2));
    fs::remove_all(directory);  // the program's current directory is gone
    session.sendSignal(SIGHUP);
    EXPECT_TRUE(killedBy(session.waitForExit(), SIGHUP));
    EXPECT_EQ(readFile(home / "interpreter-interface.hup"), "kept\n");
    EXPECT_EQ(session.errors(),
              "interpreter-interface: lines saved to " + (home / "interpreter-interface.hup").string() + "\n");
    fs::remove_all(home);
}

}  // namespace
