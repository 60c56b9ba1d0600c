// Saving and the rescue copy under faults and attack: links that other users
// planted, files written in place, a copy over the file that fails, FIFOs
// without a partner or stalled, kills in the middle of a save, two saves at
// once, a rescue over the file size limit and users without rights.
// Whatever happens, the file that was there keeps its old text or takes the
// new text, complete, and the program never hangs. (Saves that fail
// part-way are the table FileSaveFailure in ProgramFilesTest.cpp; what
// already has the rescue file's name, rows of the table Rescue.)

#include "FileSafety.h"
#include "Dialogue.h"
#include "Scripted.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace safety;
using namespace dialogue;
using namespace testsupport;

namespace {

using testsupport::PrintTo;

bool kernelProtectsSymlinks()
{
    std::ifstream setting("/proc/sys/fs/protected_symlinks");
    int value = 0;
    setting >> value;
    return value == 1;
}

// Waits until check holds; false when it did not within ten seconds.
bool eventually(const std::function<bool()>& check, PtySession& session)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!check()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        session.waitForOutput("\x01 never written", 1, std::chrono::milliseconds(5));
    }
    return true;
}

int bytesIn(int fifo)
{
    int count = 0;
    return ::ioctl(fifo, FIONREAD, &count) == 0 ? count : -1;
}

// Lines of about a megabyte and more in all, so that a save takes a while.
Lines largeProgram(char letter, std::size_t lineCount = 4, std::size_t lineLength = std::size_t{256} * 1024)
{
    Lines lines;
    for (std::size_t i = 0; i < lineCount; ++i)
        lines.push_back(std::to_string(i) + " " + std::string(lineLength, letter));
    return lines;
}

// ------------------------------------------------ links planted by others

struct PlantedLinkCase {
    const char* name;
    std::optional<uid_t> saver;  // empty: root
    uid_t victim;                // owner of the file the link leads to
};

class PlantedLink : public ::testing::TestWithParam<PlantedLinkCase> {};

// In a sticky directory that everyone may write to, user A plants a link to
// a file in a directory of its own that A may not enter. The kernel follows
// such a link for no one but A (fs.protected_symlinks), and neither does a
// save: the file it leads to keeps its text, inode, mode and owner.
TEST_P(PlantedLink, InAStickyDirectoryIsNotFollowed)
{
    const PlantedLinkCase& param = GetParam();
    if (!runningAsRoot())
        GTEST_SKIP() << "only root can act as the users who plant and follow the link";
    if (!kernelProtectsSymlinks())
        GTEST_SKIP() << "fs.protected_symlinks is not 1 here: the kernel itself follows links others planted";
    std::string why;
    if (param.saver && !canRunAs(*param.saver, why))
        GTEST_SKIP() << why;
    const TempDirectory box;
    makeDirectory(box / "private", 0700, param.victim);
    writeOwned(box / "private/prog.txt", "the victim's own text\n", 0600, param.victim);
    makeDirectory(box / "shared", 01777);
    ASSERT_EQ(::symlink((box / "private/prog.txt").string().c_str(), (box / "shared/prog.txt").string().c_str()), 0);
    ASSERT_EQ(::lchown((box / "shared/prog.txt").string().c_str(), userA, userA), 0);
    const struct stat before = statusOf(box / "private/prog.txt");

    Script script;
    script.append({"the saver's", "lines"}).saveFails("prog.txt", cannotOpen).display();
    expectSession(script, SessionOptions{.workDirectory = (box / "shared").string(), .runAsUser = param.saver});

    const struct stat after = statusOf(box / "private/prog.txt");
    EXPECT_EQ(readFile(box / "private/prog.txt").value_or(""), "the victim's own text\n");
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(modeOf(after), 0600U);
    EXPECT_EQ(after.st_uid, param.victim);
    EXPECT_TRUE(S_ISLNK(statusOf(box / "shared/prog.txt").st_mode));
    EXPECT_EQ(namesIn(box / "shared"), std::vector<std::string>{"prog.txt"});
}

