// Saving and the rescue copy under faults and attack: links that other users
// planted, files written in place, a copy over the file that fails, FIFOs
// without a partner or stalled, kills in the middle of a save, two saves at
// once, a rescue over the file size limit and users without rights.
// Whatever happens, the file that was there keeps its old text or takes the
// new text, complete, and the program never hangs. (Saves that fail
// part-way are the table FileSaveFailure in ProgramFilesTest.cpp; what
// already has the rescue file's name, rows of the table Rescue.)

// Linux only: access lists through libacl, bind mounts, limits set on the
// running program with prlimit, and faults injected with LD_PRELOAD;
// elsewhere this file is one skipped test.

#ifdef __linux__

#include "FileSafety.h"
#include "Dialogue.h"
#include "Scripted.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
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
    std::optional<uid_t> saver;  // the user who saves; empty: the one running the tests
    // Makes the file in the directory work, with what makes a save write
    // it in place.
    std::function<void(const TempDirectory&)> prepare;
    std::string answer;                    // the name typed, in work
    std::string file;                      // the file that takes the new text, in work
    std::vector<std::string> faults = {};  // the fault injection library's settings, if any
    bool mounts = false;                   // prepare bind-mounts the file, which needs root
};

const std::string longOldText =
    "10 this old program is longer than the one that replaces it\n20 so that any tail it leaves shows\n"
    "30 and one more line of it\n";

std::vector<InPlaceCase> inPlaceCases()
{
    return {
        {"FileWithASecondName",
         {},
         [](const TempDirectory& box) {
             makeDirectory(box / "work");
             writeOwned(box / "work/prog.txt", longOldText, 0640);
             if (::link((box / "work/prog.txt").string().c_str(), (box / "work/other.txt").string().c_str()) != 0)
                 throw std::runtime_error("link failed");
         },
         "prog.txt",
         "prog.txt"},
        {"ThroughASymbolicLink",
         {},
         [](const TempDirectory& box) {
             makeDirectory(box / "work");
             writeOwned(box / "work/real.txt", longOldText, 0640);
             if (::symlink("real.txt", (box / "work/link.txt").string().c_str()) != 0)
                 throw std::runtime_error("symlink failed");
         },
         "link.txt",
         "real.txt"},
        // The temporary files go to $TMPDIR instead.
        {"DirectoryThatTakesNoNewFile", ordinaryUser(),
         [](const TempDirectory& box) {
             makeDirectory(box / "work", 0755, ordinaryUser());
             writeOwned(box / "work/prog.txt", longOldText, 0644, ordinaryUser());
             ::chmod((box / "work").string().c_str(), 0555);
         },
         "prog.txt", "prog.txt"},
        // Only its owner may replace it there; everyone may write it.
        {"OtherUsersFileInAStickyDirectory", userB,
         [](const TempDirectory& box) {
             makeDirectory(box / "work", 01777);
             writeOwned(box / "work/prog.txt", longOldText, 0666, userA);
         },
         "prog.txt", "prog.txt"},
        // Anyone may replace it there, but a new file cannot have its owner.
        {"OtherUsersFileInASharedDirectory", userB,
         [](const TempDirectory& box) {
             makeDirectory(box / "work", 0777);
             writeOwned(box / "work/prog.txt", longOldText, 0666, userA);
         },
         "prog.txt", "prog.txt"},
        // A file bind-mounted over the name, as containers mount single
        // files: no rename can replace it.
        {"FileMountedInPlace",
         {},
         [](const TempDirectory& box) {
             makeDirectory(box / "work");
             writeOwned(box / "outside.txt", longOldText, 0640);
             writeOwned(box / "work/prog.txt", "", 0644);
             if (::mount((box / "outside.txt").c_str(), (box / "work/prog.txt").c_str(), nullptr, MS_BIND, nullptr) !=
                 0)
                 throw std::runtime_error(std::string("bind mount: ") + std::strerror(errno));
         },
         "prog.txt",
         "prog.txt",
         {},
         true},
        // The same, where no mount can be made: the rename says EBUSY.
        {"FileWhoseRenameIsBusy",
         {},
         [](const TempDirectory& box) {
             makeDirectory(box / "work");
             writeOwned(box / "work/prog.txt", longOldText, 0640);
         },
         "prog.txt",
         "prog.txt",
         {"FAULT_FAIL=busy"}},
        // A new file that cannot be given the file's owner, as for another
        // user's file in a shared directory, without root: fchown fails.
        {"FileWhoseOwnerANewFileCannotHave",
         {},
         [](const TempDirectory& box) {
             makeDirectory(box / "work");
             writeOwned(box / "work/prog.txt", longOldText, 0640);
         },
         "prog.txt",
         "prog.txt",
         {"FAULT_FAIL=chown"}},
        // An access list that a new file could not be given.
        {"AccessListThatANewFileCannotTake",
         {},
         [](const TempDirectory& box) {
             makeDirectory(box / "work");
             writeOwned(box / "work/prog.txt", longOldText, 0640);
             setAccessList(box / "work/prog.txt", "u::rw-,u:" + std::to_string(userA) + ":rw-,g::---,m::rw-,o::---");
         },
         "prog.txt",
         "prog.txt",
         {"FAULT_FAIL=xattr"}},
        // Inode flags that a new file could not be given.
        {"InodeFlagsThatANewFileCannotTake",
         {},
         [](const TempDirectory& box) {
             makeDirectory(box / "work");
             writeOwned(box / "work/prog.txt", longOldText, 0640);
             changeInodeFlags(box / "work/prog.txt", FS_NODUMP_FL | FS_NOATIME_FL);
         },
         "prog.txt",
         "prog.txt",
         {"FAULT_FAIL=setflags"}},
    };
}

// Undoes the bind mount of a case, whatever the test did.
class MountUndone {
public:
    explicit MountUndone(fs::path mountPoint) : path(std::move(mountPoint)) {}
    MountUndone(const MountUndone&) = delete;
    MountUndone& operator=(const MountUndone&) = delete;
    ~MountUndone()
    {
        if (!path.empty())
            ::umount2(path.c_str(), MNT_DETACH);
    }

private:
    fs::path path;
};

class InPlace : public ::testing::TestWithParam<InPlaceCase> {};

// The file itself takes the new text, exactly: no tail of the longer old
// text stays, its inode, mode, owner, access list and attributes stay, and
// no temporary file or copy is left beside it or in $TMPDIR.
TEST_P(InPlace, TheFileTakesExactlyTheNewText)
{
    const InPlaceCase& param = GetParam();
    std::string why;
    if (param.saver && !canRunAs(*param.saver, why))
        GTEST_SKIP() << why;
    if (param.mounts && !runningAsRoot())
        GTEST_SKIP() << "only root can bind-mount a file";
    if (!param.faults.empty() && !faultInjectionWorks())
        GTEST_SKIP() << "the fault injection library cannot be loaded into " << PtySession::binary();
    const TempDirectory box;
    makeDirectory(box / "tmp", 01777);
    const MountUndone mount(param.mounts ? box / "work/prog.txt" : fs::path());
    try {
        param.prepare(box);
    } catch (const AccessListsUnsupported& unsupported) {
        GTEST_SKIP() << unsupported.what();
    } catch (const InodeFlagsUnsupported& unsupported) {
        GTEST_SKIP() << unsupported.what();
    }
    const std::string file = "work/" + param.file;
    const struct stat before = statusOf(box / file);
    const Attributes attributes = attributesOf(box / file);
    const std::vector<std::string> entries = namesIn(box / "work");

    const Lines lines = {"10 new", "20 end"};
    Script script;
    script.append(lines).save(param.answer).display();
    std::vector<std::string> environment = {"TMPDIR=" + (box / "tmp").string()};
    if (!param.faults.empty()) {
        environment.insert(environment.end(), param.faults.begin(), param.faults.end());
        environment = faultEnvironment(environment);
    }
    expectSession(
        script,
        SessionOptions{.workDirectory = (box / "work").string(), .environment = environment, .runAsUser = param.saver});

    const struct stat after = statusOf(box / file);
    EXPECT_EQ(readFile(box / file).value_or(""), typed(lines));
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(modeOf(after), modeOf(before));
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_nlink, before.st_nlink);
    EXPECT_EQ(attributesOf(box / file), attributes);
    EXPECT_EQ(namesIn(box / "work"), entries);
    EXPECT_EQ(namesIn(box / "tmp"), std::vector<std::string>{});
    if (param.mounts) {
        EXPECT_EQ(readFile(box / "outside.txt").value_or(""), typed(lines));
    }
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
        writeOwned(box / "work/prog.txt", oldText, 0640);
        ASSERT_EQ(::link((box / "work/prog.txt").string().c_str(), (box / "work/other.txt").string().c_str()), 0);
    }

    const TempDirectory box;
    const std::string oldText = "10 old\n";
};

