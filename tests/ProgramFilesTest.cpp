// Loading a program from a file (L) and saving it to one (S): the dialogue to
// the byte, what ends up on the disk, and that a failure loses neither the
// file that was there nor the program in memory.

#include "Dialogue.h"
#include "Scripted.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

using namespace dialogue;
namespace fs = std::filesystem;

namespace {

// The cases of the tables below show by their names in test reports.
template <typename Case>
requires requires(const Case& entry) { entry.name; }
void PrintTo(const Case& entry, std::ostream* out) { *out << entry.name; }

const std::string cannotWrite = "\nCannot write this file!\n\n";
const std::string cannotRead = "\nCannot read this file!\n";

std::string saved(std::size_t count) { return "Totally " + std::to_string(count) + " lines of code saved.\n\n"; }

std::string echoes(const std::vector<std::string>& lines)
{
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i)
        text += "Line[" + std::to_string(i) + "] read:" + lines[i] + "\n";
    return text;
}

// The lines a file holds for the program: the non-empty ones, without their
// line breaks, the last one kept even without a line break.
std::vector<std::string> programLinesOf(const std::string& content)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < content.size()) {
        const auto lineBreak = content.find('\n', start);
        const auto end = lineBreak == std::string::npos ? content.size() : lineBreak;
        if (end > start)
            lines.push_back(content.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// What a save of lines must put in the file.
std::string fileOf(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

// Large texts are not printed whole when they differ.
void expectSameBytes(const std::string& actual, const std::string& expected)
{
    if (actual == expected)
        return;
    if (actual.size() + expected.size() < 20000) {
        EXPECT_EQ(actual, expected);
        return;
    }
    std::size_t at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at])
        ++at;
    const std::size_t from = at < 100 ? 0 : at - 100;
    ADD_FAILURE() << "sizes " << actual.size() << " and " << expected.size() << " (expected), first difference at "
                  << at << "\n  actual:   ..." << actual.substr(from, 200) << "\n  expected: ..."
                  << expected.substr(from, 200);
}

// A session built command by command: the keys pressed, what is typed on
// standard input and the output it must give, while keeping track of the
// program the binary holds.
class Script {
public:
    // A; the first `buffered` lines are left over in the input already, the
    // others are typed, then the terminator.
    Script& append(const std::vector<std::string>& lines, std::size_t buffered = 0)
    {
        for (std::size_t i = buffered; i < lines.size(); ++i)
            input += lines[i] + "\n";
        input += ".\n";
        keys += "A ";
        expected += dialogue::append(program, lines);
        program.insert(program.end(), lines.begin(), lines.end());
        return *this;
    }

    // L that loads lines. An empty answer types nothing: the name is
    // already in the input.
    Script& load(std::string_view answer, const std::vector<std::string>& lines)
    {
        type(answer);
        keys += "L ";
        expected += choose('L', "[LOAD PROGRAM]:") + loadPrompt + echoes(lines) + trailer("[LOAD PROGRAM]");
        program = lines;
        return *this;
    }

    // L that echoes some lines, then fails with message; the program stays.
    Script& loadFails(std::string_view answer, std::string_view message, const std::vector<std::string>& echoed = {})
    {
        type(answer);
        keys += "L ";
        expected += choose('L', "[LOAD PROGRAM]:") + loadPrompt + echoes(echoed) + std::string(message) +
                    trailer("[LOAD PROGRAM]");
        return *this;
    }

    Script& save(std::string_view answer) { return saveAnswered(answer, saved(program.size())); }
    Script& saveFails(std::string_view answer, std::string_view message) { return saveAnswered(answer, message); }

    Script& display()
    {
        keys += "C ";
        expected += dialogue::display(program);
        return *this;
    }

    [[nodiscard]] const std::vector<std::string>& lines() const { return program; }

    // Runs the session, ended by Q, and checks all of its output.
    void run(SessionOptions options) const
    {
        const SessionResult result = runSession(keys + "Q", input, std::move(options));
        EXPECT_TRUE(exitedWith(result.status, 0)) << "wait status " << result.status;
        expectSameBytes(result.output, expected + quit());
        EXPECT_EQ(result.errors, "");
        EXPECT_TRUE(result.terminalRestored);
    }

private:
    void type(std::string_view answer)
    {
        if (!answer.empty()) {
            input += answer;
            input += '\n';
        }
    }

    Script& saveAnswered(std::string_view answer, std::string_view result)
    {
        type(answer);
        keys += "S ";
        expected += choose('S', "[SAVE]:") + savePrompt + std::string(result) + trailer("[SAVE CODE INTO A FILE]");
        return *this;
    }

    std::string keys;
    std::string input;
    std::string expected;
    std::vector<std::string> program;
};

// More than the 100 bytes the size-limited sessions may write.
const std::vector<std::string> largerThanLimit = {
    "10 let total = 0",
    "20 for i = 1 to 10: total = total + i",
    "30 print \"the total is \"; total",
    "40 print \"and that is all there is to it\"",
    "50 end",
};

// About 2.7 MB: many lines of different lengths with empty lines among them,
// one line longer than a megabyte, odd bytes, and no line break at the end.
std::string largeFileContent()
{
    std::string text;
    for (int i = 0; text.size() < 1200000; ++i) {
        text += "line " + std::to_string(i) + " " + std::string(static_cast<std::size_t>(i % 131), 'x') + "\n";
        if (i % 37 == 0)
            text += "\n\n";
    }
    text += std::string(1500000, 'y') + "\n";
    text += std::string("\t\xff\x80 odd \r bytes\0 here\n", 23);
    for (int i = 0; i < 1000; ++i)
        text += "tail " + std::to_string(i) + "\n";
    text += "no line break at the end";
    return text;
}

mode_t modeOf(const struct stat& status) { return status.st_mode & 07777; }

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

// Each test gets a fresh directory; the program runs in its subdirectory
// work, so that the test can keep things of its own beside it.
class FileFixture : public ::testing::Test {
public:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "interpreter-files-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
        root = pattern;
        dir = root + "/work";
        ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0) << std::strerror(errno);
    }

    void TearDown() override
    {
        if (root.empty())
            return;
        std::error_code ignored;
        // Directories a test made read-only must be writable to be emptied.
        for (auto it = fs::recursive_directory_iterator(root, ignored); it != fs::recursive_directory_iterator();
             it.increment(ignored)) {
            if (it->is_directory(ignored) && !it->is_symlink(ignored))
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        }
        fs::remove_all(root, ignored);
    }

    [[nodiscard]] std::string path(std::string_view name) const { return dir + "/" + std::string(name); }

    void writeFile(std::string_view name, const std::string& content, mode_t mode = 0644) const
    {
        {
            std::ofstream file(path(name), std::ios::binary | std::ios::trunc);
            file << content;
            ASSERT_TRUE(file.good()) << "cannot write " << path(name);
        }
        ASSERT_EQ(::chmod(path(name).c_str(), mode), 0) << std::strerror(errno);
    }

    [[nodiscard]] std::string readFile(std::string_view name) const
    {
        std::ifstream file(path(name), std::ios::binary);
        EXPECT_TRUE(file.is_open()) << "cannot read " << path(name);
        std::ostringstream text;
        text << file.rdbuf();
        return text.str();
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
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(below.empty() ? dir : path(below)))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    [[nodiscard]] struct stat linkStatus(std::string_view name) const
    {
        struct stat status {};
        EXPECT_EQ(::lstat(path(name).c_str(), &status), 0) << name << ": " << std::strerror(errno);
        return status;
    }

    [[nodiscard]] SessionOptions options() const
    {
        SessionOptions options;
        options.workDirectory = dir;
        return options;
    }

    // The session options that load the fault injection library, with the
    // settings given as NAME=value.
    [[nodiscard]] SessionOptions faultOptions(std::vector<std::string> settings) const
    {
        SessionOptions options = this->options();
        options.environment = std::move(settings);
        options.environment.push_back(std::string("LD_PRELOAD=") + FAULT_INJECTION_LIBRARY);
        options.environment.push_back("FAULT_LOADED=" + loadedMarker());
        // A program built with the sanitizers must still start with the
        // library loaded ahead of their runtime.
        const char* sanitizer = std::getenv("ASAN_OPTIONS");
        options.environment.push_back(std::string("ASAN_OPTIONS=") +
                                      (sanitizer != nullptr && *sanitizer != '\0' ? std::string(sanitizer) + ":" : "") +
                                      "verify_asan_link_order=0");
        return options;
    }

    // True when the fault injection library takes effect in the program (it
    // cannot in a statically linked one).
    [[nodiscard]] bool faultInjectionWorks() const
    {
        ::unlink(loadedMarker().c_str());
        runSession("Q", "", faultOptions({}));
        return ::access(loadedMarker().c_str(), F_OK) == 0;
    }

    [[nodiscard]] std::string loadedMarker() const { return root + "/fault-library-loaded"; }

    std::string root;
    std::string dir;
};