INSTANTIATE_TEST_SUITE_P(FileSafety, PlantedLink,
                         ::testing::Values(PlantedLinkCase{"UserSavesThroughALinkToItsOwnFile", userB, userB},
                                           PlantedLinkCase{"RootSavesThroughALinkToARootOnlyFile", {}, 0}),
                         caseName);

// ------------------------------------------------------ the rescue file

// (What already has the rescue file's name: rows of the table Rescue in
// RescueTest.cpp.)

// ------------------------------------------------- writing in place

struct InPlaceCase {
    const char* name;
    // Makes the file in the directory work, with what makes a save write
    // it in place; gives the user who saves.
    std::function<std::optional<uid_t>(const TempDirectory&)> prepare;
    std::string answer;  // the name typed, in work
    std::string file;    // the file that takes the new text, in work
};

const std::string longOldText =
    "10 this old program is longer than the one that replaces it\n20 so that any tail it leaves shows\n"
    "30 and one more line of it\n";

std::vector<InPlaceCase> inPlaceCases()
{
    return {
        {"FileWithASecondName",
         [](const TempDirectory& box) -> std::optional<uid_t> {
             makeDirectory(box / "work");
             writeOwned(box / "work/prog.txt", longOldText, 0640);
             if (::link((box / "work/prog.txt").string().c_str(), (box / "work/other.txt").string().c_str()) != 0)
                 throw std::runtime_error("link failed");
             return {};
         },
         "prog.txt", "prog.txt"},
        {"ThroughASymbolicLink",
         [](const TempDirectory& box) -> std::optional<uid_t> {
             makeDirectory(box / "work");
             writeOwned(box / "work/real.txt", longOldText, 0640);
             if (::symlink("real.txt", (box / "work/link.txt").string().c_str()) != 0)
                 throw std::runtime_error("symlink failed");
             return {};
         },
         "link.txt", "real.txt"},
        // The temporary file goes to $TMPDIR instead.
        {"DirectoryThatTakesNoNewFile",
         [](const TempDirectory& box) -> std::optional<uid_t> {
             makeDirectory(box / "work", 0755, userA);
             writeOwned(box / "work/prog.txt", longOldText, 0644, userA);
             ::chmod((box / "work").string().c_str(), 0555);
             return userA;
         },
         "prog.txt", "prog.txt"},
        // Only its owner may replace it there; everyone may write it.
        {"OtherUsersFileInAStickyDirectory",
         [](const TempDirectory& box) -> std::optional<uid_t> {
             makeDirectory(box / "work", 01777);
             writeOwned(box / "work/prog.txt", longOldText, 0666, userA);
             return userB;
         },
         "prog.txt", "prog.txt"},
    };
}

class InPlace : public ::testing::TestWithParam<InPlaceCase> {};

// The file itself takes the new text, exactly: no tail of the longer old
// text stays, its inode, mode and owner stay, and no temporary file is left
// beside it or in $TMPDIR.
TEST_P(InPlace, TheFileTakesExactlyTheNewText)
{
    const TempDirectory box;
    makeDirectory(box / "tmp", 01777);
    const std::optional<uid_t> saver = GetParam().prepare(box);
    std::string why;
    if (saver && !canRunAs(*saver, why))
        GTEST_SKIP() << why;
    const std::string file = "work/" + GetParam().file;
    const struct stat before = statusOf(box / file);
    const std::vector<std::string> entries = namesIn(box / "work");

    const Lines lines = {"10 new", "20 end"};
    Script script;
    script.append(lines).save(GetParam().answer).display();
    expectSession(script, SessionOptions{.workDirectory = (box / "work").string(),
                                         .environment = {"TMPDIR=" + (box / "tmp").string()},
                                         .runAsUser = saver});

    const struct stat after = statusOf(box / file);
    EXPECT_EQ(readFile(box / file).value_or(""), typed(lines));
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(modeOf(after), modeOf(before));
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_nlink, before.st_nlink);
    EXPECT_EQ(namesIn(box / "work"), entries);
    EXPECT_EQ(namesIn(box / "tmp"), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(FileSafety, InPlace, ::testing::ValuesIn(inPlaceCases()), caseName);

// ------------------------------------------ saves that fail part-way

// (A disk that fills, a file size limit and failing system calls, over a
// file, over a file with a second name and for a new file: the table
// FileSaveFailure in ProgramFilesTest.cpp.)

// prog.txt with a second name, other.txt, so that a save writes it in place,
// in box/work; the fault injection library must take effect.
class FileSafetyCopy : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!faultInjectionWorks())
            GTEST_SKIP() << "the fault injection library cannot be loaded into " << PtySession::binary();
        makeDirectory(box / "work");
        writeOwned(box / "work/prog.txt", "10 old\n", 0640);
        ASSERT_EQ(::link((box / "work/prog.txt").string().c_str(), (box / "work/other.txt").string().c_str()), 0);
    }

    const TempDirectory box;
};