// The copies of a file written in place that a failure or an interrupt
// leaves, from the names beside it: the old text's and the new text's.
struct KeptCopies {
    std::vector<std::string> oldText;
    std::vector<std::string> newText;
    std::vector<std::string> others;  // neither, the file's own names excepted
};

KeptCopies keptCopies(const fs::path& directory, const std::vector<std::string>& own)
{
    KeptCopies kept;
    for (const std::string& name : namesIn(directory)) {
        if (std::find(own.begin(), own.end(), name) != own.end())
            continue;
        if (name.ends_with(".old-text"))
            kept.oldText.push_back(name);
        else if (name.ends_with(".new-text"))
            kept.newText.push_back(name);
        else
            kept.others.push_back(name);
    }
    return kept;
}

struct CopyFailureCase {
    const char* name;
    // The fault library's settings, given the size of the new text.
    std::function<std::vector<std::string>(std::size_t)> faults;
    bool oldTextPutBack;  // else even that fails, and both copies stay
};

class CopyFailure : public FileSafetyCopy, public ::testing::WithParamInterface<CopyFailureCase> {};

// Where writing over the file fails, "Cannot write this file!" and the file
// holds its old text, exactly; nothing is left beside it. Where even the old
// text cannot be put back, the complete copies of both texts stay, and
// standard error names them.
TEST_P(CopyFailure, KeepsTheOldText)
{
    const Lines lines = largeProgram('n', 2, 1 << 20);
    Script script;
    script.append(lines).saveFails("prog.txt", cannotWrite).quit();
    // A umask that would leave the copies without the user's write bit:
    // they are of mode 0600 all the same.
    const mode_t mask = ::umask(0277);
    const SessionResult result =
        runSession({.keys = script.keys, .text = script.input},
                   SessionOptions{.workDirectory = (box / "work").string(),
                                  .environment = faultEnvironment(GetParam().faults(typed(lines).size()))});
    ::umask(mask);
    EXPECT_TRUE(exitedWith(result.status, 0)) << "wait status " << result.status;
    expectSameText(result.output, script.expected);
    EXPECT_TRUE(result.terminalRestored) << "the terminal settings were not put back";
    const KeptCopies kept = keptCopies(box / "work", {"other.txt", "prog.txt"});
    EXPECT_EQ(kept.others, std::vector<std::string>{});
    if (GetParam().oldTextPutBack) {
        EXPECT_EQ(readFile(box / "work/prog.txt").value_or(""), oldText);
        EXPECT_EQ(result.errors, "");
        EXPECT_EQ(kept.oldText, std::vector<std::string>{});
        EXPECT_EQ(kept.newText, std::vector<std::string>{});
        return;
    }
    ASSERT_EQ(kept.oldText.size(), 1U);
    ASSERT_EQ(kept.newText.size(), 1U);
    EXPECT_EQ(result.errors, "interpreter-interface: prog.txt could not be written over; its old text is kept in " +
                                 kept.oldText[0] + " and its new text in " + kept.newText[0] + "\n");
    // Hidden names beside the file, that say which is which.
    for (const std::string& name : {kept.oldText[0], kept.newText[0]})
        EXPECT_EQ(name.rfind(".prog.txt.", 0), 0U) << name;
    EXPECT_EQ(readFile(box / ("work/" + kept.oldText[0])).value_or(""), oldText);
    EXPECT_TRUE(readFile(box / ("work/" + kept.newText[0])).value_or("") == typed(lines))
        << "the kept copy does not hold the new text";
    for (const std::string& name : {kept.oldText[0], kept.newText[0]})
        EXPECT_EQ(modeOf(statusOf(box / ("work/" + name))), 0600U) << name;
}

INSTANTIATE_TEST_SUITE_P(
    FileSafety, CopyFailure,
    ::testing::Values(
        // The file system cannot give the file the space of the new text.
        CopyFailureCase{"SpaceCannotBeReserved",
                        [](std::size_t) { return std::vector<std::string>{"FAULT_FAIL=fallocate"}; }, true},
        // The copy over the file fails after a megabyte; the old text then
        // goes back.
        CopyFailureCase{"CopyFailsPartWay",
                        [](std::size_t) {
                            return std::vector<std::string>{"FAULT_TEAR_FILE=prog.txt", "FAULT_TEAR_BYTES=1048600"};
                        },
                        true},
        // The disk is full once the new text is complete beside the file
        // and the copy over it has begun: nothing more can be written.
        CopyFailureCase{"DiskFullDuringTheCopy",
                        [](std::size_t size) {
                            return std::vector<std::string>{"FAULT_WRITE_LIMIT=" + std::to_string(size + 4096)};
                        },
                        false},
        // Every write goes through, but the file's own blocks never reach
        // the disk (fsync fails for it alone, the copies beside it are
        // synced): the save is not done, and the old text cannot be
        // known to be back either.
        CopyFailureCase{"FileCannotBeSynced",
                        [](std::size_t) { return std::vector<std::string>{"FAULT_SYNC_FILE=prog.txt"}; }, false}),
    caseName);

// Waits until the fault library has stalled a write, which it marks.
void waitForTheStall(PtySession& session, const std::string& stalled)
{
    const auto deadline = PtySession::Clock::now() + std::chrono::seconds(10);
    while (::access(stalled.c_str(), F_OK) != 0 && PtySession::Clock::now() < deadline)
        session.waitForOutput("never said", 1, std::chrono::milliseconds(5));
    ASSERT_EQ(::access(stalled.c_str(), F_OK), 0) << "no write stalled";
}

const std::string rescueFile = "interpreter-interface.hup";

// A crash while the new text goes over the file (SIGABRT, here from
// another program): the file may be torn, so the complete copies of both
// texts beside it must stay, whatever the crash's handler removes; the
// lines are kept too.
TEST_F(FileSafetyCopy, CrashKeepsBothTextsBeside)
{
    // Small enough for the input pipe: it is sent before the keys.
    const Lines lines = largeProgram('n', 2, std::size_t{16} * 1024);
    // The temporary file takes the whole text, the copy over the file a
    // part of it; then the copy stalls until the crash.
    const std::size_t allowed = typed(lines).size() + 4096;
    const std::string stalled = (box / "stalled").string();
    PtySession session(SessionOptions{.workDirectory = (box / "work").string(),
                                      .environment = faultEnvironment({"FAULT_WRITE_LIMIT=" + std::to_string(allowed),
                                                                       "FAULT_STALL_MARK=" + stalled})});
    session.send(entry(lines) + "prog.txt\n");
    session.pressKeys("A S");
    waitForTheStall(session, stalled);
    session.sendSignal(SIGABRT);
    EXPECT_TRUE(killedBy(session.waitForExit(), SIGABRT));
    EXPECT_TRUE(sameSettings(session.terminalSettings(), session.initialSettings()));
    const KeptCopies kept = keptCopies(box / "work", {"other.txt", "prog.txt"});
    EXPECT_EQ(kept.others, std::vector<std::string>{rescueFile});
    EXPECT_TRUE(readFile(box / "work" / rescueFile).value_or("") == typed(lines)) << "the lines are not kept";
    ASSERT_EQ(kept.oldText.size(), 1U) << "the complete copy of the old text is gone";
    ASSERT_EQ(kept.newText.size(), 1U) << "the complete copy of the new text is gone";
    EXPECT_EQ(readFile(box / ("work/" + kept.oldText[0])).value_or(""), oldText);
    EXPECT_TRUE(readFile(box / ("work/" + kept.newText[0])).value_or("") == typed(lines))
        << "the kept file does not hold the new text";
}

