// Loading a program from a file (L) and saving it to one (S) where the
// operating system has its say: permissions, modes, owners, links, devices,
// and faults injected into the program's system calls. What a failure must
// leave is the file that was there and the program in memory. The dialogue
// of ordinary loads and saves is in the tables of tests/DialogueCases.cpp.
// A limit set on the running program as `ulimit -f` sets it takes prlimit:
// that row is skipped where that is not Linux.

#include "Dialogue.h"
#include "DialogueCases.h"
#include "FileSafety.h"
#include "Scripted.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

using namespace dialogue;
using namespace testsupport;
namespace fs = std::filesystem;

namespace {

using safety::modeOf;
using safety::runningAsRoot;
using testsupport::PrintTo;

// More than the 100 bytes the size-limited sessions may write.
const std::vector<std::string> largerThanLimit = {
    "10 let total = 0",
    "20 for i = 1 to 10: total = total + i",
    "30 print \"the total is \"; total",
    "40 print \"and that is all there is to it\"",
    "50 end",
};

std::string octal(mode_t mode)
{
    std::ostringstream text;
    text << '0' << std::oct << mode;
    return text.str();
}

// The process umask for the lifetime of the object; the program started
// meanwhile inherits it.
class UmaskScope {
public:
    explicit UmaskScope(mode_t mask) : previous(::umask(mask)) {}
    UmaskScope(const UmaskScope&) = delete;
    UmaskScope& operator=(const UmaskScope&) = delete;
    ~UmaskScope() { ::umask(previous); }

private:
    mode_t previous;
};

// The ways the tests make a save fail: a limit on the file size with SIGXFSZ
// ignored, the same limit set as `ulimit -f` sets it (SIGXFSZ as the program
// has it), a disk that fills, or the fault injection library failing one
// system call.
enum class Fault { sizeLimit, sizeLimitAsUlimitSets, diskFull, fsync, rename, close };

// Each test gets a fresh directory; the program runs in its subdirectory
// work, so that the test can keep things of its own beside it.
class FileFixture : public ::testing::Test {
public:
    void SetUp() override
    {
        root = temporary.path().string();
        dir = root + "/work";
        ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0) << std::strerror(errno);
    }

    [[nodiscard]] std::string path(std::string_view name) const { return dir + "/" + std::string(name); }

    void writeFile(std::string_view name, const std::string& content, mode_t mode = 0644) const
    {
        testsupport::writeFile(path(name), content);
        ASSERT_EQ(::chmod(path(name).c_str(), mode), 0) << std::strerror(errno);
    }

    [[nodiscard]] std::string readFile(std::string_view name) const
    {
        const std::optional<std::string> content = testsupport::readFile(path(name));
        EXPECT_TRUE(content.has_value()) << "cannot read " << path(name);
        return content.value_or("");
    }

    void makeDirectory(std::string_view name, mode_t mode = 0755) const
    {
        ASSERT_EQ(::mkdir(path(name).c_str(), mode), 0) << std::strerror(errno);
        ASSERT_EQ(::chmod(path(name).c_str(), mode), 0) << std::strerror(errno);
    }

    // The names in the work directory (or a directory below it), sorted;
    // hidden ones included, so that a temporary file left behind shows.
    [[nodiscard]] std::vector<std::string> entries(std::string_view below = "") const
    {
        return namesIn(below.empty() ? dir : path(below));
    }

    [[nodiscard]] struct stat linkStatus(std::string_view name) const
    {
        struct stat status {};
        EXPECT_EQ(::lstat(path(name).c_str(), &status), 0) << name << ": " << std::strerror(errno);
        return status;
    }

    [[nodiscard]] SessionOptions options() const
    {
        SessionOptions inDirectory;
        inDirectory.workDirectory = dir;
        return inDirectory;
    }

    // The session options that load the fault injection library, with the
    // settings given as NAME=value.
    [[nodiscard]] SessionOptions faultOptions(std::vector<std::string> settings) const
    {
        SessionOptions faulty = options();
        faulty.environment = faultEnvironment(std::move(settings));
        return faulty;
    }