// Where the copy over the file fails once the new text is complete beside
// it, the file may be torn, but the new text is not lost: the temporary file
// stays, and standard error names it.
TEST_F(FileSafetyCopy, ThatFailsKeepsTheNewTextAndNamesIt)
{
    const Lines lines = largeProgram('n', 2, 1 << 20);
    // The temporary file takes the whole text; the copy only a little.
    const std::size_t allowed = typed(lines).size() + 4096;
    Script script;
    script.append(lines).saveFails("prog.txt", cannotWrite).quit();
    const SessionResult result =
        runSession(script.keys, script.input,
                   SessionOptions{.workDirectory = (box / "work").string(),
                                  .environment = faultEnvironment({"FAULT_WRITE_LIMIT=" + std::to_string(allowed)})});
    EXPECT_TRUE(exitedWith(result.status, 0)) << "wait status " << result.status;
    expectSameText(result.output, script.expected);
    EXPECT_TRUE(result.terminalRestored) << "the terminal settings were not put back";
    const std::string before = "interpreter-interface: prog.txt could not be written over; its new text is kept in ";
    ASSERT_EQ(result.errors.rfind(before, 0), 0U) << result.errors;
    const std::string kept = result.errors.substr(before.size(), result.errors.size() - before.size() - 1);
    ASSERT_EQ(result.errors.back(), '\n');
    // A hidden name beside the file: its own name, a dot and eight letters
    // or digits.
    ASSERT_EQ(kept.size(), std::string(".prog.txt.").size() + 8) << kept;
    ASSERT_EQ(kept.rfind(".prog.txt.", 0), 0U) << kept;
    EXPECT_EQ(namesIn(box / "work"), (std::vector<std::string>{kept, "other.txt", "prog.txt"}));
    EXPECT_TRUE(readFile(box / ("work/" + kept)).value_or("") == typed(lines))
        << "the kept file does not hold the new text";
}

// Interrupted while the new text goes over the file: the file may be torn,
// so the complete copy beside it must stay, whatever the interrupt's
// handler removes.
TEST_F(FileSafetyCopy, InterruptedKeepsTheNewTextBeside)
{
    // Small enough for the input pipe: it is sent before the keys.
    const Lines lines = largeProgram('n', 2, std::size_t{16} * 1024);
    // The temporary file takes the whole text, the copy over the file a
    // part of it; then the copy stalls until the interrupt.
    const std::size_t allowed = typed(lines).size() + 4096;
    const std::string stalled = (box / "stalled").string();
    PtySession session(SessionOptions{.workDirectory = (box / "work").string(),
                                      .environment = faultEnvironment({"FAULT_WRITE_LIMIT=" + std::to_string(allowed),
                                                                       "FAULT_STALL_MARK=" + stalled})});
    session.send(entry(lines) + "prog.txt\n");
    session.pressKeys("A S");
    const auto deadline = PtySession::Clock::now() + std::chrono::seconds(10);
    while (::access(stalled.c_str(), F_OK) != 0 && PtySession::Clock::now() < deadline)
        session.waitForOutput("never said", 1, std::chrono::milliseconds(5));
    ASSERT_EQ(::access(stalled.c_str(), F_OK), 0) << "the copy over the file never began";
    session.sendSignal(SIGINT);
    EXPECT_TRUE(killedBy(session.waitForExit(), SIGINT));
    EXPECT_TRUE(sameSettings(session.terminalSettings(), session.initialSettings()));
    std::vector<std::string> names = namesIn(box / "work");
    ASSERT_EQ(names.size(), 3U) << "the complete copy beside the file is gone";
    const std::string kept = names.front();
    ASSERT_EQ(kept.rfind(".prog.txt.", 0), 0U) << kept;
    EXPECT_TRUE(readFile(box / ("work/" + kept)).value_or("") == typed(lines))
        << "the kept file does not hold the new text";
}