struct SignalDuringCopyCase {
    const char* name;
    int signalNumber;
    bool symbolicLink;  // the name typed is a symbolic link to the file; else the file has a second name
};

class SignalDuringTheCopy : public FileSafetyCopy, public ::testing::WithParamInterface<SignalDuringCopyCase> {};

// Ctrl-C, Ctrl-\, a hang-up or a termination request in the middle of the
// copy over a file written in place (the fault library holds that write
// until the signal is there): the copy is finished first, so that the file
// holds the new text whole and no copy is left beside it; then the lines
// are kept and the program ends by the signal, without saying that the
// save was done.
TEST_P(SignalDuringTheCopy, WaitsForTheCopyAndKeepsTheLines)
{
    const SignalDuringCopyCase& param = GetParam();
    std::string name = "prog.txt";
    std::vector<std::string> own = {"other.txt", "prog.txt"};
    if (param.symbolicLink) {
        ASSERT_EQ(::unlink((box / "work/other.txt").c_str()), 0);
        ASSERT_EQ(::symlink("prog.txt", (box / "work/link.txt").c_str()), 0);
        name = "link.txt";
        own = {"link.txt", "prog.txt"};
    }
    const Lines lines = largeProgram('n', 2, std::size_t{16} * 1024);
    const std::size_t allowed = typed(lines).size() + 4096;
    const std::string stalled = (box / "stalled").string();
    PtySession session(
        SessionOptions{.workDirectory = (box / "work").string(),
                       .environment = faultEnvironment({"FAULT_WRITE_LIMIT=" + std::to_string(allowed),
                                                        "FAULT_STALL_MARK=" + stalled, "FAULT_STALL_UNTIL=signal"})});
    session.send(entry(lines) + name + "\n");
    session.pressKeys("A S");
    waitForTheStall(session, stalled);
    session.sendSignal(param.signalNumber);
    const int status = session.waitForExit();
    EXPECT_TRUE(killedBy(status, param.signalNumber)) << "wait status " << status;
    EXPECT_TRUE(sameSettings(session.terminalSettings(), session.initialSettings()));
    EXPECT_EQ(session.errors(), "interpreter-interface: lines saved to " + rescueFile + "\n");
    EXPECT_EQ(session.output().find("lines of code saved"), std::string::npos) << "the save said it was done";
    const std::string text = readFile(box / "work/prog.txt").value_or("");
    EXPECT_TRUE(text == typed(lines)) << "the file holds " << text.size() << " bytes, not the new text";
    const KeptCopies kept = keptCopies(box / "work", own);
    EXPECT_EQ(kept.others, std::vector<std::string>{rescueFile});
    EXPECT_EQ(kept.oldText, std::vector<std::string>{});
    EXPECT_EQ(kept.newText, std::vector<std::string>{});
    EXPECT_TRUE(readFile(box / "work" / rescueFile).value_or("") == typed(lines)) << "the lines are not kept";
}

INSTANTIATE_TEST_SUITE_P(FileSafetyCopy, SignalDuringTheCopy,
                         ::testing::Values(SignalDuringCopyCase{"InterruptThroughASecondName", SIGINT, false},
                                           SignalDuringCopyCase{"InterruptThroughASymbolicLink", SIGINT, true},
                                           SignalDuringCopyCase{"QuitThroughASecondName", SIGQUIT, false},
                                           SignalDuringCopyCase{"QuitThroughASymbolicLink", SIGQUIT, true},
                                           SignalDuringCopyCase{"TerminateThroughASecondName", SIGTERM, false},
                                           SignalDuringCopyCase{"HangUpThroughASymbolicLink", SIGHUP, true}),
                         caseName);