    // The session options that make the program's writes fail so; none,
    // with the reason, when that cannot be done here.
    [[nodiscard]] std::optional<SessionOptions> faultSession(Fault fault, std::string& why) const
    {
        if (fault == Fault::sizeLimit) {
            SessionOptions limited = options();
            limited.fileSizeLimit = 100;
            return limited;
        }
        if (fault == Fault::sizeLimitAsUlimitSets)
            return options();  // the limit is set once the program runs

        if (!faultInjectionWorks()) {
            why = "the fault injection library cannot be loaded into " + PtySession::binary();
            return std::nullopt;
        }
        if (fault == Fault::diskFull)
            return faultOptions({"FAULT_WRITE_LIMIT=65536"});
        return faultOptions({std::string("FAULT_FAIL=") + (fault == Fault::fsync    ? "fsync"
                                                           : fault == Fault::rename ? "rename"
                                                                                    : "close")});
    }

    TempDirectory temporary;
    std::string root;
    std::string dir;
};

constexpr const char* rootIgnoresPermissions =
    "running as root, which is not held back by file and directory permissions";

constexpr uid_t nobody = safety::userA;

// Permissions hold back users, not root: as root, the fixture is given to
// user nobody and the program runs as that user. False, with the reason, when
// that cannot be done here.
bool runAsUserHeldBackByPermissions(const std::string& root, SessionOptions& options, std::string& why)
{
    if (!runningAsRoot())
        return true;
    if (!userCanRunProgram(nobody)) {
        why = std::string(rootIgnoresPermissions) + ", and user nobody cannot run " + PtySession::binary();
        return false;
    }
    std::error_code error;
    bool given = ::lchown(root.c_str(), nobody, nobody) == 0;
    for (auto it = fs::recursive_directory_iterator(root, error);
         given && !error && it != fs::recursive_directory_iterator(); it.increment(error))
        given = ::lchown(it->path().c_str(), nobody, nobody) == 0;
    if (!given || error) {
        why = "cannot give the fixture to user nobody";
        return false;
    }
    options.runAsUser = nobody;
    return true;
}

// ---------------------------------------------------------------- loading

// A file the user may not read: the message, and the old program still
// there. (The loads that cannot start for any user are in the tables.)
TEST_F(FileFixture, UnreadableFileKeepsTheProgram)
{
    writeFile("secret.txt", "hidden\n", 0200);
    SessionOptions sessionOptions = options();
    std::string why;
    if (!runAsUserHeldBackByPermissions(root, sessionOptions, why))
        GTEST_SKIP() << why;
    Script script;
    script.append({"keep me", "  and me"}).loadFails("secret.txt", cannotOpen).display();
    expectSession(script, sessionOptions);
    EXPECT_EQ(entries(), std::vector<std::string>{"secret.txt"});
}

// Reads that fail part-way, injected into the program: read() on the file
// delivers `readable` bytes and then fails with EIO.
struct ReadErrorCase {
    const char* name;
    std::string content;
    std::size_t readable;
    std::string_view message;
};

std::vector<ReadErrorCase> readErrorCases()
{
    const std::string small = "alpha\nbeta\n\ngamma\n";
    return {
        // Nothing could be read at all: that is a file that cannot be opened.
        {"AtTheFirstByte", small, 0, cannotOpen},
        {"InsideALine", small, 8, cannotRead},
        {"AfterALineBreak", small, 11, cannotRead},
        {"BeforeTheLastByte", small, small.size() - 1, cannotRead},
        {"PastAMegabyte", largeFileContent(), 1500000, cannotRead},
    };
}

class FileReadError : public FileFixture, public ::testing::WithParamInterface<ReadErrorCase> {};