// ------------------------------------------------- kills during a save

struct KillCase {
    const char* name;
    bool secondName;  // the file is written in place
    int signalNumber;
    bool unnamedFiles;  // else the system is made to have none
    int trials;
};

class KilledSave : public ::testing::TestWithParam<KillCase> {};

// A save killed at a random moment, trial after trial: the file then holds
// the old or the new text, complete, and no partial temporary file is left;
// an interrupt, which the program handles, leaves none at all. Two moments
// leave the one temporary file beside the file, holding the complete new
// text: a file written in place caught while it is copied over (the file may
// then be torn), and SIGKILL in the instant between naming the unnamed
// temporary file and renaming it over the file (the file then holds the old
// text), for the system can put no unnamed file in the place of a name.
TEST_P(KilledSave, LeavesTheOldOrTheNewTextAndNoTemporaryFile)
{
    const KillCase& param = GetParam();
    if (!param.unnamedFiles && !faultInjectionWorks())
        GTEST_SKIP() << "the fault injection library cannot be loaded into " << PtySession::binary();
    const TempDirectory box;
    makeDirectory(box / "work");
    const std::string oldText = typed(largeProgram('o'));
    const Lines lines = largeProgram('n');
    const std::string newText = typed(lines);
    std::string input;
    for (const std::string& line : lines)
        input += line + "\n";
    input += ".\nprog.txt\n";
    SessionOptions options{.workDirectory = (box / "work").string()};
    if (!param.unnamedFiles)
        options.environment = faultEnvironment({"FAULT_FAIL=tmpfile"});
    const std::vector<std::string> names =
        param.secondName ? std::vector<std::string>{"other.txt", "prog.txt"} : std::vector<std::string>{"prog.txt"};

    const auto prepare = [&] {
        for (const std::string& name : namesIn(box / "work"))
            ::unlink((box / ("work/" + name)).string().c_str());
        writeOwned(box / "work/prog.txt", oldText);
        if (param.secondName)
            ::link((box / "work/prog.txt").string().c_str(), (box / "work/other.txt").string().c_str());
    };
    // One session through to the end: how long a save takes here.
    const auto saveUntil = [&](const std::function<void(PtySession&)>& afterKey) {
        PtySession session(options);
        std::thread writer([&session, &input] {
            try {
                session.send(input);
            } catch (const std::exception&) {
            }
        });
        session.pressKeys("A ");
        session.pressKey('S');
        afterKey(session);
        const int status = session.waitForExit();
        writer.join();
        return status;
    };
    prepare();
    std::chrono::steady_clock::duration saveTime{};
    saveUntil([&saveTime](PtySession& session) {
        const auto start = std::chrono::steady_clock::now();
        session.waitForOutput("lines of code saved.");
        saveTime = std::chrono::steady_clock::now() - start;
        session.sendSignal(SIGKILL);
    });
    ASSERT_EQ(readFile(box / "work/prog.txt").value_or(""), newText);

    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<long long> delay(
        0, std::chrono::duration_cast<std::chrono::microseconds>(saveTime).count() * 3 / 2);
    int old = 0;
    int complete = 0;
    int keptAside = 0;
    for (int trial = 0; trial < param.trials; ++trial) {
        prepare();
        const long long wait = delay(random);
        const int status = saveUntil([&](const PtySession& session) {
            std::this_thread::sleep_for(std::chrono::microseconds(wait));
            session.sendSignal(param.signalNumber);
        });
        SCOPED_TRACE("trial " + std::to_string(trial) + ", killed " + std::to_string(wait) + " us after the key");
        const std::string text = readFile(box / "work/prog.txt").value_or("");
        std::vector<std::string> extra;
        for (const std::string& name : namesIn(box / "work")) {
            if (std::find(names.begin(), names.end(), name) == names.end())
                extra.push_back(name);
        }
        if (!killedBy(status, param.signalNumber)) {
            // The save was over before the signal came.
            EXPECT_TRUE(text == newText) << "the save did not write the new text";
            EXPECT_EQ(extra, std::vector<std::string>{});
        } else if (extra.size() == 1 && (param.secondName || param.signalNumber == SIGKILL)) {
            EXPECT_TRUE(readFile(box / ("work/" + extra[0])).value_or("") == newText)
                << extra[0] << " does not hold the new text";
            if (!param.secondName) {
                EXPECT_TRUE(text == oldText) << "replaced, and yet " << extra[0] << " is there";
            }
            ++keptAside;
        } else {
            EXPECT_TRUE(text == oldText || text == newText) << "torn: " << text.size() << " bytes";
            EXPECT_EQ(extra, std::vector<std::string>{});
        }
        old += text == oldText ? 1 : 0;
        complete += text == newText ? 1 : 0;
        if (HasFailure())
            break;
    }
    RecordProperty("old", old);
    RecordProperty("new", complete);
    RecordProperty("keptAside", keptAside);
}