// A user saves more than a small file system holds over a file of their own
// in a directory they may not write: the new text's copy goes to $TMPDIR,
// which has room, but the file cannot take it. "Cannot write this file!",
// and the file keeps its old text.
TEST(FileSafetyFullDisk, FileWrittenInPlaceKeepsItsOldText)
{
    std::string why;
    if (!canRunAs(userA, why))
        GTEST_SKIP() << why;
    const TempDirectory box;
    makeDirectory(box / "tmp", 01777);
    makeDirectory(box / "work");
    if (::mount("tmpfs", (box / "work").c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "no small file system can be mounted here: " << std::strerror(errno);
    const MountUndone mount(box / "work");
    settle(box / "work", 0755, userA);
    writeOwned(box / "work/prog.txt", longOldText, 0644, userA);
    settle(box / "work", 0555, userA);
    const Lines lines = largeProgram('n', 4, 550000);  // 2,200,000 bytes and more
    Script script;
    script.append(lines).saveFails("prog.txt", cannotWrite).display();
    expectSession(script, SessionOptions{.workDirectory = (box / "work").string(),
                                         .environment = {"TMPDIR=" + (box / "tmp").string()},
                                         .runAsUser = userA});
    EXPECT_EQ(readFile(box / "work/prog.txt").value_or(""), longOldText);
    EXPECT_EQ(namesIn(box / "work"), std::vector<std::string>{"prog.txt"});
    EXPECT_EQ(namesIn(box / "tmp"), std::vector<std::string>{});
}

// ------------------------------------------------- kills during a save

struct KillCase {
    const char* name;
    bool secondName;  // the file is written in place
    int signalNumber;
    bool unnamedFiles;  // else the system is made to have none
    int trials;
    bool waitsForTheSave = false;  // a request to end, which the save finishes first
};

class KilledSave : public ::testing::TestWithParam<KillCase> {};

// A save killed at a random moment, trial after trial: the file then holds
// the old or the new text, complete, and no partial temporary file is left;
// a crash signal, which the program handles, leaves no temporary file at
// all, and the lines kept. A file written in place caught while the new text
// is copied over it may be torn: complete copies of both texts are then
// beside it, named for what they hold. A request to end (Ctrl-C, Ctrl-\)
// waits for the save: the file is never torn, and no copy is left. SIGKILL
// in the instant between naming the unnamed temporary file and renaming it
// over the file leaves that file, holding the complete new text, for the
// system can put no unnamed file in the place of a name.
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
        KeptCopies kept = keptCopies(box / "work", names);
        // Every signal the program handles keeps its lines.
        if (const auto rescue = std::find(kept.others.begin(), kept.others.end(), "interpreter-interface.hup");
            param.signalNumber != SIGKILL && rescue != kept.others.end()) {
            EXPECT_TRUE(readFile(box / "work/interpreter-interface.hup").value_or("") == newText)
                << "the lines kept are not the lines";
            kept.others.erase(rescue);
        } else {
            EXPECT_EQ(param.signalNumber, SIGKILL) << "the lines are not kept";
        }
        if (!killedBy(status, param.signalNumber)) {
            // The save was over before the signal came.
            EXPECT_TRUE(text == newText) << "the save did not write the new text";
            EXPECT_TRUE(kept.oldText.empty() && kept.newText.empty() && kept.others.empty()) << "a copy is left";
        } else {
            EXPECT_TRUE(text == oldText || text == newText || (kept.oldText.size() == 1 && kept.newText.size() == 1))
                << "torn (" << text.size() << " bytes), and the copies of both texts are not there";
            if (param.waitsForTheSave) {
                EXPECT_TRUE(text == oldText || text == newText) << "torn (" << text.size() << " bytes)";
                EXPECT_TRUE(kept.oldText.empty() && kept.newText.empty()) << "a copy is left";
            }
            for (const std::string& name : kept.oldText)
                EXPECT_TRUE(readFile(box / ("work/" + name)).value_or("") == oldText) << name << " is not the old text";
            for (const std::string& name : kept.newText)
                EXPECT_TRUE(readFile(box / ("work/" + name)).value_or("") == newText) << name << " is not the new text";
            // SIGKILL between naming the new file and renaming it: the
            // complete new text under its temporary name, which a later
            // save removes. The crash signal's handler removes it.
            for (const std::string& name : kept.others) {
                EXPECT_EQ(param.signalNumber, SIGKILL) << name << " is left";
                EXPECT_TRUE(readFile(box / ("work/" + name)).value_or("") == newText) << name << " is partial";
            }
            keptAside += kept.oldText.empty() && kept.newText.empty() && kept.others.empty() ? 0 : 1;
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
                      KillCase{"ReplacedFileAbortedWithoutUnnamedFiles", false, SIGABRT, false, 20},
                      KillCase{"FileWrittenInPlaceAbortedWithoutUnnamedFiles", true, SIGABRT, false, 20},
                      KillCase{"FileWrittenInPlaceInterrupted", true, SIGINT, true, 16, true},
                      KillCase{"FileWrittenInPlaceQuit", true, SIGQUIT, true, 16, true},
                      KillCase{"FileWrittenInPlaceInterruptedWithoutUnnamedFiles", true, SIGINT, false, 16, true}),
    caseName);

struct CopyKillCase {
    const char* name;
    bool symbolicLink;  // the name typed is a symbolic link to the file; else the file has a second name
    int trials;
};

class KilledDuringTheCopy : public ::testing::TestWithParam<CopyKillCase> {};

// SIGKILL at a random moment while the new text goes over a file written in
// place (between the moment the copies are named beside it and the end of
// the save): the file then holds the old or the new text,
// complete, or else complete copies of both texts are beside it. How often
// each came is recorded (the properties old, new and both).
TEST_P(KilledDuringTheCopy, LeavesTheOldOrTheNewTextOrBothCopies)
{
    const CopyKillCase& param = GetParam();
    const TempDirectory box;
    makeDirectory(box / "work");
    const std::string oldText = typed(largeProgram('o', 8));
    const Lines lines = largeProgram('n', 8);
    const std::string newText = typed(lines);
    const std::string input = entry(lines) + "prog.txt\n";
    const std::vector<std::string> names = {param.symbolicLink ? "real.txt" : "other.txt", "prog.txt"};
    const fs::path file = box / (param.symbolicLink ? "work/real.txt" : "work/prog.txt");
    const auto prepare = [&] {
        for (const std::string& name : namesIn(box / "work"))
            ::unlink((box / ("work/" + name)).string().c_str());
        writeOwned(file, oldText);
        if (param.symbolicLink)
            ::symlink("real.txt", (box / "work/prog.txt").string().c_str());
        else
            ::link(file.string().c_str(), (box / "work/other.txt").string().c_str());
    };
    // Something new beside the file: the copies that go with the copy over it.
    const auto copyBegun = [&] { return namesIn(box / "work").size() > names.size(); };
    // One save: the key, then afterBegun once the copy has begun (false
    // when the save was over first).
    const auto save = [&](const std::function<void(PtySession&)>& afterBegun) {
        PtySession session(SessionOptions{.workDirectory = (box / "work").string()});
        std::thread writer([&session, &input] {
            try {
                session.send(input);
            } catch (const std::exception&) {
            }
        });
        session.pressKeys("A ");
        session.pressKey('S');
        bool begun = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!(begun = copyBegun()) && std::chrono::steady_clock::now() < deadline &&
               !session.waitForOutput("lines of code saved.", 1, std::chrono::milliseconds(1))) {
        }
        if (begun)
            afterBegun(session);
        else
            session.sendSignal(SIGKILL);
        const int status = session.waitForExit();
        writer.join();
        return std::pair{begun, status};
    };
    prepare();
    std::chrono::steady_clock::duration copyTime{};
    save([&copyTime](PtySession& session) {
        const auto start = std::chrono::steady_clock::now();
        session.waitForOutput("lines of code saved.");
        copyTime = std::chrono::steady_clock::now() - start;
        session.pressKey('Q');
    });
    ASSERT_EQ(readFile(file).value_or(""), newText);

    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<long long> delay(
        0, std::chrono::duration_cast<std::chrono::microseconds>(copyTime).count());
    std::map<std::string, int> outcomes = {{"old", 0}, {"new", 0}, {"both", 0}};
    for (int trial = 0; trial < param.trials; ++trial) {
        prepare();
        const long long wait = delay(random);
        const auto [begun, status] = save([wait](const PtySession& session) {
            std::this_thread::sleep_for(std::chrono::microseconds(wait));
            session.sendSignal(SIGKILL);
        });
        SCOPED_TRACE("trial " + std::to_string(trial) + ", killed " + std::to_string(wait) + " us into the copy");
        if (!begun || !killedBy(status, SIGKILL))
            continue;  // the save was over before the kill
        const std::string text = readFile(file).value_or("");
        const KeptCopies kept = keptCopies(box / "work", names);
        EXPECT_EQ(kept.others, std::vector<std::string>{});
        const bool both = kept.oldText.size() == 1 && kept.newText.size() == 1 &&
                          readFile(box / ("work/" + kept.oldText[0])).value_or("") == oldText &&
                          readFile(box / ("work/" + kept.newText[0])).value_or("") == newText;
        EXPECT_TRUE(text == oldText || text == newText || both)
            << "torn (" << text.size() << " bytes), and the complete copies of both texts are not there";
        ++outcomes[text == oldText ? "old" : text == newText ? "new" : "both"];
        if (HasFailure())
            break;
    }
    for (const auto& [outcome, count] : outcomes)
        RecordProperty(outcome, count);
}

INSTANTIATE_TEST_SUITE_P(FileSafety, KilledDuringTheCopy,
                         ::testing::Values(CopyKillCase{"ThroughASecondName", false, 20},
                                           CopyKillCase{"ThroughASymbolicLink", true, 20}),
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

// True while the process pid has path open.
bool holdsOpen(pid_t pid, const std::filesystem::path& path)
{
    const std::filesystem::path wanted = std::filesystem::weakly_canonical(path);
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        std::error_code unreadable;
        if (std::filesystem::read_symlink(entry.path(), unreadable) == wanted)
            return true;
    }
    return false;
}