// The lines whose line break came before the failure are echoed as they were
// read; then the message, and the program is the one held before.
TEST_P(FileReadError, KeepsTheProgramHeldBefore)
{
    if (!faultInjectionWorks())
        GTEST_SKIP() << "the fault injection library cannot be loaded into " << PtySession::binary();
    const ReadErrorCase& param = GetParam();
    writeFile("prog.txt", param.content);
    const std::string readBeforeFailure = param.content.substr(0, param.readable);
    std::vector<std::string> echoed = programLinesOf(readBeforeFailure);
    if (!readBeforeFailure.empty() && readBeforeFailure.back() != '\n' && !echoed.empty())
        echoed.pop_back();  // its line break was never read
    Script failing;
    failing.append({"old 0", "old 1"}).loadFails("prog.txt", param.message, echoed).display();
    expectSession(failing,
                  faultOptions({"FAULT_READ_FILE=prog.txt", "FAULT_READ_BYTES=" + std::to_string(param.readable)}));
    // With the library loaded but aimed at another file, the same file loads.
    Script healthy;
    healthy.append({"old 0", "old 1"}).load("prog.txt", programLinesOf(param.content)).display();
    expectSession(healthy, faultOptions({"FAULT_READ_FILE=other.txt", "FAULT_READ_BYTES=0"}));
    EXPECT_EQ(readFile("prog.txt"), param.content);
}

INSTANTIATE_TEST_SUITE_P(File, FileReadError, ::testing::ValuesIn(readErrorCases()), caseName);

// Files as other editors write them: a UTF-8 byte-order mark at the start
// is not part of line 0, UTF-16 with its mark is read as UTF-8; an insert
// before line 0 and a save then give a UTF-8 file without a mark.
struct EncodingCase {
    const char* name;
    std::string content;
    Lines lines;  // as loaded; none when the file is not valid text
    Lines echoedBeforeFailure = {};
};

// The text in UTF-16 of that byte order, mark first.
std::string utf16(std::u16string_view text, bool littleEndian)
{
    std::string bytes = littleEndian ? "\xFF\xFE" : "\xFE\xFF";
    for (const char16_t unit : text) {
        const auto low = static_cast<char>(unit & 0xFF);
        const auto high = static_cast<char>(unit >> 8);
        bytes += littleEndian ? std::string{low, high} : std::string{high, low};
    }
    return bytes;
}

const EncodingCase encodingCases[] = {
    {"Utf8WithMark",
     "\xEF\xBB\xBF"
     "10 print \"h\xC3\xA9\"\n20 end\n",
     {"10 print \"h\xC3\xA9\"", "20 end"}},
    {"Utf8MarkBeforeAnEmptyLine", "\xEF\xBB\xBF\n20 end\n", {"20 end"}},
    {"Utf8MarkLaterIsText",
     "10 a\n\xEF\xBB\xBF"
     "20 b\n",
     {"10 a",
      "\xEF\xBB\xBF"
      "20 b"}},
    {"Utf16LittleEndian",
     utf16(u"10 print \"\u00e9\u20ac\"\n\n20 \U0001F600 end\n", true),
     {"10 print \"\xC3\xA9\xE2\x82\xAC\"", "20 \xF0\x9F\x98\x80 end"}},
    {"Utf16BigEndianWithoutFinalLineBreak", utf16(u"10 a\n20 \u00fc", false), {"10 a", "20 \xC3\xBC"}},
    {"Utf16OddByteAtTheEnd", utf16(u"10 a\n20 b", true) + "x", {}, {"10 a"}},
    {"Utf16LoneSurrogate",
     utf16(u"10 a\n", true) + std::string("\x00\xDC"
                                          "b\0\n\0",
                                          6),
     {}},
};

class FileEncoding : public FileFixture, public ::testing::WithParamInterface<EncodingCase> {};

TEST_P(FileEncoding, IsReadAsUtf8AndSavedWithoutAMark)
{
    const EncodingCase& param = GetParam();
    writeFile("prog.txt", param.content);
    Script script;
    script.append({"old 0"});
    if (param.lines.empty()) {
        script.loadFails("prog.txt", cannotRead, param.echoedBeforeFailure).display();
        expectSession(script, options());
        EXPECT_EQ(readFile("prog.txt"), param.content);
        return;
    }
    script.load("prog.txt", param.lines).insertTyped(0, "5 first\n.\n", {"5 first"}).save("saved.txt");
    expectSession(script, options());
    std::string saved = "5 first\n";
    for (const std::string& line : param.lines)
        saved += line + "\n";
    EXPECT_EQ(readFile("saved.txt"), saved);
}

INSTANTIATE_TEST_SUITE_P(File, FileEncoding, ::testing::ValuesIn(encodingCases), caseName);

// ----------------------------------------------------------------- saving

using FileSave = FileFixture;