INSTANTIATE_TEST_SUITE_P(
    FileSafety, KilledSave,
    ::testing::Values(KillCase{"ReplacedFileKilled", false, SIGKILL, true, 25},
                      KillCase{"FileWrittenInPlaceKilled", true, SIGKILL, true, 25},
                      KillCase{"ReplacedFileInterruptedWithoutUnnamedFiles", false, SIGINT, false, 20},
                      KillCase{"FileWrittenInPlaceInterruptedWithoutUnnamedFiles", true, SIGINT, false, 20}),
    caseName);

// Two programs that save the same file in place at the same moment take
// turns: the file holds the whole text of one of them. The texts are of
// several megabytes and of different lengths, so that writes that took no
// turns would show.
TEST(FileSafetyConcurrent, SavesInPlaceDoNotMix)
{
    const TempDirectory box;
    makeDirectory(box / "work");
    const Lines first = largeProgram('a', 12);
    const Lines second = largeProgram('b', 8);
    for (int trial = 0; trial < 8; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        for (const std::string& name : namesIn(box / "work"))
            ::unlink((box / ("work/" + name)).string().c_str());
        writeOwned(box / "work/prog.txt", "10 old\n");
        ASSERT_EQ(::link((box / "work/prog.txt").string().c_str(), (box / "work/other.txt").string().c_str()), 0);
        PtySession one(SessionOptions{.workDirectory = (box / "work").string()});
        PtySession two(SessionOptions{.workDirectory = (box / "work").string()});
        std::vector<std::thread> writers;
        for (const auto& [sessionOf, linesOf] : {std::pair{&one, &first}, std::pair{&two, &second}}) {
            PtySession* session = sessionOf;
            std::string input;
            for (const std::string& line : *linesOf)
                input += line + "\n";
            writers.emplace_back([session, input] {
                try {
                    session->send(input + ".\nprog.txt\n");
                } catch (const std::exception&) {
                }
            });
        }
        one.pressKeys("A ");
        two.pressKeys("A ");
        one.pressKey('S');
        two.pressKey('S');
        one.pressKeys(" Q");
        two.pressKeys(" Q");
        EXPECT_TRUE(exitedWith(one.waitForExit(), 0));
        EXPECT_TRUE(exitedWith(two.waitForExit(), 0));
        for (std::thread& writer : writers)
            writer.join();
        const std::string text = readFile(box / "work/prog.txt").value_or("");
        EXPECT_TRUE(text == typed(first) || text == typed(second)) << "mixed: " << text.size() << " bytes";
        EXPECT_EQ(namesIn(box / "work"), (std::vector<std::string>{"other.txt", "prog.txt"}));
        if (HasFailure())
            break;
    }
}