// Another program holds a lock on the file that a save writes in place (a
// file of two names): the save waits for it, and a hang-up or a termination
// request ends that wait at once, the file untouched and the lines kept.
// (Were the request held back during the wait, the save would give up
// after ten seconds, saying that the file stays locked, and only then end.)
TEST(FileSafetyConcurrent, AnEndingRequestEndsTheWaitForAnotherProgramsLock)
{
    for (const int request : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(request);
        const TempDirectory box;
        makeDirectory(box / "work");
        writeOwned(box / "work/prog.txt", "10 old\n");
        ASSERT_EQ(::link((box / "work/prog.txt").string().c_str(), (box / "work/other.txt").string().c_str()), 0);
        const int held = ::open((box / "work/prog.txt").string().c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(held, 0) << std::strerror(errno);
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        ASSERT_EQ(::fcntl(held, F_SETLK, &lock), 0) << std::strerror(errno);
        PtySession session(SessionOptions{.workDirectory = (box / "work").string()});
        std::thread writer([&session] {
            try {
                session.send("new\n.\nprog.txt\n");
            } catch (const std::exception&) {
            }
        });
        session.pressKeys("A ");
        session.pressKey('S');
        // The save has the file open and waits for the lock.
        EXPECT_TRUE(eventually([&] { return holdsOpen(session.pid(), box / "work/prog.txt"); }, session));
        session.sendSignal(request);
        EXPECT_TRUE(killedBy(session.waitForExit(), request));
        writer.join();
        ::close(held);
        EXPECT_TRUE(sameSettings(session.terminalSettings(), session.initialSettings()));
        EXPECT_EQ(session.errors(), "interpreter-interface: lines saved to interpreter-interface.hup\n");
        EXPECT_EQ(readFile(box / "work/interpreter-interface.hup"), "new\n");
        EXPECT_EQ(readFile(box / "work/prog.txt"), "10 old\n");
        EXPECT_EQ(namesIn(box / "work"),
                  (std::vector<std::string>{"interpreter-interface.hup", "other.txt", "prog.txt"}));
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

struct RescueLimitCase {
    const char* name;
    // The fault library's settings: the system makes no unnamed file, or
    // has no /proc to name one by, so that the partial copy has a hidden
    // name, which must go.
    std::vector<std::string> faults;
};

class FileSafetyRescue : public ::testing::TestWithParam<RescueLimitCase> {};

// A hang-up whose rescue is larger than the file size limit: the rescue
// fails in the current directory and in $HOME alike, the program says so
// and ends by the hang-up, not by SIGXFSZ, and leaves no partial file, not
// even under a hidden name.
TEST_P(FileSafetyRescue, OverTheFileSizeLimitLeavesNoPartialFile)
{
    const TempDirectory box;
    makeDirectory(box / "work");
    makeDirectory(box / "home");
    std::vector<std::string> environment = {"HOME=" + (box / "home").string()};
    if (!GetParam().faults.empty()) {
        if (!faultInjectionWorks())
            GTEST_SKIP() << "the fault injection library cannot be loaded into " << PtySession::binary();
        environment.insert(environment.end(), GetParam().faults.begin(), GetParam().faults.end());
        environment = faultEnvironment(environment);
    }
    PtySession session(SessionOptions{.workDirectory = (box / "work").string(), .environment = environment});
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

INSTANTIATE_TEST_SUITE_P(FileSafety, FileSafetyRescue,
                         ::testing::Values(RescueLimitCase{"UnnamedCopy", {}},
                                           RescueLimitCase{"WithoutUnnamedFiles", {"FAULT_FAIL=tmpfile"}},
                                           RescueLimitCase{"WithoutProc", {"FAULT_FAIL=proc"}}),
                         caseName);

// --------------------------------------------- what a replaced file keeps

struct AttributeCase {
    const char* name;
    std::function<void(const fs::path&)> give;  // to the file, before the save
};

class FileReplaced : public ::testing::TestWithParam<AttributeCase> {};

// The new file that takes the old one's place has its access list and
// extended attributes, and its mode, which an access list sets in part.
TEST_P(FileReplaced, KeepsAccessListAndAttributes)
{
    const TempDirectory box;
    makeDirectory(box / "work");
    writeOwned(box / "work/prog.txt", "10 old\n", 0640);
    try {
        GetParam().give(box / "work/prog.txt");
    } catch (const AccessListsUnsupported& unsupported) {
        GTEST_SKIP() << unsupported.what();
    }
    const Attributes before = attributesOf(box / "work/prog.txt");
    const mode_t mode = modeOf(statusOf(box / "work/prog.txt"));
    const Lines lines = {"10 new", "20 more"};
    Script script;
    script.append(lines).save("prog.txt").display();
    expectSession(script, SessionOptions{.workDirectory = (box / "work").string()});
    EXPECT_EQ(readFile(box / "work/prog.txt").value_or(""), typed(lines));
    EXPECT_EQ(attributesOf(box / "work/prog.txt"), before);
    EXPECT_EQ(modeOf(statusOf(box / "work/prog.txt")), mode);
    EXPECT_EQ(namesIn(box / "work"), std::vector<std::string>{"prog.txt"});
}

INSTANTIATE_TEST_SUITE_P(FileSafety, FileReplaced,
                         ::testing::Values(
                             // setfacl -m u:OTHER:rw,g::- : another user may write, the group
                             // may not even read.
                             AttributeCase{"AccessListOfAnotherUserAndNoGroup",
                                           [](const fs::path& file) {
                                               setAccessList(file, "u::rw-,u:" + std::to_string(userA) +
                                                                       ":rw-,g::---,m::rw-,o::---");
                                           }},
                             // Shared with a second user and that user's group.
                             AttributeCase{"AccessListSharedWithAUser",
                                           [](const fs::path& file) {
                                               setAccessList(file, "u::rw-,u:" + std::to_string(userB) +
                                                                       ":r--,g::r--,g:" + std::to_string(userB) +
                                                                       ":r--,m::r--,o::---");
                                           }},
                             AttributeCase{"ExtendedAttributesOfTheUser",
                                           [](const fs::path& file) {
                                               setAttribute(file, "user.origin", "https://example.org/prog.txt");
                                               setAttribute(file, "user.checked", "");
                                           }}),
                         caseName);

// -------------------------------- the access a replaced file keeps, exactly

// prog.txt in box/work, both of an ordinary user (the tests' own, or user A
// when they run as root), who saves over it: the new text must replace it.
class ReplacedByAnOrdinaryUser {
protected:
    // False, with why, where the user cannot run the program.
    bool prepare(mode_t mode, std::string& why)
    {
        if (user && !canRunAs(*user, why))
            return false;
        makeDirectory(box / "work", 0755, user);
        writeOwned(box / "work/prog.txt", "10 old\n", mode, user);
        return true;
    }

    // The save, and that a new file took the old one's place with the new
    // text and nothing beside it.
    void saveOver()
    {
        const ino_t before = statusOf(box / "work/prog.txt").st_ino;
        const Lines lines = {"10 new", "20 end"};
        Script script;
        script.append(lines).save("prog.txt").display();
        expectSession(script, SessionOptions{.workDirectory = (box / "work").string(), .runAsUser = user});
        EXPECT_EQ(readFile(box / "work/prog.txt").value_or(""), typed(lines));
        EXPECT_NE(statusOf(box / "work/prog.txt").st_ino, before) << "written in place instead of replaced";
        EXPECT_EQ(namesIn(box / "work"), std::vector<std::string>{"prog.txt"});
    }

    const std::optional<uid_t> user = ordinaryUser();
    const TempDirectory box;
};

struct DefaultListCase {
    const char* name;
    mode_t mode;
    std::string fileList;     // the file's own access list; empty for none
    std::string defaultList;  // its directory's default list
};

const std::string otherUser = std::to_string(userB);

class FolderWithADefaultList : public ReplacedByAnOrdinaryUser, public ::testing::TestWithParam<DefaultListCase> {};

// In a directory with a default access list, the new file that replaces the
// old one has exactly the old one's access, whatever the directory would
// give it: no entry of the default list (a user who could not read the file
// does not come to, one who could as any other is not shut out), the old
// file's own list if it had one, and its mode.
TEST_P(FolderWithADefaultList, ReplacedFileHasExactlyTheOldAccess)
{
    const DefaultListCase& param = GetParam();
    std::string why;
    if (!prepare(param.mode, why))
        GTEST_SKIP() << why;
    try {
        if (!param.fileList.empty())
            setAccessList(box / "work/prog.txt", param.fileList);
        setAccessList(box / "work", param.defaultList, ACL_TYPE_DEFAULT);
    } catch (const AccessListsUnsupported& unsupported) {
        GTEST_SKIP() << unsupported.what();
    }
    const mode_t mode = modeOf(statusOf(box / "work/prog.txt"));
    const Attributes attributes = attributesOf(box / "work/prog.txt");
    saveOver();
    EXPECT_EQ(modeOf(statusOf(box / "work/prog.txt")), mode);
    EXPECT_EQ(attributesOf(box / "work/prog.txt"), attributes);
}

INSTANTIATE_TEST_SUITE_P(
    FileSafety, FolderWithADefaultList,
    ::testing::Values(
        // The default list lets user B read and write what is made there;
        // the file, 0640 and without a list, kept B out.
        DefaultListCase{"UserWhoHadNoAccessGetsNone", 0640, "", "u::rwx,u:" + otherUser + ":rwx,g::r-x,m::rwx,o::---"},
        // The default list shuts user B out; the file, 0644 and without a
        // list, let B read it as any other user.
        DefaultListCase{"UserWhoCouldReadKeepsReading", 0644, "",
                        "u::rwx,u:" + otherUser + ":---,g::r-x,m::r-x,o::r-x"},
        // The file's own list lets B read it; the default list would not.
        DefaultListCase{"OwnListInPlaceOfTheDefault", 0640, "u::rw-,u:" + otherUser + ":r--,g::---,m::r--,o::---",
                        "u::rwx,u:" + otherUser + ":---,g::---,m::rwx,o::---"}),
    caseName);

// ---------------------------------------- the inode flags a replace keeps

struct InodeFlagsCase {
    const char* name;
    int fileFlags;       // set on the file before the save
    int directoryFlags;  // set on its directory, which gives them to new files
};

class InodeFlags : public ReplacedByAnOrdinaryUser, public ::testing::TestWithParam<InodeFlagsCase> {};

// The new file that replaces the old one has the old one's inode flags
// (chattr) exactly: those it had, and none of those that its directory
// gives to every new file.
TEST_P(InodeFlags, ReplacedFileHasExactlyTheOldFlags)
{
    const InodeFlagsCase& param = GetParam();
    std::string why;
    if (!prepare(0644, why))
        GTEST_SKIP() << why;
    try {
        changeInodeFlags(box / "work/prog.txt", param.fileFlags);
        if (param.directoryFlags != 0) {
            changeInodeFlags(box / "work", param.directoryFlags);
            writeOwned(box / "work/probe", "", 0644);
            const int given = inodeFlagsOf(box / "work/probe") & param.directoryFlags;
            fs::remove(box / "work/probe");
            if (given != param.directoryFlags)
                GTEST_SKIP() << "the file system here gives new files no flags of their directory";
        }
    } catch (const InodeFlagsUnsupported& unsupported) {
        GTEST_SKIP() << unsupported.what();
    }
    const int flags = inodeFlagsOf(box / "work/prog.txt");
    ASSERT_EQ(flags & param.fileFlags, param.fileFlags);
    saveOver();
    EXPECT_EQ(inodeFlagsOf(box / "work/prog.txt"), flags);
}

INSTANTIATE_TEST_SUITE_P(
    FileSafety, InodeFlags,
    ::testing::Values(InodeFlagsCase{"NoDumpNoAtimeSynchronous", FS_NODUMP_FL | FS_NOATIME_FL | FS_SYNC_FL, 0},
                      InodeFlagsCase{"NoneOfThoseTheDirectoryGives", 0, FS_NODUMP_FL | FS_NOATIME_FL | FS_SYNC_FL},
                      InodeFlagsCase{"ItsOwnBesideThoseTheDirectoryGives", FS_NOATIME_FL, FS_NODUMP_FL}),
    caseName);

// ------------------------------------- a directory that keeps every name

// Clears the append-only flag of a directory, whatever the test did, so
// that it can be removed.
class AppendOnlyUndone {
public:
    explicit AppendOnlyUndone(fs::path marked) : path(std::move(marked)) {}
    AppendOnlyUndone(const AppendOnlyUndone&) = delete;
    AppendOnlyUndone& operator=(const AppendOnlyUndone&) = delete;
    ~AppendOnlyUndone()
    {
        try {
            changeInodeFlags(path, FS_APPEND_FL, false);
        } catch (const std::exception&) {
        }
    }

private:
    fs::path path;
};

struct AppendOnlyCase {
    const char* name;
    bool existing;  // else the save makes a new file
    std::vector<std::string> faults;
};

class AppendOnlyDirectory : public ::testing::TestWithParam<AppendOnlyCase> {};

// A directory marked append-only (chattr +a) takes new names but no rename
// or removal: the save writes the file there in place (a new file takes its
// name once it is complete), its copies go to $TMPDIR, and nothing is left
// behind in either.
TEST_P(AppendOnlyDirectory, SaveLeavesNothingBehind)
{
    const AppendOnlyCase& param = GetParam();
    if (!runningAsRoot())
        GTEST_SKIP() << "only root can mark a directory append-only";
    if (!param.faults.empty() && !faultInjectionWorks())
        GTEST_SKIP() << "the fault injection library cannot be loaded into " << PtySession::binary();
    const TempDirectory box;
    makeDirectory(box / "tmp", 01777);
    makeDirectory(box / "work");
    if (param.existing)
        writeOwned(box / "work/prog.txt", longOldText, 0640);
    const AppendOnlyUndone undone(box / "work");
    try {
        changeInodeFlags(box / "work", FS_APPEND_FL);
    } catch (const InodeFlagsUnsupported& unsupported) {
        GTEST_SKIP() << unsupported.what();
    }
    const struct stat before = statusOf(box / "work/prog.txt");
    const Lines lines = {"10 new", "20 end"};
    Script script;
    script.append(lines).save("prog.txt").display();
    std::vector<std::string> environment = {"TMPDIR=" + (box / "tmp").string()};
    environment.insert(environment.end(), param.faults.begin(), param.faults.end());
    const mode_t mask = ::umask(0022);
    expectSession(script,
                  SessionOptions{.workDirectory = (box / "work").string(),
                                 .environment = param.faults.empty() ? environment : faultEnvironment(environment)});
    ::umask(mask);
    const struct stat after = statusOf(box / "work/prog.txt");
    EXPECT_EQ(readFile(box / "work/prog.txt").value_or(""), typed(lines));
    EXPECT_EQ(modeOf(after), param.existing ? 0640U : 0644U);
    if (param.existing) {
        EXPECT_EQ(after.st_ino, before.st_ino);
    }
    EXPECT_EQ(namesIn(box / "work"), std::vector<std::string>{"prog.txt"});
    EXPECT_EQ(namesIn(box / "tmp"), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(FileSafety, AppendOnlyDirectory,
                         ::testing::Values(AppendOnlyCase{"FileThere", true, {}},
                                           AppendOnlyCase{"FileThereWithoutUnnamedFiles", true, {"FAULT_FAIL=tmpfile"}},
                                           AppendOnlyCase{"NewFile", false, {}},
                                           AppendOnlyCase{"NewFileWithoutUnnamedFiles", false, {"FAULT_FAIL=tmpfile"}},
                                           AppendOnlyCase{"NewFileWithoutProc", false, {"FAULT_FAIL=proc"}}),
                         caseName);

// ----------------------------------------- where the copies of a save go

struct FullTemporaryDirectoryCase {
    const char* name;
    std::size_t oldTextLength;  // in bytes
    std::size_t newLineLength;  // of each of four lines
};

class FullTemporaryDirectory : public ::testing::TestWithParam<FullTemporaryDirectoryCase> {};

// A file written in place in a directory that takes no new file, with a
// $TMPDIR too small for one of its copies (a small file system): that copy
// goes to $HOME instead, the save is done, and nothing is left anywhere.
TEST_P(FullTemporaryDirectory, CopyThatDoesNotFitGoesToHome)
{
    const FullTemporaryDirectoryCase& param = GetParam();
    std::string why;
    if (!canRunAs(userA, why))
        GTEST_SKIP() << why;
    const TempDirectory box;
    makeDirectory(box / "tmp");
    if (::mount("tmpfs", (box / "tmp").c_str(), "tmpfs", 0, "size=256k") != 0)
        GTEST_SKIP() << "no small file system can be mounted here: " << std::strerror(errno);
    const MountUndone mount(box / "tmp");
    settle(box / "tmp", 01777);
    makeDirectory(box / "home", 0700, userA);
    makeDirectory(box / "work", 0755, userA);
    const std::string oldText = std::string(param.oldTextLength - 1, 'o') + "\n";
    writeOwned(box / "work/prog.txt", oldText, 0644, userA);
    settle(box / "work", 0555, userA);
    const Lines lines = largeProgram('n', 4, param.newLineLength);
    Script script;
    script.append(lines).save("prog.txt").display();
    expectSession(script,
                  SessionOptions{.workDirectory = (box / "work").string(),
                                 .environment = {"TMPDIR=" + (box / "tmp").string(), "HOME=" + (box / "home").string()},
                                 .runAsUser = userA});
    EXPECT_TRUE(readFile(box / "work/prog.txt").value_or("") == typed(lines)) << "the file lacks the new text";
    EXPECT_EQ(namesIn(box / "work"), std::vector<std::string>{"prog.txt"});
    EXPECT_EQ(namesIn(box / "tmp"), std::vector<std::string>{});
    EXPECT_EQ(namesIn(box / "home"), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(FileSafety, FullTemporaryDirectory,
                         ::testing::Values(FullTemporaryDirectoryCase{"NewTextTooLarge", 100, 150000},
                                           FullTemporaryDirectoryCase{"OldTextTooLarge", 600000, 100}),
                         caseName);

// --------------------------------------------- temporary files left behind

// A save removes the temporary files of its own that kills left beside its
// file, once no program holds their lock; everything else stays: a
// temporary file in use, kept copies, other files' temporaries, the user's
// own files and links.
TEST(FileSafetyStale, TemporaryFilesAreRemovedOnceNoOneHoldsThem)
{
    const TempDirectory box;
    makeDirectory(box / "work");
    writeOwned(box / "work/prog.txt", "10 old\n", 0644);
    const std::vector<std::string> stale = {".prog.txt.abcdefgh.tmp", ".prog.txt.0123zz99.tmp"};
    const std::vector<std::string> staying = {
        ".other.txt.abcdefgh.tmp",      // another file's
        ".prog.txt.abcdefgh.old-text",  // kept copies
        ".prog.txt.abcdefgh.new-text",
        ".prog.txt.backup01",      // the user's own
        ".prog.txt.ABCDEFGH.tmp",  // not a name the program makes
        ".prog.txt.abcdefg.tmp",
        ".prog.txt.inuse000.tmp",  // locked by a save in progress
        ".prog.txt.linkxxxx.tmp",  // a link
    };
    for (const std::string& name : stale)
        writeOwned(box / ("work/" + name), "a partial text", 0600);
    for (const std::string& name : staying) {
        if (name == ".prog.txt.linkxxxx.tmp")
            ASSERT_EQ(::symlink("prog.txt", (box / ("work/" + name)).c_str()), 0);
        else
            writeOwned(box / ("work/" + name), "kept", 0600);
    }
    const int inUse = ::open((box / "work/.prog.txt.inuse000.tmp").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(inUse, 0);
    ASSERT_EQ(::flock(inUse, LOCK_EX), 0);
    Script script;
    script.append({"10 new"}).save("prog.txt");
    expectSession(script, SessionOptions{.workDirectory = (box / "work").string()});
    ::close(inUse);
    std::vector<std::string> expected = staying;
    expected.emplace_back("prog.txt");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(namesIn(box / "work"), expected);
    EXPECT_EQ(readFile(box / "work/prog.txt").value_or(""), "10 new\n");
}

// Root's save in a sticky directory, where root may remove every file:
// another user's file that has the name of a temporary file of the save and
// that no program holds stays; root's own such file goes.
TEST(FileSafetyStale, AnotherUsersTemporaryFileStays)
{
    if (!runningAsRoot())
        GTEST_SKIP() << "only root may remove another user's file in a sticky directory";
    const TempDirectory box;
    makeDirectory(box / "work", 01777);
    writeOwned(box / "work/prog.txt", "10 old\n", 0644);
    writeOwned(box / "work/.prog.txt.abcdefgh.tmp", "another user's", 0600, userA);
    writeOwned(box / "work/.prog.txt.rootrest.tmp", "a partial text", 0600);
    Script script;
    script.append({"10 new"}).save("prog.txt");
    expectSession(script, SessionOptions{.workDirectory = (box / "work").string()});
    EXPECT_EQ(namesIn(box / "work"), (std::vector<std::string>{".prog.txt.abcdefgh.tmp", "prog.txt"}));
    EXPECT_EQ(readFile(box / "work/.prog.txt.abcdefgh.tmp").value_or(""), "another user's");
    EXPECT_EQ(readFile(box / "work/prog.txt").value_or(""), "10 new\n");
}

// Without /proc, a save killed while it writes leaves its temporary file
// under its hidden name; the next save removes it.
TEST(FileSafetyStale, KilledSaveWithoutProcIsCleanedUpByTheNext)
{
    if (!faultInjectionWorks())
        GTEST_SKIP() << "the fault injection library cannot be loaded into " << PtySession::binary();
    const TempDirectory box;
    makeDirectory(box / "work");
    writeOwned(box / "work/prog.txt", "10 old\n", 0644);
    const std::string stalled = (box / "stalled").string();
    const Lines lines = largeProgram('n', 2, std::size_t{16} * 1024);
    {
        PtySession session(SessionOptions{.workDirectory = (box / "work").string(),
                                          .environment = faultEnvironment({"FAULT_FAIL=proc", "FAULT_WRITE_LIMIT=4096",
                                                                           "FAULT_STALL_MARK=" + stalled})});
        session.send(entry(lines) + "prog.txt\n");
        session.pressKeys("A S");
        const auto deadline = PtySession::Clock::now() + std::chrono::seconds(10);
        while (::access(stalled.c_str(), F_OK) != 0 && PtySession::Clock::now() < deadline)
            session.waitForOutput("never said", 1, std::chrono::milliseconds(5));
        ASSERT_EQ(::access(stalled.c_str(), F_OK), 0) << "the save never began to write";
        session.sendSignal(SIGKILL);
        EXPECT_TRUE(killedBy(session.waitForExit(), SIGKILL));
    }
    ASSERT_EQ(namesIn(box / "work").size(), 2U) << "the killed save left no temporary file to clean up";
    Script script;
    script.append({"10 new"}).save("prog.txt");
    expectSession(script, SessionOptions{.workDirectory = (box / "work").string(),
                                         .environment = faultEnvironment({"FAULT_FAIL=proc"})});
    EXPECT_EQ(namesIn(box / "work"), std::vector<std::string>{"prog.txt"});
    EXPECT_EQ(readFile(box / "work/prog.txt").value_or(""), "10 new\n");
}

// Without /proc, a save's temporary file has its hidden name while the save
// writes it. Another program that saves the same file meanwhile leaves it
// alone, for the lock it holds; the first one's crash then removes it.
TEST(FileSafetyStale, TemporaryFileOfASaveInProgressStays)
{
    if (!faultInjectionWorks())
        GTEST_SKIP() << "the fault injection library cannot be loaded into " << PtySession::binary();
    const TempDirectory box;
    makeDirectory(box / "work");
    writeOwned(box / "work/prog.txt", "10 old\n", 0644);
    const std::string stalled = (box / "stalled").string();
    PtySession writing(SessionOptions{
        .workDirectory = (box / "work").string(),
        .environment = faultEnvironment({"FAULT_FAIL=proc", "FAULT_WRITE_LIMIT=4096", "FAULT_STALL_MARK=" + stalled})});
    writing.send(entry(largeProgram('n', 2, std::size_t{16} * 1024)) + "prog.txt\n");
    writing.pressKeys("A S");
    const auto deadline = PtySession::Clock::now() + std::chrono::seconds(10);
    while (::access(stalled.c_str(), F_OK) != 0 && PtySession::Clock::now() < deadline)
        writing.waitForOutput("never said", 1, std::chrono::milliseconds(5));
    ASSERT_EQ(::access(stalled.c_str(), F_OK), 0) << "the save never began to write";
    const std::vector<std::string> inUse = namesIn(box / "work");
    ASSERT_EQ(inUse.size(), 2U) << "the save in progress has no temporary file beside the file";

    Script script;
    script.append({"10 other"}).save("prog.txt");
    expectSession(script, SessionOptions{.workDirectory = (box / "work").string()});
    EXPECT_EQ(namesIn(box / "work"), inUse) << "the other save removed the temporary file of the save in progress";
    EXPECT_EQ(readFile(box / "work/prog.txt").value_or(""), "10 other\n");

    writing.sendSignal(SIGABRT);
    EXPECT_TRUE(killedBy(writing.waitForExit(), SIGABRT));
    EXPECT_EQ(namesIn(box / "work"), (std::vector<std::string>{"interpreter-interface.hup", "prog.txt"}));
    EXPECT_EQ(readFile(box / "work/prog.txt").value_or(""), "10 other\n");
}

// ---------------------------------------------- interrupted saves, by place

struct CrashCase {
    const char* name;
    std::string directory;  // where the file is, below work ("" for work itself)
    bool existing;          // else a new file
    bool secondName;        // the file has one, and is written in place
};

class CrashedSave : public ::testing::TestWithParam<CrashCase> {};

// A crash (SIGABRT, from another program) while the new text is written to
// the save's temporary file, on a system without unnamed temporary files:
// the handler removes the file by the name it has in its own directory, and
// nothing else changes there or in the current directory but for the lines
// kept.
TEST_P(CrashedSave, LeavesNothingBehind)
{
    const CrashCase& param = GetParam();
    if (!faultInjectionWorks())
        GTEST_SKIP() << "the fault injection library cannot be loaded into " << PtySession::binary();
    const TempDirectory box;
    makeDirectory(box / "work");
    const fs::path place = param.directory.empty() ? box / "work" : box / ("work/" + param.directory);
    fs::create_directories(place);
    if (param.existing)
        writeOwned(place / "prog.txt", longOldText, 0644);
    if (param.secondName) {
        ASSERT_EQ(::link((place / "prog.txt").c_str(), (place / "other.txt").c_str()), 0);
    }
    const Files before = filesIn(box / "work");
    const std::string stalled = (box / "stalled").string();
    const std::string answer = param.directory.empty() ? "prog.txt" : param.directory + "/prog.txt";
    PtySession session(SessionOptions{.workDirectory = (box / "work").string(),
                                      .environment = faultEnvironment({"FAULT_FAIL=tmpfile", "FAULT_WRITE_LIMIT=4096",
                                                                       "FAULT_STALL_MARK=" + stalled})});
    const Lines lines = largeProgram('n', 2, std::size_t{16} * 1024);
    session.send(entry(lines) + answer + "\n");
    session.pressKeys("A S");
    waitForTheStall(session, stalled);
    session.sendSignal(SIGABRT);
    EXPECT_TRUE(killedBy(session.waitForExit(), SIGABRT));
    Files expected = before;
    expected.push_back({"interpreter-interface.hup", typed(lines)});
    std::sort(expected.begin(), expected.end(), [](const FileEntry& a, const FileEntry& b) { return a.name < b.name; });
    EXPECT_TRUE(filesIn(box / "work") == expected) << "files left or changed";
}

INSTANTIATE_TEST_SUITE_P(FileSafety, CrashedSave,
                         ::testing::Values(CrashCase{"NewFileHere", "", false, false},
                                           CrashCase{"NewFileInASubdirectory", "sub", false, false},
                                           CrashCase{"ReplacedFileInASubdirectory", "sub", true, false},
                                           CrashCase{"FileWrittenInPlaceInASubdirectory", "sub", true, true},
                                           CrashCase{"NewFileTwoDirectoriesDown", "sub/deeper", false, false}),
                         caseName);

// ------------------------------------------------ where a new file is made

// Several new files in one run, with files written in place between them,
// each get mode 0666 less the umask; the file written in place keeps its
// own.
TEST(FileSafetyModes, EveryNewFileOfARunTakesTheUmask)
{
    const TempDirectory box;
    makeDirectory(box / "work");
    writeOwned(box / "work/linked.txt", "10 old\n", 0644);
    ASSERT_EQ(::link((box / "work/linked.txt").c_str(), (box / "work/second.txt").c_str()), 0);
    const mode_t previous = ::umask(0027);
    Script script;
    script.append({"10 new"}).save("first.txt").save("linked.txt").save("second.txt").save("third.txt");
    expectSession(script, SessionOptions{.workDirectory = (box / "work").string()});
    ::umask(previous);
    for (const char* name : {"first.txt", "third.txt"})
        EXPECT_EQ(modeOf(statusOf(box / "work" / name)), 0640U) << name;
    EXPECT_EQ(modeOf(statusOf(box / "work/linked.txt")), 0644U);
}

// A name directly below the root directory is that file, not one in the
// current directory.
TEST(FileSafetyPlaces, NameBelowTheRootDirectory)
{
    if (!runningAsRoot())
        GTEST_SKIP() << "only root may make a file in /";
    const TempDirectory box;
    makeDirectory(box / "work");
    const std::string base = "interpreter-interface-test-" + std::to_string(::getpid()) + ".txt";
    const fs::path atRoot = fs::path("/") / base;
    struct Removed {
        fs::path path;
        ~Removed() { ::unlink(path.c_str()); }
    } removed{atRoot};
    Script script;
    script.append({"10 at the root"}).save("/" + base).append({"20 and again"}).save("/" + base);
    expectSession(script, SessionOptions{.workDirectory = (box / "work").string()});
    EXPECT_EQ(readFile(atRoot).value_or(""), "10 at the root\n20 and again\n");
    EXPECT_EQ(namesIn(box / "work"), std::vector<std::string>{});
}

// For a user who may not make a file in /, such a name is refused: it is
// not taken for the same name in the current directory instead.
TEST(FileSafetyPlaces, NameBelowTheRootDirectoryThatTheUserCannotMake)
{
    std::optional<uid_t> user;
    std::string why;
    if (runningAsRoot() && !canRunAs(userA, why))
        GTEST_SKIP() << why;
    if (runningAsRoot())
        user = userA;
    else if (::access("/", W_OK) == 0)
        GTEST_SKIP() << "this user may make files in /";
    const TempDirectory box;
    makeDirectory(box / "work", 0777);
    const std::string base = "interpreter-interface-test-" + std::to_string(::getpid()) + ".txt";
    Script script;
    script.append({"10 not here"}).saveFails("/" + base, cannotOpen).display();
    expectSession(script, SessionOptions{.workDirectory = (box / "work").string(), .runAsUser = user});
    EXPECT_EQ(namesIn(box / "work"), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(fs::path("/") / base));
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

// A read-only file of the user's own is refused and kept, which only a user
// other than root shows, since root may write it: the tests' own user, or
// user A when the tests run as root. With the binary in a directory the user
// cannot enter (a checkout under /root), user A runs a copy of it.
struct UnprivilegedCase {
    const char* name;
    bool binaryOutOfReach;
};

class Unprivileged : public ::testing::TestWithParam<UnprivilegedCase> {};

TEST_P(Unprivileged, ReadOnlyFileIsRefusedAndKept)
{
    if (!runningAsRoot() && GetParam().binaryOutOfReach)
        GTEST_SKIP() << "only root can run the program as another user, for whom the binary is out of reach";
    const std::optional<uid_t> user = ordinaryUser();
    const TempDirectory box;
    std::optional<EnvironmentScope> binary;
    if (GetParam().binaryOutOfReach) {
        makeDirectory(box / "closed", 0700);
        const std::string closed = (box / "closed/interpreter-interface").string();
        fs::copy_file(PtySession::binary(), closed);
        ::chmod(closed.c_str(), 0755);
        binary.emplace("INTERPRETER_BINARY", closed);
    }
    if (user) {
        ASSERT_TRUE(userCanRunProgram(*user)) << "user " << *user << " cannot run " << PtySession::binary();
    }
    makeDirectory(box / "work", 0755, user);
    writeOwned(box / "work/prog.txt", "10 old\n", 0444, user);
    Script script;
    script.append({"10 new"}).saveFails("prog.txt", cannotOpen).display();
    expectSession(script, SessionOptions{.workDirectory = (box / "work").string(), .runAsUser = user});
    EXPECT_EQ(readFile(box / "work/prog.txt").value_or(""), "10 old\n");
    EXPECT_EQ(modeOf(statusOf(box / "work/prog.txt")), 0444U);
    EXPECT_EQ(namesIn(box / "work"), std::vector<std::string>{"prog.txt"});
}

INSTANTIATE_TEST_SUITE_P(FileSafety, Unprivileged,
                         ::testing::Values(UnprivilegedCase{"BinaryWithinReach", false},
                                           UnprivilegedCase{"BinaryOutOfReach", true}),
                         caseName);

}  // namespace

#else

#include <gtest/gtest.h>

TEST(FileSafety, NeedsLinux)
{
    GTEST_SKIP() << "access lists (libacl), bind mounts, prlimit on the running program and LD_PRELOAD are Linux's";
}

#endif  // __linux__