// A device is written to, not replaced: a device that takes no byte fails
// the save, one that takes them all lets it succeed, and either way it stays
// the device it was and nothing is left in the program's directory.
struct DeviceCase {
    const char* name;
    const char* device;
    std::vector<std::string> lines;
    bool takesTheLines;
};

const DeviceCase deviceCases[] = {
    {"FullDeviceSaysCannotWrite", "/dev/full", {"a line that will not fit"}, false},
    {"NullDeviceTakesTheLines", "/dev/null", {"into nothing", "and more"}, true},
};

class SaveToDevice : public FileFixture, public ::testing::WithParamInterface<DeviceCase> {};

TEST_P(SaveToDevice, StaysADevice)
{
    const DeviceCase& param = GetParam();
    Script script;
    script.append(param.lines);
    if (param.takesTheLines)
        script.save(param.device);
    else
        script.saveFails(param.device, cannotWrite).display();
    expectSession(script, options());
    struct stat status {};
    ASSERT_EQ(::stat(param.device, &status), 0);
    EXPECT_TRUE(S_ISCHR(status.st_mode)) << param.device << " is no longer a device";
    EXPECT_EQ(entries(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(File, SaveToDevice, ::testing::ValuesIn(deviceCases), caseName);

TEST_F(FileSave, FifoIsWrittenToAndStaysAFifo)
{
    ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0644), 0) << std::strerror(errno);
    // A reader waits at the other end, so that the program's open does not.
    const int reader = ::open(path("pipe").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0) << std::strerror(errno);
    const std::vector<std::string> lines = {"through", "the pipe"};
    Script script;
    script.append(lines).save("pipe");
    expectSession(script, options());
    std::string received;
    char buffer[4096];
    for (ssize_t got = ::read(reader, buffer, sizeof buffer); got > 0; got = ::read(reader, buffer, sizeof buffer))
        received.append(buffer, static_cast<std::size_t>(got));
    ::close(reader);
    EXPECT_EQ(received, typed(lines));
    EXPECT_TRUE(S_ISFIFO(linkStatus("pipe").st_mode));
    EXPECT_EQ(entries(), std::vector<std::string>{"pipe"});
}

// (A file with two names is written in place, so that both names see the
// new lines: a row of the table InPlace in FileSafetyTest.cpp.)

// The file is replaced as a whole: whoever has the old one open keeps
// reading the old lines, and never sees a half-written file.
TEST_F(FileSave, ReplacesTheFileAsAWhole)
{
    const std::string old = "10 the old\n20 program\n";
    writeFile("prog.txt", old);
    const int heldOpen = ::open(path("prog.txt").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(heldOpen, 0) << std::strerror(errno);
    const std::vector<std::string> lines = {"10 the new", "20 program", "30 is longer"};
    Script script;
    script.append(lines).save("prog.txt");
    expectSession(script, options());
    char buffer[256];
    const ssize_t got = ::pread(heldOpen, buffer, sizeof buffer, 0);
    ::close(heldOpen);
    ASSERT_GE(got, 0);
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(got)), old);
    EXPECT_EQ(readFile("prog.txt"), typed(lines));
    EXPECT_EQ(entries(), std::vector<std::string>{"prog.txt"});
}

struct ModeCase {
    const char* name;
    mode_t mode;
};

class FileSaveKeepsMode : public FileFixture, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(FileSaveKeepsMode, OfTheFileReplaced)
{
    // The set-user-ID and set-group-ID bits must outlive the writing of the
    // lines, which clears them on a file that has them already. Root's
    // writes do not, unless it runs without CAP_FSETID.
    SessionOptions options = this->options();
    const mode_t mode = GetParam().mode;
    if ((mode & 06000) != 0 && runningAsRoot()) {
        if (!faultInjectionWorks())
            GTEST_SKIP() << "as root, the program's writes keep set-ID bits, and the fault injection library "
                            "that takes away CAP_FSETID cannot be loaded into "
                         << PtySession::binary();
        options = faultOptions({"FAULT_NO_FSETID=1"});
    }
    // A mask that would give a new file other bits.
    const UmaskScope mask(0077);
    writeFile("prog.txt", "old\n", mode);
    Script script;
    script.append({"new"}).save("prog.txt");
    expectSession(script, options);
    EXPECT_EQ(octal(modeOf(linkStatus("prog.txt"))), octal(mode));
    EXPECT_EQ(readFile("prog.txt"), "new\n");
    EXPECT_EQ(entries(), std::vector<std::string>{"prog.txt"});
}