// --------------------------------------------------------------- FIFOs

struct FifoCase {
    const char* name;
    std::function<void(Script&)> command;
};

class FifoWithoutPartner : public ::testing::TestWithParam<FifoCase> {};

// A FIFO that no other program has open is a file that cannot be opened,
// at once; the program goes on with its lines.
TEST_P(FifoWithoutPartner, CannotBeOpened)
{
    const TempDirectory box;
    ASSERT_EQ(::mkfifo((box / "pipe").string().c_str(), 0666), 0);
    Script script;
    script.append({"kept", "lines"});
    GetParam().command(script);
    script.display();
    expectSession(script, SessionOptions{.workDirectory = box.path().string()});
    EXPECT_TRUE(S_ISFIFO(statusOf(box / "pipe").st_mode));
    EXPECT_EQ(namesIn(box.path()), std::vector<std::string>{"pipe"});
}

INSTANTIATE_TEST_SUITE_P(
    FileSafety, FifoWithoutPartner,
    ::testing::Values(FifoCase{"SaveWithNoReader", [](Script& script) { script.saveFails("pipe", cannotOpen); }},
                      FifoCase{"LoadWithNoWriter", [](Script& script) { script.loadFails("pipe", cannotOpen); }}),
    caseName);

struct StalledFifoCase {
    const char* name;
    int signalNumber;
    bool save;  // else a load
};

class StalledFifo : public ::testing::TestWithParam<StalledFifoCase> {};