bool runningAsRoot() { return ::geteuid() == 0; }

constexpr const char* rootIgnoresPermissions =
    "running as root, which is not held back by file and directory permissions";

constexpr uid_t nobody = 65534;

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

struct LoadCase {
    const char* name;
    std::string content;
    std::vector<std::string> lines;
};

std::vector<LoadCase> loadCases()
{
    using namespace std::string_literals;
    return {
        {"ThreeLines",
         "10 let a = 1\n20 let b = 2\n30 print a + b\n",
         {"10 let a = 1", "20 let b = 2", "30 print a + b"}},
        {"EmptyLinesBetweenStatementsAreSkipped", "one\n\n\ntwo\n\nthree\n", {"one", "two", "three"}},
        {"EmptyLinesAtStartAndEnd", "\n\nfirst\nlast\n\n\n", {"first", "last"}},
        {"EmptyFileEmptiesTheProgram", "", {}},
        {"OnlyEmptyLinesEmptiesTheProgram", "\n\n\n", {}},
        {"LastLineWithoutLineBreakIsKept", "first\nlast", {"first", "last"}},
        {"SingleLineWithoutLineBreak", "only", {"only"}},
        {"CarriageReturnsStayInTheLine", "a\r\n\r\nb\r\nc\r", {"a\r", "\r", "b\r", "c\r"}},
        {"SpacesAndTabsAreLines", "  \n\t\n x \n", {"  ", "\t", " x "}},
        {"BytesUnchanged",
         "caf\xc3\xa9\n\xff\x80\x01\x7f\nnul\0byte\n"s,
         {"caf\xc3\xa9", "\xff\x80\x01\x7f", "nul\0byte"s}},
        {"LargeFile", largeFileContent(), programLinesOf(largeFileContent())},
    };
}