INSTANTIATE_TEST_SUITE_P(File, FileSaveKeepsMode,
                         ::testing::Values(ModeCase{"Mode0640", 0640}, ModeCase{"Mode0600", 0600},
                                           ModeCase{"Mode0644", 0644}, ModeCase{"Mode0755", 0755},
                                           ModeCase{"Mode0604", 0604}, ModeCase{"Mode0666", 0666},
                                           ModeCase{"Mode02750", 02750}, ModeCase{"Mode04750", 04750}),
                         caseName);

struct UmaskCase {
    const char* name;
    mode_t mask;
    mode_t mode;
};

class FileSaveNewFileMode : public FileFixture, public ::testing::WithParamInterface<UmaskCase> {};

TEST_P(FileSaveNewFileMode, IsReadWriteLessTheUmask)
{
    const UmaskScope mask(GetParam().mask);
    Script script;
    script.append({"new"}).save("prog.txt");
    expectSession(script, options());
    EXPECT_EQ(octal(modeOf(linkStatus("prog.txt"))), octal(GetParam().mode));
    EXPECT_EQ(entries(), std::vector<std::string>{"prog.txt"});
}

INSTANTIATE_TEST_SUITE_P(File, FileSaveNewFileMode,
                         ::testing::Values(UmaskCase{"Umask022", 0022, 0644}, UmaskCase{"Umask077", 0077, 0600},
                                           UmaskCase{"Umask0", 0, 0666}, UmaskCase{"Umask027", 0027, 0640},
                                           UmaskCase{"Umask0222", 0222, 0444}),
                         caseName);

TEST_F(FileSave, KeepsOwnerAndGroup)
{
    if (!runningAsRoot())
        GTEST_SKIP() << "only root can give a file another owner to see whether it is kept";
    writeFile("prog.txt", "old\n", 0640);
    ASSERT_EQ(::chown(path("prog.txt").c_str(), 4321, 8765), 0) << std::strerror(errno);
    Script script;
    script.append({"new"}).save("prog.txt");
    expectSession(script, options());
    const struct stat status = linkStatus("prog.txt");
    EXPECT_EQ(status.st_uid, 4321U);
    EXPECT_EQ(status.st_gid, 8765U);
    EXPECT_EQ(modeOf(status), 0640U);
    EXPECT_EQ(readFile("prog.txt"), "new\n");
}

// A file the user may not write is left alone; root may write it, and it
// keeps its bits.
TEST_F(FileSave, ReadOnlyFile)
{
    writeFile("prog.txt", "old\n", 0444);
    Script script;
    script.append({"new"});
    if (runningAsRoot())
        script.save("prog.txt");
    else
        script.saveFails("prog.txt", cannotOpen);
    expectSession(script, options());
    EXPECT_EQ(readFile("prog.txt"), runningAsRoot() ? "new\n" : "old\n");
    EXPECT_EQ(octal(modeOf(linkStatus("prog.txt"))), "0444");
    EXPECT_EQ(entries(), std::vector<std::string>{"prog.txt"});
}

// In a directory that takes no new file, an existing file is written in
// place and a new one cannot be made.
TEST_F(FileSave, DirectoryThatTakesNoNewFile)
{
    makeDirectory("locked", 0755);
    writeFile("locked/prog.txt", "old\n", 0644);
    const ino_t inode = linkStatus("locked/prog.txt").st_ino;
    SessionOptions sessionOptions = options();
    std::string why;
    if (!runAsUserHeldBackByPermissions(root, sessionOptions, why))
        GTEST_SKIP() << why;
    ASSERT_EQ(::chmod(path("locked").c_str(), 0555), 0);
    const std::vector<std::string> lines = {"new 1", "new 2"};
    Script script;
    script.append(lines).save("locked/prog.txt").saveFails("locked/new.txt", cannotOpen);
    expectSession(script, sessionOptions);
    EXPECT_EQ(readFile("locked/prog.txt"), typed(lines));
    EXPECT_EQ(linkStatus("locked/prog.txt").st_ino, inode);
    EXPECT_EQ(entries("locked"), std::vector<std::string>{"prog.txt"});
}