// A FIFO whose other end is held open but does nothing keeps a load or a
// save waiting; a hang-up or a termination request still ends the program,
// which keeps the lines it held.
TEST_P(StalledFifo, EndingSignalEndsTheWait)
{
    const StalledFifoCase& param = GetParam();
    const TempDirectory box;
    ASSERT_EQ(::mkfifo((box / "pipe").string().c_str(), 0666), 0);
    // The other program: a reader that never reads, or a writer that has
    // begun a line and never ends it.
    const int other =
        ::open((box / "pipe").string().c_str(), (param.save ? O_RDONLY : O_RDWR) | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(other, 0) << std::strerror(errno);
    const std::string begun = "a line begun and never ended";
    if (!param.save) {
        ASSERT_EQ(::write(other, begun.data(), begun.size()), static_cast<ssize_t>(begun.size()));
    }
    const Lines lines = param.save ? largeProgram('s', 2) : Lines{"kept"};
    std::string input;
    for (const std::string& line : lines)
        input += line + "\n";
    PtySession session(SessionOptions{.workDirectory = box.path().string()});
    std::thread writer([&session, input] {
        try {
            session.send(input + ".\npipe\n");
        } catch (const std::exception&) {
        }
    });
    session.pressKeys("A ");
    session.pressKey(param.save ? 'S' : 'L');
    // Waiting: the FIFO full and not read, or emptied and not written to.
    EXPECT_TRUE(eventually([&] { return param.save ? bytesIn(other) >= 65536 : bytesIn(other) == 0; }, session));
    session.sendSignal(param.signalNumber);
    EXPECT_TRUE(killedBy(session.waitForExit(), param.signalNumber));
    writer.join();
    ::close(other);
    EXPECT_TRUE(sameSettings(session.terminalSettings(), session.initialSettings()));
    EXPECT_EQ(session.errors(), "interpreter-interface: lines saved to interpreter-interface.hup\n");
    EXPECT_TRUE(readFile(box / "interpreter-interface.hup").value_or("") == typed(lines));
}

INSTANTIATE_TEST_SUITE_P(FileSafety, StalledFifo,
                         ::testing::Values(StalledFifoCase{"TerminateWhileLoading", SIGTERM, false},
                                           StalledFifoCase{"HangUpWhileLoading", SIGHUP, false},
                                           StalledFifoCase{"TerminateWhileSaving", SIGTERM, true},
                                           StalledFifoCase{"HangUpWhileSaving", SIGHUP, true}),
                         caseName);

// ------------------------------------------- the rescue under a file size limit

// A hang-up whose rescue is larger than the file size limit: the rescue
// fails in the current directory and in $HOME alike, the program says so
// and ends by the hang-up, not by SIGXFSZ, and leaves no partial file.
TEST(FileSafetyRescue, OverTheFileSizeLimitLeavesNoPartialFile)
{
    const TempDirectory box;
    makeDirectory(box / "work");
    makeDirectory(box / "home");
    PtySession session(
        SessionOptions{.workDirectory = (box / "work").string(), .environment = {"HOME=" + (box / "home").string()}});
    ASSERT_TRUE(session.waitForOutput("Your choice is: "));
    ASSERT_TRUE(limitProgram(session.pid(), RLIMIT_FSIZE, 100));
    session.send(std::string(150, 'x') + "\n.\n");
    session.pressKeys("A ");
    ASSERT_TRUE(session.waitForOutput("Your choice is: ", 2));
    session.sendSignal(SIGHUP);
    EXPECT_TRUE(killedBy(session.waitForExit(), SIGHUP));
    EXPECT_EQ(session.errors(), "interpreter-interface: lines could not be saved\n");
    EXPECT_EQ(namesIn(box / "work"), std::vector<std::string>{});
    EXPECT_EQ(namesIn(box / "home"), std::vector<std::string>{});
}

// ------------------------------------------------- users without rights

// Sets an environment variable for the lifetime of the object.
class EnvironmentScope {
public:
    EnvironmentScope(const char* variable, const std::string& value) : name(variable)
    {
        if (const char* before = std::getenv(variable); before != nullptr)
            previous = before;
        ::setenv(variable, value.c_str(), 1);
    }
    EnvironmentScope(const EnvironmentScope&) = delete;
    EnvironmentScope& operator=(const EnvironmentScope&) = delete;
    ~EnvironmentScope()
    {
        if (previous)
            ::setenv(name, previous->c_str(), 1);
        else
            ::unsetenv(name);
    }

private:
    const char* name;
    std::optional<std::string> previous;
};

// A read-only file of the user's own is refused and kept, as root's tests
// cannot show, since root may write it. With the binary in a directory the
// user cannot enter (a checkout under /root), the user runs a copy of it.
struct UnprivilegedCase {
    const char* name;
    bool binaryOutOfReach;
};

class Unprivileged : public ::testing::TestWithParam<UnprivilegedCase> {};

TEST_P(Unprivileged, ReadOnlyFileIsRefusedAndKept)
{
    if (!runningAsRoot())
        GTEST_SKIP() << "only root can run the program as another user";
    const TempDirectory box;
    std::optional<EnvironmentScope> binary;
    if (GetParam().binaryOutOfReach) {
        makeDirectory(box / "closed", 0700);
        const std::string closed = (box / "closed/interpreter-interface").string();
        fs::copy_file(PtySession::binary(), closed);
        ::chmod(closed.c_str(), 0755);
        binary.emplace("INTERPRETER_BINARY", closed);
    }
    ASSERT_TRUE(userCanRunProgram(userA)) << "user " << userA << " cannot run " << PtySession::binary();
    makeDirectory(box / "work", 0755, userA);
    writeOwned(box / "work/prog.txt", "10 old\n", 0444, userA);
    Script script;
    script.append({"10 new"}).saveFails("prog.txt", cannotOpen).display();
    expectSession(script, SessionOptions{.workDirectory = (box / "work").string(), .runAsUser = userA});
    EXPECT_EQ(readFile(box / "work/prog.txt").value_or(""), "10 old\n");
    EXPECT_EQ(modeOf(statusOf(box / "work/prog.txt")), 0444U);
    EXPECT_EQ(namesIn(box / "work"), std::vector<std::string>{"prog.txt"});
}

INSTANTIATE_TEST_SUITE_P(FileSafety, Unprivileged,
                         ::testing::Values(UnprivilegedCase{"BinaryWithinReach", false},
                                           UnprivilegedCase{"BinaryOutOfReach", true}),
                         caseName);

}  // namespace