class FileLoadContent : public FileFixture, public ::testing::WithParamInterface<LoadCase> {};

// The program held before is replaced by what the file holds, echoed line
// by line as it is read; the listing afterwards shows the same lines.
TEST_P(FileLoadContent, ReplacesTheProgramWithTheNonEmptyLines)
{
    writeFile("prog.txt", GetParam().content);
    Script script;
    script.append({"old line 1", "old line 2"}).load("prog.txt", GetParam().lines).display();
    script.run(options());
    EXPECT_EQ(readFile("prog.txt"), GetParam().content) << "loading changed the file";
}

INSTANTIATE_TEST_SUITE_P(File, FileLoadContent, ::testing::ValuesIn(loadCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Loads that cannot start: the message, and the old program still there.
struct RefusedLoadCase {
    const char* name;
    std::function<void(const FileFixture&)> prepare;
    std::string answer;
    bool needsPermissions;  // relies on permissions that root does not obey
};

class FileLoadRefused : public FileFixture, public ::testing::WithParamInterface<RefusedLoadCase> {};

std::vector<RefusedLoadCase> refusedLoadCases()
{
    const std::string longName(100, 'n');
    return {
        {"MissingFile", [](const FileFixture&) {}, "missing.txt", false},
        {"Directory", [](const FileFixture& fixture) { fixture.makeDirectory("sub"); }, "sub", false},
        {"FileInMissingDirectory", [](const FileFixture&) {}, "nowhere/prog.txt", false},
        {"UnreadableFile", [](const FileFixture& fixture) { fixture.writeFile("secret.txt", "hidden\n", 0200); },
         "secret.txt", true},
        // The name is refused whole: a file with its first 99 characters is
        // not what the user asked for.
        {"NameOfHundredCharacters",
         [longName](const FileFixture& fixture) { fixture.writeFile(longName.substr(0, 99), "cut name\n"); }, longName,
         false},
    };
}

TEST_P(FileLoadRefused, SaysCannotOpenAndKeepsTheProgram)
{
    GetParam().prepare(*this);
    SessionOptions sessionOptions = options();
    std::string why;
    if (GetParam().needsPermissions && !runAsUserHeldBackByPermissions(root, sessionOptions, why))
        GTEST_SKIP() << why;
    const std::vector<std::string> before = entries();
    Script script;
    script.append({"keep me", "  and me"}).loadFails(GetParam().answer, cannotOpen).display();
    script.run(sessionOptions);
    EXPECT_EQ(entries(), before);
}

INSTANTIATE_TEST_SUITE_P(File, FileLoadRefused, ::testing::ValuesIn(refusedLoadCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Reads that fail part-way, injected into the program: read() on the file
// delivers `readable` bytes and then fails with EIO.
struct ReadErrorCase {
    const char* name;
    std::string content;
    std::size_t readable;
    std::string message;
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
    failing.run(faultOptions({"FAULT_READ_FILE=prog.txt", "FAULT_READ_BYTES=" + std::to_string(param.readable)}));
    // With the library loaded but aimed at another file, the same file loads.
    Script healthy;
    healthy.append({"old 0", "old 1"}).load("prog.txt", programLinesOf(param.content)).display();
    healthy.run(faultOptions({"FAULT_READ_FILE=other.txt", "FAULT_READ_BYTES=0"}));
    EXPECT_EQ(readFile("prog.txt"), param.content);
}

INSTANTIATE_TEST_SUITE_P(File, FileReadError, ::testing::ValuesIn(readErrorCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ----------------------------------------------------------------- saving

using FileSave = FileFixture;

TEST_F(FileSave, EmptyProgramGivesEmptyNewFile)
{
    Script script;
    script.save("empty.txt");
    script.run(options());
    EXPECT_EQ(entries(), std::vector<std::string>{"empty.txt"});
    EXPECT_EQ(readFile("empty.txt"), "");
}

TEST_F(FileSave, EmptyProgramTruncatesExistingFile)
{
    writeFile("prog.txt", "10 old\n20 contents\n");
    Script script;
    script.save("prog.txt");
    script.run(options());
    EXPECT_EQ(entries(), std::vector<std::string>{"prog.txt"});
    EXPECT_EQ(readFile("prog.txt"), "");
}

// Every line is written as it is held, each followed by a line break.
TEST_F(FileSave, WritesEachLineWithALineBreak)
{
    const std::vector<std::string> lines = {"10 let a = 1",    "   indented",   "\t",
                                            "cr at the end\r", "\xff\x80 high", " ."};
    writeFile("prog.txt", "something that was there before, longer than what replaces it\n");
    Script script;
    script.append(lines).save("prog.txt").save("new.txt");
    script.run(options());
    EXPECT_EQ(entries(), (std::vector<std::string>{"new.txt", "prog.txt"}));
    EXPECT_EQ(readFile("prog.txt"), fileOf(lines));
    EXPECT_EQ(readFile("new.txt"), fileOf(lines));
}

TEST_F(FileSave, SavedProgramLoadsBackAsTheSameLines)
{
    const std::vector<std::string> lines = {"first", " second with a space", "third."};
    Script script;
    script.append(lines).save("prog.txt").append({"more"}).load("prog.txt", lines).display();
    script.run(options());
}

// A file of megabytes, with odd bytes and a line longer than a megabyte,
// comes back out exactly as it went in (less its empty lines, and with a line
// break after the last line).
TEST_F(FileSave, LargeProgramRoundTrip)
{
    const std::string content = largeFileContent();
    writeFile("big.txt", content);
    const std::vector<std::string> lines = programLinesOf(content);
    Script script;
    script.load("big.txt", lines).save("copy.txt").load("copy.txt", lines);
    script.run(options());
    const std::string copy = readFile("copy.txt");
    EXPECT_EQ(copy.size(), fileOf(lines).size());
    EXPECT_TRUE(copy == fileOf(lines)) << "the saved file differs from the lines loaded";
}

struct UnopenableCase {
    const char* name;
    std::string answer;
};

class FileSaveUnopenable : public FileFixture, public ::testing::WithParamInterface<UnopenableCase> {};

TEST_P(FileSaveUnopenable, SaysCannotOpenAndCreatesNothing)
{
    makeDirectory("sub");
    Script script;
    script.append({"a line"}).saveFails(GetParam().answer, cannotOpen).display();
    script.run(options());
    EXPECT_EQ(entries(), std::vector<std::string>{"sub"});
    EXPECT_EQ(entries("sub"), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(File, FileSaveUnopenable,
                         ::testing::Values(UnopenableCase{"IntoMissingDirectory", "missing/prog.txt"},
                                           UnopenableCase{"IntoMissingDirectories", "missing/deeper/prog.txt"},
                                           UnopenableCase{"OntoADirectory", "sub"},
                                           UnopenableCase{"OntoADirectoryWithSlash", "sub/"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FileSave, FullDeviceSaysCannotWrite)
{
    Script script;
    script.append({"a line that will not fit"}).saveFails("/dev/full", cannotWrite).display();
    script.run(options());
    struct stat status {};
    ASSERT_EQ(::stat("/dev/full", &status), 0);
    EXPECT_TRUE(S_ISCHR(status.st_mode)) << "/dev/full is no longer a device";
    EXPECT_EQ(entries(), std::vector<std::string>{});
}

// A device is written to, not replaced.
TEST_F(FileSave, NullDeviceStaysADevice)
{
    Script script;
    script.append({"into nothing", "and more"}).save("/dev/null");
    script.run(options());
    struct stat status {};
    ASSERT_EQ(::stat("/dev/null", &status), 0);
    EXPECT_TRUE(S_ISCHR(status.st_mode)) << "/dev/null is no longer a device";
    EXPECT_EQ(entries(), std::vector<std::string>{});
}

TEST_F(FileSave, FifoIsWrittenToAndStaysAFifo)
{
    ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0644), 0) << std::strerror(errno);
    // A reader waits at the other end, so that the program's open does not.
    const int reader = ::open(path("pipe").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0) << std::strerror(errno);
    const std::vector<std::string> lines = {"through", "the pipe"};
    Script script;
    script.append(lines).save("pipe");
    script.run(options());
    std::string received;
    char buffer[4096];
    for (ssize_t got = ::read(reader, buffer, sizeof buffer); got > 0; got = ::read(reader, buffer, sizeof buffer))
        received.append(buffer, static_cast<std::size_t>(got));
    ::close(reader);
    EXPECT_EQ(received, fileOf(lines));
    EXPECT_TRUE(S_ISFIFO(linkStatus("pipe").st_mode));
    EXPECT_EQ(entries(), std::vector<std::string>{"pipe"});
}

// A file with two names is written in place, so that both names see the
// new lines.
TEST_F(FileSave, FileWithTwoNamesIsWrittenInPlace)
{
    writeFile("prog.txt", "old\n", 0640);
    ASSERT_EQ(::link(path("prog.txt").c_str(), path("other.txt").c_str()), 0) << std::strerror(errno);
    const ino_t inode = linkStatus("prog.txt").st_ino;
    const std::vector<std::string> lines = {"new 1", "new 2"};
    Script script;
    script.append(lines).save("prog.txt");
    script.run(options());
    EXPECT_EQ(readFile("prog.txt"), fileOf(lines));
    EXPECT_EQ(readFile("other.txt"), fileOf(lines));
    EXPECT_EQ(linkStatus("prog.txt").st_ino, inode);
    EXPECT_EQ(linkStatus("other.txt").st_ino, inode);
    EXPECT_EQ(linkStatus("prog.txt").st_nlink, 2U);
    EXPECT_EQ(octal(modeOf(linkStatus("prog.txt"))), "0640");
    EXPECT_EQ(entries(), (std::vector<std::string>{"other.txt", "prog.txt"}));
}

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
    script.run(options());
    char buffer[256];
    const ssize_t got = ::pread(heldOpen, buffer, sizeof buffer, 0);
    ::close(heldOpen);
    ASSERT_GE(got, 0);
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(got)), old);
    EXPECT_EQ(readFile("prog.txt"), fileOf(lines));
    EXPECT_EQ(entries(), std::vector<std::string>{"prog.txt"});
}

class FileSaveKeepsMode : public FileFixture, public ::testing::WithParamInterface<mode_t> {};

TEST_P(FileSaveKeepsMode, OfTheFileReplaced)
{
    // The set-user-ID and set-group-ID bits must outlive the writing of the
    // lines, which clears them on a file that has them already. Root's
    // writes do not, unless it runs without CAP_FSETID.
    SessionOptions options = this->options();
    if ((GetParam() & 06000) != 0 && runningAsRoot()) {
        if (!faultInjectionWorks())
            GTEST_SKIP() << "as root, the program's writes keep set-ID bits, and the fault injection library "
                            "that takes away CAP_FSETID cannot be loaded into "
                         << PtySession::binary();
        options = faultOptions({"FAULT_NO_FSETID=1"});
    }
    // A mask that would give a new file other bits.
    const UmaskScope mask(0077);
    writeFile("prog.txt", "old\n", GetParam());
    Script script;
    script.append({"new"}).save("prog.txt");
    script.run(options);
    EXPECT_EQ(octal(modeOf(linkStatus("prog.txt"))), octal(GetParam()));
    EXPECT_EQ(readFile("prog.txt"), "new\n");
    EXPECT_EQ(entries(), std::vector<std::string>{"prog.txt"});
}

INSTANTIATE_TEST_SUITE_P(File, FileSaveKeepsMode, ::testing::Values(0640, 0600, 0644, 0755, 0604, 0666, 02750, 04750),
                         [](const auto& info) { return "Mode" + octal(info.param); });

struct UmaskCase {
    mode_t mask;
    mode_t mode;
};

void PrintTo(const UmaskCase& entry, std::ostream* out) { *out << "umask " << octal(entry.mask); }

class FileSaveNewFileMode : public FileFixture, public ::testing::WithParamInterface<UmaskCase> {};

TEST_P(FileSaveNewFileMode, IsReadWriteLessTheUmask)
{
    const UmaskScope mask(GetParam().mask);
    Script script;
    script.append({"new"}).save("prog.txt");
    script.run(options());
    EXPECT_EQ(octal(modeOf(linkStatus("prog.txt"))), octal(GetParam().mode));
    EXPECT_EQ(entries(), std::vector<std::string>{"prog.txt"});
}

INSTANTIATE_TEST_SUITE_P(File, FileSaveNewFileMode,
                         ::testing::Values(UmaskCase{0022, 0644}, UmaskCase{0077, 0600}, UmaskCase{0, 0666},
                                           UmaskCase{0027, 0640}, UmaskCase{0222, 0444}),
                         [](const auto& info) { return "Umask" + octal(info.param.mask); });

TEST_F(FileSave, KeepsOwnerAndGroup)
{
    if (!runningAsRoot())
        GTEST_SKIP() << "only root can give a file another owner to see whether it is kept";
    writeFile("prog.txt", "old\n", 0640);
    ASSERT_EQ(::chown(path("prog.txt").c_str(), 4321, 8765), 0) << std::strerror(errno);
    Script script;
    script.append({"new"}).save("prog.txt");
    script.run(options());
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
    script.run(options());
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
    script.run(sessionOptions);
    EXPECT_EQ(readFile("locked/prog.txt"), fileOf(lines));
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
    script.run(options());
    for (const std::string& link : {param.linkName, std::string("chain")}) {
        ASSERT_TRUE(S_ISLNK(linkStatus(link).st_mode)) << link << " is no longer a symbolic link";
        EXPECT_EQ(fs::read_symlink(path(link)).string(), link == "chain" ? param.linkName : linkTarget);
    }
    EXPECT_EQ(readFile(param.file), fileOf(script.lines()));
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
    [](const auto& info) { return std::string(info.param.name); });

// Saves that fail after the file was opened: the message instead of the
// count, the old file as it was, and no temporary file left behind.
enum class Fault { sizeLimit, fsync, rename, close };

struct WriteFailureCase {
    const char* name;
    Fault fault;
    std::string target;  // "prog.txt" exists; "new.txt" does not
};

class FileSaveFailure : public FileFixture, public ::testing::WithParamInterface<WriteFailureCase> {};

TEST_P(FileSaveFailure, LeavesTheOldFileAsItWas)
{
    const WriteFailureCase& param = GetParam();
    SessionOptions options = this->options();
    switch (param.fault) {
    case Fault::sizeLimit:
        options.fileSizeLimit = 100;
        break;
    case Fault::fsync:
    case Fault::rename:
    case Fault::close:
        if (!faultInjectionWorks())
            GTEST_SKIP() << "the fault injection library cannot be loaded into " << PtySession::binary();
        options = faultOptions({std::string("FAULT_FAIL=") + (param.fault == Fault::fsync    ? "fsync"
                                                              : param.fault == Fault::rename ? "rename"
                                                                                             : "close")});
        break;
    }
    const std::string old = "10 old first line\n20 old second line\n";
    writeFile("prog.txt", old, 0640);
    const ino_t inode = linkStatus("prog.txt").st_ino;
    Script script;
    script.append(largerThanLimit).saveFails(param.target, cannotWrite).display();
    script.run(options);
    EXPECT_EQ(entries(), std::vector<std::string>{"prog.txt"});
    EXPECT_EQ(readFile("prog.txt"), old);
    EXPECT_EQ(linkStatus("prog.txt").st_ino, inode);
    EXPECT_EQ(octal(modeOf(linkStatus("prog.txt"))), "0640");
}

INSTANTIATE_TEST_SUITE_P(File, FileSaveFailure,
                         ::testing::Values(WriteFailureCase{"SizeLimitOverExistingFile", Fault::sizeLimit, "prog.txt"},
                                           WriteFailureCase{"SizeLimitNewFile", Fault::sizeLimit, "new.txt"},
                                           WriteFailureCase{"SyncFailsOverExistingFile", Fault::fsync, "prog.txt"},
                                           WriteFailureCase{"SyncFailsNewFile", Fault::fsync, "new.txt"},
                                           WriteFailureCase{"RenameFailsOverExistingFile", Fault::rename, "prog.txt"},
                                           WriteFailureCase{"RenameFailsNewFile", Fault::rename, "new.txt"},
                                           WriteFailureCase{"CloseFailsOverExistingFile", Fault::close, "prog.txt"},
                                           WriteFailureCase{"CloseFailsNewFile", Fault::close, "new.txt"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A file written in place cannot keep its old contents once the writing has
// begun, but the failure is still reported.
TEST_F(FileSave, FailureWhileWritingInPlaceIsReported)
{
    writeFile("prog.txt", "old\n");
    ASSERT_EQ(::link(path("prog.txt").c_str(), path("other.txt").c_str()), 0) << std::strerror(errno);
    SessionOptions options = this->options();
    options.fileSizeLimit = 100;
    Script script;
    script.append(largerThanLimit).saveFails("prog.txt", cannotWrite);
    script.run(options);
    EXPECT_EQ(entries(), (std::vector<std::string>{"other.txt", "prog.txt"}));
    EXPECT_EQ(linkStatus("prog.txt").st_nlink, 2U);
}

TEST_F(FileSave, SyncFailureWhileWritingInPlaceIsReported)
{
    if (!faultInjectionWorks())
        GTEST_SKIP() << "the fault injection library cannot be loaded into " << PtySession::binary();
    writeFile("prog.txt", "old\n");
    ASSERT_EQ(::link(path("prog.txt").c_str(), path("other.txt").c_str()), 0) << std::strerror(errno);
    Script script;
    script.append({"new"}).saveFails("prog.txt", cannotWrite);
    script.run(faultOptions({"FAULT_FAIL=fsync"}));
    EXPECT_EQ(entries(), (std::vector<std::string>{"other.txt", "prog.txt"}));
}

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
    script.run(options);
    EXPECT_TRUE(S_ISLNK(linkStatus("link.txt").st_mode));
    EXPECT_EQ(readFile("sub/target.txt"), "old target\n");
    EXPECT_EQ(entries(), (std::vector<std::string>{"link.txt", "sub"}));
    EXPECT_EQ(entries("sub"), std::vector<std::string>{"target.txt"});
}

// ------------------------------------------------------------- file names

using FileName = FileFixture;

struct SaveNameCase {
    const char* name;
    std::string answer;             // as typed, line break added
    std::vector<std::string> made;  // what the work directory then holds
};

class FileSaveName : public FileFixture, public ::testing::WithParamInterface<SaveNameCase> {};

TEST_P(FileSaveName, SavesUnderTheFirstWord)
{
    const SaveNameCase& param = GetParam();
    Script script;
    script.append({"a line"});
    if (param.made.empty())
        script.saveFails(param.answer, cannotOpen);
    else
        script.save(param.answer);
    script.run(options());
    EXPECT_EQ(entries(), param.made);
    for (const std::string& made : param.made)
        EXPECT_EQ(readFile(made), "a line\n") << made;
}

INSTANTIATE_TEST_SUITE_P(
    File, FileSaveName,
    ::testing::Values(SaveNameCase{"EmptyLinesAndSpacesBefore", "\n\n   \t prog.txt", {"prog.txt"}},
                      SaveNameCase{"TrailingSpaces", "prog.txt   ", {"prog.txt"}},
                      SaveNameCase{"NinetyNineCharacters", std::string(99, 'c'), {std::string(99, 'c')}},
                      // Refused whole: no file with a cut name appears.
                      SaveNameCase{"HundredCharacters", std::string(100, 'c'), {}},
                      SaveNameCase{"TwoHundredCharacters", std::string(200, 'c'), {}},
                      SaveNameCase{"LongPathInSubdirectory", "./" + std::string(98, 'c'), {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A refused name is taken whole from the input: what follows it on the line
// is the next name, not the rest of the long one.
TEST_F(FileName, RefusedLongNameIsConsumedWhole)
{
    Script script;
    script.append({"a line"}).saveFails(std::string(150, 'c') + " next.txt", cannotOpen).save("");
    script.run(options());
    EXPECT_EQ(entries(), std::vector<std::string>{"next.txt"});
    EXPECT_EQ(readFile("next.txt"), "a line\n");
}

// Text after the name on its line waits for the next read: here the first
// line appended, spaces or tab before it included.
struct LeftOverCase {
    const char* name;
    std::string answer;
    std::string leftOver;
};

class FileNameLeftOver : public FileFixture, public ::testing::WithParamInterface<LeftOverCase> {};

TEST_P(FileNameLeftOver, BecomesTheNextLineAppended)
{
    Script script;
    script.append({"first"}).save(GetParam().answer).append({GetParam().leftOver, "typed"}, 1).display();
    script.run(options());
    EXPECT_EQ(entries(), std::vector<std::string>{"out.txt"});
    EXPECT_EQ(readFile("out.txt"), "first\n");
}

INSTANTIATE_TEST_SUITE_P(File, FileNameLeftOver,
                         ::testing::Values(LeftOverCase{"OneSpace", "out.txt second", " second"},
                                           LeftOverCase{"SeveralWords", "out.txt  more words", "  more words"},
                                           LeftOverCase{"Tab", "out.txt\tx = 1", "\tx = 1"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FileName, SecondWordIsTheNextSaveName)
{
    Script script;
    script.append({"one", "two"}).save("a.txt b.txt").save("");
    script.run(options());
    EXPECT_EQ(entries(), (std::vector<std::string>{"a.txt", "b.txt"}));
    EXPECT_EQ(readFile("a.txt"), "one\ntwo\n");
    EXPECT_EQ(readFile("b.txt"), "one\ntwo\n");
}

TEST_F(FileName, SecondWordIsTheNextLoadName)
{
    writeFile("prog.txt", "loaded\n");
    Script script;
    script.append({"old"}).loadFails("missing.txt prog.txt", cannotOpen).display().load("", {"loaded"}).display();
    script.run(options());
}

// One answer names the file for a save and for the load that follows it.
TEST_F(FileName, SaveThenLoadFromOneAnswer)
{
    writeFile("prog.txt", "old file\n");
    Script script;
    script.append({"kept", "  lines"}).save("prog.txt prog.txt").load("", {"kept", "  lines"}).display();
    script.run(options());
    EXPECT_EQ(readFile("prog.txt"), "kept\n  lines\n");
}

}  // namespace