// Saving through a symbolic link replaces the file it leads to; the link
// stays as it was.
struct LinkCase {
    const char* name;
    std::string linkName;
    std::string linkTarget;  // as written in the link; empty: the file's absolute path
    std::string file;        // the file it leads to, below the work directory
    bool fileExists;
};

class FileSaveThroughLink : public FileFixture, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(FileSaveThroughLink, ReplacesTheTargetAndKeepsTheLink)
{
    const LinkCase& param = GetParam();
    const std::string linkTarget = param.linkTarget.empty() ? path(param.file) : param.linkTarget;
    makeDirectory("sub");
    if (param.fileExists)
        writeFile(param.file, "old target\n", 0640);
    ASSERT_EQ(::symlink(linkTarget.c_str(), path(param.linkName).c_str()), 0) << std::strerror(errno);
    ASSERT_EQ(::symlink(param.linkName.c_str(), path("chain").c_str()), 0) << std::strerror(errno);
    // Afterwards the directories hold what they held, and the file.
    std::vector<std::string> top = entries();
    std::vector<std::string> sub = entries("sub");
    if (!param.fileExists) {
        const bool inSub = param.file.rfind("sub/", 0) == 0;
        (inSub ? sub : top).push_back(inSub ? param.file.substr(4) : param.file);
        std::sort(top.begin(), top.end());
        std::sort(sub.begin(), sub.end());
    }
    Script script;
    script.append({"through", "the link"}).save(param.linkName);
    script.append({"and through a link to the link"}).save("chain");
    expectSession(script, options());
    for (const std::string& link : {param.linkName, std::string("chain")}) {
        ASSERT_TRUE(S_ISLNK(linkStatus(link).st_mode)) << link << " is no longer a symbolic link";
        EXPECT_EQ(fs::read_symlink(path(link)).string(), link == "chain" ? param.linkName : linkTarget);
    }
    EXPECT_EQ(readFile(param.file), typed(script.lines()));
    if (param.fileExists) {
        EXPECT_EQ(octal(modeOf(linkStatus(param.file))), "0640");
    }
    EXPECT_EQ(entries(), top);
    EXPECT_EQ(entries("sub"), sub);
}

INSTANTIATE_TEST_SUITE_P(
    File, FileSaveThroughLink,
    ::testing::Values(LinkCase{"InTheSameDirectory", "link.txt", "target.txt", "target.txt", true},
                      LinkCase{"IntoASubdirectory", "link.txt", "sub/target.txt", "sub/target.txt", true},
                      LinkCase{"ByAbsolutePath", "link.txt", "", "sub/target.txt", true},
                      // Nothing there yet: the file is made where the link leads.
                      LinkCase{"ToAFileNotYetThere", "link.txt", "sub/target.txt", "sub/target.txt", false}),
    caseName);

// Saves that fail after the file was opened, whether the file is replaced
// or (with a second name) written in place: the message instead of the
// count, the old file as it was, the program as it was, no temporary file
// left behind, and no end by SIGXFSZ.

struct SaveFailureCase {
    const char* name;
    Fault fault;
    bool secondName;     // prog.txt has a second name, so it is written in place
    std::string target;  // "prog.txt" exists; "new.txt" does not
};

class FileSaveFailure : public FileFixture, public ::testing::WithParamInterface<SaveFailureCase> {};

TEST_P(FileSaveFailure, LeavesTheOldFileAsItWas)
{
    const SaveFailureCase& param = GetParam();
    std::string why;
    const std::optional<SessionOptions> options = faultSession(param.fault, why);
    if (!options)
        GTEST_SKIP() << why;
    Prepare prepare;
    if (param.fault == Fault::sizeLimitAsUlimitSets) {
#ifdef __linux__
        prepare = [](PtySession& session) {
            return session.waitForOutput(choicePrompt) && safety::limitProgram(session.pid(), RLIMIT_FSIZE, 100);
        };
#else
        GTEST_SKIP() << needsLinux;
#endif
    }
    const std::string old = "10 old first line\n20 old second line\n";
    writeFile("prog.txt", old, 0640);
    if (param.secondName) {
        ASSERT_EQ(::link(path("prog.txt").c_str(), path("other.txt").c_str()), 0) << std::strerror(errno);
    }
    const struct stat before = linkStatus("prog.txt");
    const std::vector<std::string> names = entries();
    // The full disk takes 64 KiB: the save fails after several writes.
    std::vector<std::string> lines = largerThanLimit;
    if (param.fault == Fault::diskFull) {
        for (char letter = 'a'; letter < 'e'; ++letter)
            lines.emplace_back(std::size_t{40} * 1024, letter);
    }
    Script script;
    script.append(lines).saveFails(param.target, cannotWrite).display().quit();
    const SessionResult result = runSession({.keys = script.keys, .text = script.input}, *options, prepare);
    EXPECT_FALSE(killedBy(result.status, SIGXFSZ));
    expectSession(result, script.expected);
    EXPECT_EQ(entries(), names);
    EXPECT_EQ(readFile("prog.txt"), old);
    const struct stat after = linkStatus("prog.txt");
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_nlink, before.st_nlink);
    EXPECT_EQ(octal(modeOf(after)), "0640");
}

INSTANTIATE_TEST_SUITE_P(
    File, FileSaveFailure,
    ::testing::Values(
        SaveFailureCase{"SizeLimitOverExistingFile", Fault::sizeLimit, false, "prog.txt"},
        SaveFailureCase{"SizeLimitOverAFileWithASecondName", Fault::sizeLimit, true, "prog.txt"},
        SaveFailureCase{"SizeLimitNewFile", Fault::sizeLimit, false, "new.txt"},
        SaveFailureCase{"UlimitSizeLimitOverExistingFile", Fault::sizeLimitAsUlimitSets, false, "prog.txt"},
        SaveFailureCase{"UlimitSizeLimitOverAFileWithASecondName", Fault::sizeLimitAsUlimitSets, true, "prog.txt"},
        SaveFailureCase{"UlimitSizeLimitNewFile", Fault::sizeLimitAsUlimitSets, false, "new.txt"},
        SaveFailureCase{"DiskFullOverExistingFile", Fault::diskFull, false, "prog.txt"},
        SaveFailureCase{"DiskFullOverAFileWithASecondName", Fault::diskFull, true, "prog.txt"},
        SaveFailureCase{"DiskFullNewFile", Fault::diskFull, false, "new.txt"},
        SaveFailureCase{"SyncFailsOverExistingFile", Fault::fsync, false, "prog.txt"},
        SaveFailureCase{"SyncFailsOverAFileWithASecondName", Fault::fsync, true, "prog.txt"},
        SaveFailureCase{"SyncFailsNewFile", Fault::fsync, false, "new.txt"},
        SaveFailureCase{"RenameFailsOverExistingFile", Fault::rename, false, "prog.txt"},
        SaveFailureCase{"RenameFailsNewFile", Fault::rename, false, "new.txt"},
        SaveFailureCase{"CloseFailsOverExistingFile", Fault::close, false, "prog.txt"},
        SaveFailureCase{"CloseFailsNewFile", Fault::close, false, "new.txt"}),
    caseName);

// Through a link, a failed save leaves the file it leads to as it was.
TEST_F(FileSave, FailureThroughLinkKeepsTheTarget)
{
    makeDirectory("sub");
    writeFile("sub/target.txt", "old target\n", 0640);
    ASSERT_EQ(::symlink("sub/target.txt", path("link.txt").c_str()), 0) << std::strerror(errno);
    SessionOptions options = this->options();
    options.fileSizeLimit = 100;
    Script script;
    script.append(largerThanLimit).saveFails("link.txt", cannotWrite);
    expectSession(script, options);
    EXPECT_TRUE(S_ISLNK(linkStatus("link.txt").st_mode));
    EXPECT_EQ(readFile("sub/target.txt"), "old target\n");
    EXPECT_EQ(entries(), (std::vector<std::string>{"link.txt", "sub"}));
    EXPECT_EQ(entries("sub"), std::vector<std::string>{"target.txt"});
}

}  // namespace
