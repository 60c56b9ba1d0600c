// The cases that only Windows has: CR LF line breaks in and out, saving over
// a file that is there, a read-only file, a file another program holds open
// without sharing, names and lines beyond ASCII, a missing directory, and the
// rescue copy. The program runs in-process: keys from a function, standard
// input from memory, output captured (console::setKeySource, setLineInput,
// out().setSink). Every case works in a fresh directory of its own.
#include "Dialogue.h"
#include "TestSupport.h"
#include "console/ConsoleInput.h"
#include "console/ConsoleOutput.h"
#include "platform/Console.h"
#include "platform/Files.h"
#include "platform/windows/ConsoleEvents.h"
#include "program/InterpreterInterface.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

std::wstring selfPath;

std::wstring wide(std::string_view text)
{
    std::wstring result(text.size(), L'\0');
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(),
                                           static_cast<int>(result.size()));
    result.resize(static_cast<std::size_t>(length));
    return result;
}

std::string narrow(std::wstring_view text)
{
    std::string result(text.size() * 3, '\0');
    const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(),
                                           static_cast<int>(result.size()), nullptr, nullptr);
    result.resize(static_cast<std::size_t>(length));
    return result;
}

// The dialogue is written with "\n"; on Windows every one of them is CR LF.
std::string crlf(std::string_view text) { return testsupport::withPlatformLineBreaks(text); }

const std::string savedTwo = dialogue::savedCount(2);

// Files are named in UTF-8, as the program gets them typed.
bool writeFileBytes(const std::string& name, std::string_view bytes)
{
    const HANDLE file =
        CreateFileW(wide(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    const BOOL done = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
    return done != 0 && written == bytes.size();
}

// The bytes of a file; "<none>" when it cannot be read.
std::string fileBytes(const std::string& name)
{
    const HANDLE file = CreateFileW(wide(name).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return "<none>";
    std::string bytes;
    char block[4096];
    DWORD got = 0;
    while (ReadFile(file, block, sizeof block, &got, nullptr) != 0 && got > 0)
        bytes.append(block, got);
    CloseHandle(file);
    return bytes;
}

// The names in the current directory, sorted.
std::vector<std::string> directoryNames(const std::string& directory = ".")
{
    std::vector<std::string> names;
    WIN32_FIND_DATAW entry{};
    const HANDLE search = FindFirstFileW((wide(directory) + L"\\*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    do {
        const std::wstring_view name = entry.cFileName;
        if (name != L"." && name != L"..")
            names.push_back(narrow(name));
    } while (FindNextFileW(search, &entry) != 0);
    FindClose(search);
    std::sort(names.begin(), names.end());
    return names;
}

void removeTree(const std::wstring& directory)
{
    WIN32_FIND_DATAW entry{};
    const HANDLE search = FindFirstFileW((directory + L"\\*").c_str(), &entry);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = entry.cFileName;
            if (name == L"." || name == L"..")
                continue;
            const std::wstring path = directory + L"\\" + name;
            SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
            if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
                removeTree(path);
            else
                DeleteFileW(path.c_str());
        } while (FindNextFileW(search, &entry) != 0);
        FindClose(search);
    }
    RemoveDirectoryW(directory.c_str());
}

// The current folder's full path, at any length.
std::wstring currentFolder()
{
    std::wstring path(GetCurrentDirectoryW(0, nullptr), L'\0');
    path.resize(GetCurrentDirectoryW(static_cast<DWORD>(path.size()), path.data()));
    if (path.substr(0, 4) == L"\\\\?\\")
        path.erase(0, 4);
    return path;
}

// A fresh working directory for each case, and the program run command by
// command: each runMenu takes one command, since in-process no console says
// that more keys may come.
class WindowsSession : public ::testing::Test {
protected:
    void SetUp() override
    {
        wchar_t temp[MAX_PATH + 1];
        GetTempPathW(MAX_PATH + 1, temp);
        wchar_t name[MAX_PATH + 1];
        // The empty file that GetTempFileNameW makes keeps its name from
        // every other case, in this process or another run beside it, while
        // the directory beside it is in use.
        ASSERT_NE(GetTempFileNameW(temp, L"ii", 0, name), 0U);
        reservation = name;
        directory = reservation + L".d";
        ASSERT_NE(CreateDirectoryW(directory.c_str(), nullptr), 0);
        GetCurrentDirectoryW(MAX_PATH + 1, temp);
        startDirectory = temp;
        ASSERT_NE(SetCurrentDirectoryW(directory.c_str()), 0);
        console::out().setSink([this](std::string_view text) { output.append(text); });
    }

    void TearDown() override
    {
        console::out().setSink({});
        console::setKeySource({});
        console::setLineInput({});
        SetCurrentDirectoryW(startDirectory.c_str());
        removeTree(L"\\\\?\\" + directory);
        DeleteFileW(reservation.c_str());
    }

    // Runs the commands that keys select, with input as standard input;
    // the output of these commands alone.
    std::string run(std::string_view keys, std::string_view input)
    {
        output.clear();
        console::setLineInput(input);
        std::size_t next = 0;
        console::setKeySource(
            [&]() -> int { return next < keys.size() ? static_cast<unsigned char>(keys[next++]) : -1; });
        while (next < keys.size())
            program.runMenu();
        console::out().flush();
        console::setKeySource({});
        return output;
    }

    // Gives the program these lines through an A command.
    void holdLines(const Lines& lines)
    {
        std::string input;
        for (const std::string& line : lines)
            input += line + "\n";
        run("Ax", input + ".\n");
        ASSERT_EQ(currentLines(), lines);
    }

    [[nodiscard]] Lines currentLines() const
    {
        Lines lines(program.lines().size());
        std::transform(program.lines().begin(), program.lines().end(), lines.begin(),
                       [](const ProgramLine& line) { return std::string(line.view()); });
        return lines;
    }

    // A whole S or L command whose answer gave result.
    static std::string saveDialogue(std::string_view result)
    {
        return crlf(dialogue::cat(dialogue::choose('S'), dialogue::savePrompt, result,
                                  dialogue::trailer(dialogue::rowFor('S').label)));
    }

    static std::string loadDialogue(std::string_view result)
    {
        return crlf(dialogue::cat(dialogue::choose('L'), dialogue::loadPrompt, result,
                                  dialogue::trailer(dialogue::rowFor('L').label)));
    }

    static std::string readEcho(const Lines& lines) { return dialogue::echoes(lines); }

    InterpreterInterface program;
    std::string output;
    std::wstring reservation;
    std::wstring directory;
    std::wstring startDirectory;
};

// ---- CR LF: typed lines, numbers and names lose the CR; output has CR LF.

struct TypedCase {
    const char* name;
    std::string keys;
    std::string input;
    Lines expected;
};

void PrintTo(const TypedCase& typed, std::ostream* stream) { *stream << typed.name; }

class TypedWithCrLf : public WindowsSession, public ::testing::WithParamInterface<TypedCase> {};

TEST_P(TypedWithCrLf, LeavesNoCarriageReturnInTheLines)
{
    holdLines({"a", "b", "c"});
    const TypedCase& typed = GetParam();
    run(typed.keys, typed.input);
    EXPECT_EQ(currentLines(), typed.expected);
}

INSTANTIATE_TEST_SUITE_P(
    LineBreaks, TypedWithCrLf,
    ::testing::Values(TypedCase{"AppendedLines", "Ax", "d\r\ne f\r\n.\r\n", {"a", "b", "c", "d", "e f"}},
                      TypedCase{"AppendedMixedBreaks", "Ax", "d\ne\r\n\r\n.\n", {"a", "b", "c", "d", "e"}},
                      TypedCase{"LoneCarriageReturnStays", "Ax", "d\re\r\r\n.\r\n", {"a", "b", "c", "d\re\r"}},
                      TypedCase{"InsertBeforeNumber", "Ix", "1\r\nnew\r\n.\r\n", {"a", "new", "b", "c"}},
                      TypedCase{"DeleteRange", "Dx", "0\r\n1\r\n", {"c"}},
                      TypedCase{"ReplaceLine", "Rx", "2\r\nzwei\r\n", {"a", "b", "zwei"}},
                      TypedCase{"PeriodWithCrEndsAppend", "Ax", ".\r\n", {"a", "b", "c"}}),
    [](const ::testing::TestParamInfo<TypedCase>& info) { return std::string(info.param.name); });

TEST_F(WindowsSession, DialogueLinesEndInCrLf)
{
    const std::string appended = run("Ax", "one\r\ntwo\r\n.\r\n");
    EXPECT_EQ(appended, crlf(dialogue::append({}, {"one", "two"})));
    EXPECT_EQ(run("Cx", ""), crlf(dialogue::display({"one", "two"})));
    EXPECT_EQ(appended.find("\n\n"), std::string::npos);
    EXPECT_EQ(appended.find("\r\r"), std::string::npos);
}

TEST_F(WindowsSession, SaveWritesEachLineWithCrLf)
{
    holdLines({"first", "  second\t"});
    EXPECT_EQ(run("Sx", "out.txt\r\n"), saveDialogue(savedTwo));
    EXPECT_EQ(fileBytes("out.txt"), "first\r\n  second\t\r\n");
}

struct LoadCase {
    const char* name;
    std::string content;
    Lines expected;
};

void PrintTo(const LoadCase& load, std::ostream* stream) { *stream << load.name; }

class LoadLineBreaks : public WindowsSession, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(LoadLineBreaks, TakesTheLinesWithoutTheirBreaks)
{
    const LoadCase& load = GetParam();
    ASSERT_TRUE(writeFileBytes("in.txt", load.content));
    EXPECT_EQ(run("Lx", "in.txt\r\n"), loadDialogue(readEcho(load.expected)));
    EXPECT_EQ(currentLines(), load.expected);
}

INSTANTIATE_TEST_SUITE_P(Files, LoadLineBreaks,
                         ::testing::Values(LoadCase{"CrLf", "x = 1\r\ny\r\n", {"x = 1", "y"}},
                                           LoadCase{"LfOnly", "x = 1\ny\n", {"x = 1", "y"}},
                                           LoadCase{"LastLineWithoutBreak", "x = 1\r\ny", {"x = 1", "y"}},
                                           LoadCase{
                                               "EmptyLinesPassedOver", "\r\nx = 1\r\n\r\n\r\ny\r\n", {"x = 1", "y"}},
                                           LoadCase{"LoneCarriageReturnStays", "a\rb\r\n", {"a\rb"}}),
                         [](const ::testing::TestParamInfo<LoadCase>& info) { return std::string(info.param.name); });

// ---- Files as Windows editors write them: a UTF-8 mark (Notepad), UTF-16
// with its mark and CR LF (PowerShell 5's > and Out-File, "Unicode" in older
// Notepad). They load as UTF-8 lines, the same as on every platform, and a
// save writes UTF-8 without a mark.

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

struct EncodingCase {
    const char* name;
    std::string content;
    Lines lines;  // none: not valid text, "Cannot read this file!"
};

void PrintTo(const EncodingCase& encoding, std::ostream* stream) { *stream << encoding.name; }

class Encodings : public WindowsSession, public ::testing::WithParamInterface<EncodingCase> {};

TEST_P(Encodings, LoadAsUtf8AndSaveWithoutAMark)
{
    const EncodingCase& encoding = GetParam();
    ASSERT_TRUE(writeFileBytes("prog.txt", encoding.content));
    holdLines({"mine"});
    if (encoding.lines.empty()) {
        const std::string said = run("Lx", "prog.txt\r\n");
        const std::string tail =
            crlf(dialogue::cat(dialogue::cannotRead, dialogue::trailer(dialogue::rowFor('L').label)));
        ASSERT_GE(said.size(), tail.size()) << said;
        EXPECT_EQ(said.substr(said.size() - tail.size()), tail);
        EXPECT_EQ(currentLines(), Lines{"mine"});
        EXPECT_EQ(fileBytes("prog.txt"), encoding.content);
        return;
    }
    EXPECT_EQ(run("Lx", "prog.txt\r\n"), loadDialogue(readEcho(encoding.lines)));
    EXPECT_EQ(currentLines(), encoding.lines);
    run("Sx", "prog.txt\r\n");
    std::string saved;
    for (const std::string& line : encoding.lines)
        saved += line + "\r\n";
    EXPECT_EQ(fileBytes("prog.txt"), saved);
}

INSTANTIATE_TEST_SUITE_P(
    Files, Encodings,
    ::testing::Values(EncodingCase{"Utf8WithMark",
                                   "\xEF\xBB\xBF"
                                   "10 print \"\xC3\xA9\"\r\n20 end\r\n",
                                   {"10 print \"\xC3\xA9\"", "20 end"}},
                      EncodingCase{"Utf16LittleEndianWithCrLf",
                                   utf16(u"10 print \"\u00e9\u20ac\"\r\n\r\n20 \U0001F600 end\r\n", true),
                                   {"10 print \"\xC3\xA9\xE2\x82\xAC\"", "20 \xF0\x9F\x98\x80 end"}},
                      EncodingCase{"Utf16BigEndian", utf16(u"10 a\r\n20 \u00fc", false), {"10 a", "20 \xC3\xBC"}},
                      EncodingCase{"Utf16OddByteAtTheEnd", utf16(u"10 a\r\n", true) + "x", {}}),
    testsupport::caseName);

// ---- Saving over a file that is there.

TEST_F(WindowsSession, SaveReplacesAnExistingFileWhole)
{
    ASSERT_TRUE(writeFileBytes("prog.txt", std::string(100000, 'o') + "\r\nold\r\n"));
    holdLines({"new 1", "new 2"});
    EXPECT_EQ(run("Sx", "prog.txt\r\n"), saveDialogue(savedTwo));
    EXPECT_EQ(fileBytes("prog.txt"), "new 1\r\nnew 2\r\n");
    EXPECT_EQ(directoryNames(), std::vector<std::string>{"prog.txt"}) << "a temporary file was left behind";
}

TEST_F(WindowsSession, SaveKeepsTheAttributesOfTheFileReplaced)
{
    ASSERT_TRUE(writeFileBytes("prog.txt", "old\r\n"));
    ASSERT_NE(SetFileAttributesW(L"prog.txt", FILE_ATTRIBUTE_HIDDEN), 0);
    holdLines({"new 1", "new 2"});
    EXPECT_EQ(run("Sx", "prog.txt\r\n"), saveDialogue(savedTwo));
    EXPECT_EQ(fileBytes("prog.txt"), "new 1\r\nnew 2\r\n");
    EXPECT_NE(GetFileAttributesW(L"prog.txt") & FILE_ATTRIBUTE_HIDDEN, 0U);
}

// A file of two names is written over, not replaced: both names keep
// leading to the one file, which holds the new text; no copy is left.
TEST_F(WindowsSession, FileWithTwoNamesIsWrittenOver)
{
    ASSERT_TRUE(writeFileBytes("prog.txt", std::string(5000, 'o') + "\r\n"));
    ASSERT_NE(CreateHardLinkW(L"other name.txt", L"prog.txt", nullptr), 0);
    holdLines({"new 1", "new 2"});
    EXPECT_EQ(run("Sx", "prog.txt\r\n"), saveDialogue(savedTwo));
    EXPECT_EQ(fileBytes("prog.txt"), "new 1\r\nnew 2\r\n");
    EXPECT_EQ(fileBytes("other name.txt"), "new 1\r\nnew 2\r\n");
    EXPECT_EQ(directoryNames(), (std::vector<std::string>{"other name.txt", "prog.txt"}));
}

// ---- A file written over whose copy over it fails part way.
//
// These run under Wine with a library preloaded that tears the writes to
// the files that WINE_TEAR_ONCE and WINE_TEAR_ALWAYS name past byte
// WINE_TEAR_BYTES (tests/windows/wine-console/TornWrites.cpp; the test
// windows_save_faults sets it up), and are skipped elsewhere.

std::string environmentValue(const wchar_t* name)
{
    wchar_t value[512];
    const DWORD length = GetEnvironmentVariableW(name, value, 512);
    return length == 0 || length >= 512 ? std::string() : narrow(std::wstring_view(value, length));
}

// What the program writes to standard error while the object lives.
class StandardErrorCapture {
public:
    StandardErrorCapture() : previous(GetStdHandle(STD_ERROR_HANDLE))
    {
        if (CreatePipe(&reading, &writing, nullptr, 1 << 16) != 0)
            SetStdHandle(STD_ERROR_HANDLE, writing);
    }
    StandardErrorCapture(const StandardErrorCapture&) = delete;
    StandardErrorCapture& operator=(const StandardErrorCapture&) = delete;
    ~StandardErrorCapture()
    {
        SetStdHandle(STD_ERROR_HANDLE, previous);
        if (writing != nullptr)
            CloseHandle(writing);
        if (reading != nullptr)
            CloseHandle(reading);
    }

    // What came so far; the capture ends.
    std::string text()
    {
        SetStdHandle(STD_ERROR_HANDLE, previous);
        if (writing != nullptr)
            CloseHandle(std::exchange(writing, nullptr));
        std::string got;
        char block[4096];
        DWORD count = 0;
        while (reading != nullptr && ReadFile(reading, block, sizeof block, &count, nullptr) != 0 && count > 0)
            got.append(block, count);
        return got;
    }

private:
    HANDLE previous;
    HANDLE reading = nullptr;
    HANDLE writing = nullptr;
};

// A file of two names that another program keeps locked (LockFileEx) is
// left alone: standard error says so, the save is refused, and both names
// keep the old text, with no copy beside them.
TEST_F(WindowsSession, FileWithTwoNamesLockedByAnotherProgramIsLeftAlone)
{
    const std::string old = std::string(5000, 'o') + "\r\n";
    ASSERT_TRUE(writeFileBytes("prog.txt", old));
    ASSERT_NE(CreateHardLinkW(L"other name.txt", L"prog.txt", nullptr), 0);
    holdLines({"new 1", "new 2"});
    const HANDLE other = CreateFileW(L"other name.txt", GENERIC_READ | GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    OVERLAPPED whole{};
    ASSERT_NE(LockFileEx(other, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole), 0);
    std::string said;
    std::string complaint;
    {
        StandardErrorCapture error;
        said = run("Sx", "prog.txt\r\n");
        complaint = error.text();
    }
    UnlockFileEx(other, 0, MAXDWORD, MAXDWORD, &whole);
    CloseHandle(other);
    EXPECT_EQ(said, saveDialogue(dialogue::cannotWrite));
    EXPECT_EQ(complaint,
              "interpreter-interface: " + narrow(currentFolder()) + "\\prog.txt stays locked by another program\r\n");
    EXPECT_EQ(fileBytes("prog.txt"), old);
    EXPECT_EQ(fileBytes("other name.txt"), old);
    EXPECT_EQ(directoryNames(), (std::vector<std::string>{"other name.txt", "prog.txt"}));
    EXPECT_EQ(currentLines(), (Lines{"new 1", "new 2"}));
}

// ---- A name that leads elsewhere without saying so.
//
// Under Wine a Unix symbolic link shows as a plain file, not as a reparse
// point. A save through it replaces the file it leads to, and the link
// stays a link (ReplaceFileW on the link's own name would remove that file
// and leave a plain file in the link's place). The test windows_unix_link
// makes the link natively (link.txt to real.txt, in the folder that
// UNIX_LINK_FOLDER names); elsewhere this is skipped.
TEST_F(WindowsSession, SaveThroughAUnixSymbolicLinkReplacesTheFileItLeadsTo)
{
    std::string folder = environmentValue(L"UNIX_LINK_FOLDER");
    if (folder.empty())
        GTEST_SKIP() << "no Unix symbolic link was made for this run (the test windows_unix_link makes one)";
    std::replace(folder.begin(), folder.end(), '/', '\\');
    const std::string real = folder + "\\real.txt";
    const std::string link = folder + "\\link.txt";
    ASSERT_TRUE(writeFileBytes(real, "old\r\n"));
    ASSERT_EQ(fileBytes(link), "old\r\n") << "link.txt does not lead to real.txt";
    holdLines({"new 1", "new 2"});
    EXPECT_EQ(run("Sx", link + "\r\n"), saveDialogue(savedTwo));
    EXPECT_EQ(fileBytes(real), "new 1\r\nnew 2\r\n");
    // Still a link: what goes to real.txt shows through link.txt.
    ASSERT_TRUE(writeFileBytes(real, "after\r\n"));
    EXPECT_EQ(fileBytes(link), "after\r\n") << "link.txt no longer leads to real.txt";
    EXPECT_EQ(directoryNames(folder), (std::vector<std::string>{"link.txt", "real.txt"}));
}

// Numbered lines "WORD N" of at least bytes bytes in all with their CR LF.
Lines numberedLines(std::string_view word, std::size_t bytes)
{
    Lines lines;
    for (std::size_t line = 0, size = 0; size < bytes; ++line) {
        lines.push_back(std::string(word) + " " + std::to_string(line));
        size += lines.back().size() + 2;
    }
    return lines;
}

std::string withCrLf(const Lines& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\r\n";
    return text;
}

// The name in names of the copy of the file named name that holds the text
// suffix says (.old-text, .new-text): .NAME.RANDOM.old-text; empty for none.
std::string keptCopyOf(const std::vector<std::string>& names, const std::string& name, std::string_view suffix)
{
    const auto found = std::find_if(names.begin(), names.end(), [&](const std::string& entry) {
        return entry.starts_with("." + name + ".") && entry.ends_with(suffix) &&
               entry.size() == name.size() + 18 + suffix.size();
    });
    return found == names.end() ? std::string() : *found;
}

// The file of two names, name and "other name.txt", with the old text:
// written under the name that is not torn, then given the torn one.
::testing::AssertionResult makeFileOfTwoNames(const std::string& name, const std::string& old)
{
    if (!writeFileBytes("other name.txt", old))
        return ::testing::AssertionFailure() << "other name.txt could not be written";
    if (CreateHardLinkW(wide(name).c_str(), L"other name.txt", nullptr) == 0)
        return ::testing::AssertionFailure() << name << " could not be made a second name";
    return ::testing::AssertionSuccess();
}

struct TearCase {
    const char* name;
    const wchar_t* variable;  // WINE_TEAR_ONCE or WINE_TEAR_ALWAYS: the file it names is torn
    std::size_t oldBytes;     // the old text, in bytes; more than the tear point is torn too
    bool putBack;             // whether the old text can be put back
};

void PrintTo(const TearCase& tear, std::ostream* stream) { *stream << tear.name; }

class TornWhileWrittenOver : public WindowsSession, public ::testing::WithParamInterface<TearCase> {};

// A file of two names, with a new text far past the tear point: the copy
// over it fails part way. The old text is put back on both names and no
// copy stays; where putting it back fails too, both copies stay beside the
// file, complete, and standard error names them.
TEST_P(TornWhileWrittenOver, KeepsTheOldText)
{
    const TearCase& tear = GetParam();
    const std::string name = environmentValue(tear.variable);
    const std::string tearBytes = environmentValue(L"WINE_TEAR_BYTES");
    if (name.empty() || tearBytes.empty())
        GTEST_SKIP() << "runs under the library that tears writes (ctest -R windows_save_faults)";
    const std::size_t tearAt = std::stoul(tearBytes);
    ASSERT_LT(tear.putBack ? tear.oldBytes : tearAt, tear.putBack ? tearAt : tear.oldBytes);

    const std::string old = withCrLf(numberedLines("old line", tear.oldBytes));
    ASSERT_TRUE(makeFileOfTwoNames(name, old));
    const Lines lines = numberedLines("new line", 4 * tearAt);
    const std::string newText = withCrLf(lines);
    holdLines(lines);

    StandardErrorCapture error;
    EXPECT_EQ(run("Sx", name + "\r\n"), saveDialogue(dialogue::cannotWrite));
    const std::string complaint = error.text();
    EXPECT_EQ(currentLines(), lines);
    std::vector<std::string> expectedNames = {"other name.txt", name};
    if (tear.putBack) {
        EXPECT_EQ(fileBytes(name), old);
        EXPECT_EQ(fileBytes("other name.txt"), old);
        EXPECT_EQ(complaint, "");
        std::sort(expectedNames.begin(), expectedNames.end());
        EXPECT_EQ(directoryNames(), expectedNames) << "a copy was left behind";
        return;
    }
    const std::vector<std::string> names = directoryNames();
    const std::string oldCopy = keptCopyOf(names, name, ".old-text");
    const std::string newCopy = keptCopyOf(names, name, ".new-text");
    ASSERT_FALSE(oldCopy.empty()) << "no copy of the old text beside the file";
    ASSERT_FALSE(newCopy.empty()) << "no copy of the new text beside the file";
    EXPECT_EQ(fileBytes(oldCopy), old);
    EXPECT_EQ(fileBytes(newCopy), newText);
    expectedNames.push_back(oldCopy);
    expectedNames.push_back(newCopy);
    std::sort(expectedNames.begin(), expectedNames.end());
    EXPECT_EQ(names, expectedNames);
    const std::string folder = narrow(currentFolder()) + "\\";
    EXPECT_EQ(complaint, "interpreter-interface: " + folder + name +
                             " could not be written over; its old text is kept in " + folder + oldCopy +
                             " and its new text in " + folder + newCopy + "\r\n");
}

INSTANTIATE_TEST_SUITE_P(Files, TornWhileWrittenOver,
                         ::testing::Values(TearCase{"OldTextPutBack", L"WINE_TEAR_ONCE", 10000, true},
                                           TearCase{"PuttingBackFailsToo", L"WINE_TEAR_ALWAYS", 100000, false}),
                         testsupport::caseName);

// Saves the text of size bytes over the file of that name, as S does: this
// test program started again with --save-over, which the test below ends
// in the middle of the copy over the file.
int saveOver(const wchar_t* name, std::size_t bytes)
{
    const std::string text = withCrLf(numberedLines("new line", bytes));
    const platform::FileResult result = platform::replaceFile(
        narrow(name).c_str(), [&text](const platform::BlockWriter& write) { return write(text); });
    return result == platform::FileResult::done ? 0 : 1;
}

// A program ended while the new text goes over a file of two names (the
// writes to it stall past the tear point, and the program is ended there):
// the file is torn, but both texts stay complete beside it, under the names
// that say which is which.
TEST_F(WindowsSession, EndedDuringTheCopyOverAFileBothTextsStay)
{
    const std::string name = environmentValue(L"WINE_TEAR_STALL");
    const std::string tearBytes = environmentValue(L"WINE_TEAR_BYTES");
    if (name.empty() || tearBytes.empty())
        GTEST_SKIP() << "runs under the library that tears writes (ctest -R windows_save_faults)";
    const std::size_t newBytes = std::size_t{4} * std::stoull(tearBytes);
    const std::string old = withCrLf(numberedLines("old line", 10000));
    ASSERT_TRUE(makeFileOfTwoNames(name, old));

    std::wstring commandLine =
        L"\"" + selfPath + L"\" --save-over \"" + wide(name) + L"\" " + std::to_wstring(newBytes);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    ASSERT_NE(CreateProcessW(selfPath.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                             directory.c_str(), &startup, &child),
              0);
    const std::wstring mark = wide(name) + L".stalled";
    bool stalled = false;
    for (int slice = 0; slice < 600 && !stalled; ++slice) {
        stalled = GetFileAttributesW(mark.c_str()) != INVALID_FILE_ATTRIBUTES;
        if (!stalled && WaitForSingleObject(child.hProcess, 50) == WAIT_OBJECT_0)
            break;  // ended without stalling
    }
    TerminateProcess(child.hProcess, 1);
    WaitForSingleObject(child.hProcess, 10000);
    CloseHandle(child.hProcess);
    CloseHandle(child.hThread);
    ASSERT_TRUE(stalled) << "the copy over the file never reached the tear point";
    ASSERT_NE(DeleteFileW(mark.c_str()), 0);

    const std::string newText = withCrLf(numberedLines("new line", newBytes));
    const std::string torn = fileBytes(name);
    EXPECT_EQ(newText.substr(0, torn.size()), torn) << "the program was not ended in the middle of the copy";
    EXPECT_LT(torn.size(), newText.size()) << "the program was not ended in the middle of the copy";
    const std::vector<std::string> names = directoryNames();
    const std::string oldCopy = keptCopyOf(names, name, ".old-text");
    const std::string newCopy = keptCopyOf(names, name, ".new-text");
    ASSERT_FALSE(oldCopy.empty()) << "no copy of the old text beside the file";
    ASSERT_FALSE(newCopy.empty()) << "no copy of the new text beside the file";
    EXPECT_EQ(fileBytes(oldCopy), old);
    EXPECT_EQ(fileBytes(newCopy), newText);
    std::vector<std::string> expectedNames = {"other name.txt", name, oldCopy, newCopy};
    std::sort(expectedNames.begin(), expectedNames.end());
    EXPECT_EQ(names, expectedNames);
}

// Saves over the file named name as saveOver does, with Ctrl-C or
// Ctrl-Break (event) delivered through the program's own handler once the
// copy over the file stalls (name.stalled), then lets the copy go on
// (name.resume): 0 when the save was done.
int saveOverInterrupted(const wchar_t* name, std::size_t bytes, DWORD event)
{
    struct Interrupt {
        std::wstring name;
        DWORD event;
    };
    const HANDLE thread = CreateThread(
        nullptr, 0,
        [](void* data) -> DWORD {
            const auto* interrupt = static_cast<Interrupt*>(data);
            const std::wstring mark = interrupt->name + L".stalled";
            while (GetFileAttributesW(mark.c_str()) == INVALID_FILE_ATTRIBUTES)
                Sleep(10);
            platform::windows::onConsoleEvent(interrupt->event);
            const HANDLE resume = CreateFileW((interrupt->name + L".resume").c_str(), GENERIC_WRITE, 0, nullptr,
                                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (resume != INVALID_HANDLE_VALUE)
                CloseHandle(resume);
            return 0;
        },
        new Interrupt{name, event}, 0, nullptr);
    const int result = saveOver(name, bytes);
    WaitForSingleObject(thread, 10000);
    return result == 0 && platform::takeEndingRequest() != 0 ? 0 : 1;
}

struct CopyInterruptCase {
    const char* name;
    DWORD event;
};

void PrintTo(const CopyInterruptCase& interrupt, std::ostream* stream) { *stream << interrupt.name; }

class CopyInterrupt : public WindowsSession, public ::testing::WithParamInterface<CopyInterruptCase> {};

// Ctrl-C or Ctrl-Break while the new text goes over a file of two names:
// the copy is finished first, so that the file holds the new text whole and
// no copy is left beside it; the program ends only afterwards.
TEST_P(CopyInterrupt, InterruptedDuringTheCopyOverAFileTheCopyEnds)
{
    const std::string name = environmentValue(L"WINE_TEAR_STALL");
    const std::string tearBytes = environmentValue(L"WINE_TEAR_BYTES");
    if (name.empty() || tearBytes.empty())
        GTEST_SKIP() << "runs under the library that tears writes (ctest -R windows_save_faults)";
    const std::size_t newBytes = std::size_t{4} * std::stoull(tearBytes);
    ASSERT_TRUE(makeFileOfTwoNames(name, withCrLf(numberedLines("old line", 10000))));

    std::wstring commandLine = L"\"" + selfPath + L"\" --save-over-interrupted \"" + wide(name) + L"\" " +
                               std::to_wstring(newBytes) + L" " + std::to_wstring(GetParam().event);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    ASSERT_NE(CreateProcessW(selfPath.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                             directory.c_str(), &startup, &child),
              0);
    const bool ended = WaitForSingleObject(child.hProcess, 30000) == WAIT_OBJECT_0;
    if (!ended)
        TerminateProcess(child.hProcess, 1);
    DWORD status = 0;
    GetExitCodeProcess(child.hProcess, &status);
    CloseHandle(child.hProcess);
    CloseHandle(child.hThread);
    ASSERT_TRUE(ended) << "the save did not end";
    const std::wstring stalledMark = wide(name) + L".stalled";
    const std::wstring resumeMark = wide(name) + L".resume";
    EXPECT_NE(DeleteFileW(stalledMark.c_str()), 0) << "the copy over the file never reached the tear point";
    EXPECT_NE(DeleteFileW(resumeMark.c_str()), 0) << "the event was never delivered";
    EXPECT_EQ(status, 0U) << "the save was not done, or the event not taken";
    EXPECT_TRUE(fileBytes(name) == withCrLf(numberedLines("new line", newBytes)))
        << "the file holds " << fileBytes(name).size() << " bytes, not the new text";
    std::vector<std::string> expectedNames = {"other name.txt", name};
    std::sort(expectedNames.begin(), expectedNames.end());
    EXPECT_EQ(directoryNames(), expectedNames);
}

INSTANTIATE_TEST_SUITE_P(WindowsSession, CopyInterrupt,
                         ::testing::Values(CopyInterruptCase{"CtrlC", CTRL_C_EVENT},
                                           CopyInterruptCase{"CtrlBreak", CTRL_BREAK_EVENT}),
                         testsupport::caseName);

TEST_F(WindowsSession, ReadOnlyFileIsRefusedAndKept)
{
    const std::string old = "keep me\r\n";
    ASSERT_TRUE(writeFileBytes("locked.txt", old));
    ASSERT_NE(SetFileAttributesW(L"locked.txt", FILE_ATTRIBUTE_READONLY), 0);
    holdLines({"new 1", "new 2"});
    EXPECT_EQ(run("Sx", "locked.txt\r\n"), saveDialogue(dialogue::cannotOpen));
    EXPECT_EQ(fileBytes("locked.txt"), old);
    EXPECT_EQ(directoryNames(), std::vector<std::string>{"locked.txt"});
}

// ---- A file held open, sharing nothing, by this process or by another one.

// Another process holding a file open without sharing: this test program
// started again with --hold, which opens the file, says so on its standard
// output and keeps it until its standard input closes.
class FileHolder {
public:
    FileHolder(const std::string& name, bool otherProcess, DWORD share = 0)
    {
        if (!otherProcess) {
            handle = CreateFileW(wide(name).c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
            held = handle != INVALID_HANDLE_VALUE;
            return;
        }
        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        HANDLE childInput = INVALID_HANDLE_VALUE;
        HANDLE childOutput = INVALID_HANDLE_VALUE;
        if (CreatePipe(&childInput, &toChild, &inherit, 0) == 0 ||
            CreatePipe(&fromChild, &childOutput, &inherit, 0) == 0)
            return;
        SetHandleInformation(toChild, HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(fromChild, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = childInput;
        startup.hStdOutput = childOutput;
        startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        std::wstring commandLine = L"\"" + selfPath + L"\" --hold \"" + wide(name) + L"\" " +
                                   std::to_wstring(static_cast<unsigned long>(share));
        const BOOL started = CreateProcessW(selfPath.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                            nullptr, &startup, &child);
        CloseHandle(childInput);
        CloseHandle(childOutput);
        if (started == 0)
            return;
        char answer = 0;
        DWORD got = 0;
        held = ReadFile(fromChild, &answer, 1, &got, nullptr) != 0 && got == 1 && answer == 'h';
    }
    FileHolder(const FileHolder&) = delete;
    FileHolder& operator=(const FileHolder&) = delete;
    ~FileHolder()
    {
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
        if (toChild != INVALID_HANDLE_VALUE)
            CloseHandle(toChild);  // the child lets go and ends
        if (child.hProcess != nullptr) {
            WaitForSingleObject(child.hProcess, 10000);
            CloseHandle(child.hProcess);
            CloseHandle(child.hThread);
        }
        if (fromChild != INVALID_HANDLE_VALUE)
            CloseHandle(fromChild);
    }
    [[nodiscard]] bool holds() const { return held; }

private:
    HANDLE handle = INVALID_HANDLE_VALUE;
    HANDLE toChild = INVALID_HANDLE_VALUE;
    HANDLE fromChild = INVALID_HANDLE_VALUE;
    PROCESS_INFORMATION child{};
    bool held = false;
};

int holdFile(const wchar_t* name, DWORD share)
{
    const HANDLE file =
        CreateFileW(name, GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 2;
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "h", 1, &written, nullptr);
    char ignored = 0;
    DWORD got = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &ignored, 1, &got, nullptr) != 0 && got > 0) {
    }
    CloseHandle(file);
    return 0;
}

class HeldOpen : public WindowsSession, public ::testing::WithParamInterface<bool> {};

TEST_P(HeldOpen, SaveIsReportedAndTheOldFileKept)
{
    const std::string old = "old line\r\n";
    ASSERT_TRUE(writeFileBytes("held.txt", old));
    holdLines({"new 1", "new 2"});
    {
        const FileHolder holder("held.txt", GetParam());
        ASSERT_TRUE(holder.holds());
        const std::string said = run("Sx", "held.txt\r\n");
        EXPECT_TRUE(said == saveDialogue(dialogue::cannotOpen) || said == saveDialogue(dialogue::cannotWrite)) << said;
        EXPECT_EQ(directoryNames(), std::vector<std::string>{"held.txt"}) << "a temporary file was left behind";
    }
    EXPECT_EQ(fileBytes("held.txt"), old);
}

TEST_P(HeldOpen, LoadIsReportedAndTheProgramKept)
{
    ASSERT_TRUE(writeFileBytes("held.txt", "other\r\n"));
    holdLines({"mine"});
    const FileHolder holder("held.txt", GetParam());
    ASSERT_TRUE(holder.holds());
    EXPECT_EQ(run("Lx", "held.txt\r\n"), loadDialogue(dialogue::cannotOpen));
    EXPECT_EQ(currentLines(), Lines{"mine"});
}

INSTANTIATE_TEST_SUITE_P(Files, HeldOpen, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "ByAnotherProcess" : "ByThisProcess");
                         });

// Held open by a program that lets others read and write it but not remove
// or rename it: the new text is written, and then cannot take the file's
// place. The file keeps its old text, and the new one is not left beside it.
class HeldWithoutDeleteSharing : public WindowsSession, public ::testing::WithParamInterface<bool> {};

TEST_P(HeldWithoutDeleteSharing, SaveFailsAndLeavesNoTemporaryFile)
{
    const std::string old = "old line\r\n";
    ASSERT_TRUE(writeFileBytes("held.txt", old));
    holdLines({"new 1", "new 2"});
    {
        const FileHolder holder("held.txt", GetParam(), FILE_SHARE_READ | FILE_SHARE_WRITE);
        ASSERT_TRUE(holder.holds());
        EXPECT_EQ(run("Sx", "held.txt\r\n"), saveDialogue(dialogue::cannotWrite));
        EXPECT_EQ(directoryNames(), std::vector<std::string>{"held.txt"}) << "a temporary file was left behind";
        EXPECT_EQ(fileBytes("held.txt"), old);
    }
    EXPECT_EQ(fileBytes("held.txt"), old);
}

INSTANTIATE_TEST_SUITE_P(Files, HeldWithoutDeleteSharing, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "ByAnotherProcess" : "ByThisProcess");
                         });

// A file whose end another handle has locked: the first block is read, the
// next one fails, and the program keeps the lines it had.
TEST_F(WindowsSession, LoadThatFailsPartWayKeepsTheProgram)
{
    std::string content;
    while (content.size() < (std::size_t{3} << 20))
        content += "a line of the program file, one of many\r\n";
    ASSERT_TRUE(writeFileBytes("big.txt", content));
    holdLines({"mine"});
    const HANDLE file = CreateFileW(L"big.txt", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    OVERLAPPED range{};
    range.Offset = 2U << 20;
    ASSERT_NE(LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1U << 20, 0, &range), 0);
    // Windows refuses reads of a range another handle has locked; Wine
    // does not, and then nothing can make the read fail part way.
    const HANDLE other = CreateFileW(L"big.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    char probe = 0;
    DWORD got = 0;
    OVERLAPPED at = range;
    const bool lockHolds = ReadFile(other, &probe, 1, &got, &at) == 0;
    CloseHandle(other);
    if (!lockHolds) {
        UnlockFileEx(file, 0, 1U << 20, 0, &range);
        CloseHandle(file);
        GTEST_SKIP() << "reads here are not refused by another handle's lock (as under Wine)";
    }
    const std::string said = run("Lx", "big.txt\r\n");
    UnlockFileEx(file, 0, 1U << 20, 0, &range);
    CloseHandle(file);
    const std::string tail = crlf(dialogue::cat(dialogue::cannotRead, dialogue::trailer(dialogue::rowFor('L').label)));
    ASSERT_GE(said.size(), tail.size());
    EXPECT_EQ(said.substr(said.size() - tail.size()), tail);
    EXPECT_EQ(currentLines(), Lines{"mine"});
}

// A named pipe whose server goes away after some lines: the read fails part
// way (a disconnect, not the end of the pipe), and the program keeps its lines.
TEST_F(WindowsSession, LoadFromAPipeThatIsCutKeepsTheProgram)
{
    holdLines({"mine"});
    const std::string name = R"(\\.\pipe\interpreter-interface-)" + std::to_string(GetCurrentProcessId());
    const HANDLE server = CreateNamedPipeW(wide(name).c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                                           65536, 65536, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    const HANDLE serving = CreateThread(
        nullptr, 0,
        [](void* pipe) -> DWORD {
            auto* const handle = static_cast<HANDLE>(pipe);
            if (ConnectNamedPipe(handle, nullptr) == 0 && GetLastError() != ERROR_PIPE_CONNECTED)
                return 1;
            const std::string_view lines = "first\r\nsecond\r\nthird, cut sh";
            DWORD written = 0;
            WriteFile(handle, lines.data(), static_cast<DWORD>(lines.size()), &written, nullptr);
            FlushFileBuffers(handle);  // until the program has read them
            DisconnectNamedPipe(handle);
            return 0;
        },
        server, 0, nullptr);
    const std::string said = run("Lx", name + "\r\n");
    WaitForSingleObject(serving, 10000);
    CloseHandle(serving);
    CloseHandle(server);
    EXPECT_EQ(said, loadDialogue(dialogue::cat(readEcho({"first", "second"}), dialogue::cannotRead)));
    EXPECT_EQ(currentLines(), Lines{"mine"});
}

// ---- Beyond ASCII.

TEST_F(WindowsSession, NonAsciiNameAndLineRoundTrip)
{
    const std::string name = "программа.txt";
    const std::string content = "x = «ü»\r\n";
    ASSERT_TRUE(writeFileBytes(name, content));
    EXPECT_EQ(run("Lx", name + "\r\n"), loadDialogue(readEcho({"x = «ü»"})));
    EXPECT_EQ(currentLines(), Lines{"x = «ü»"});
    EXPECT_EQ(run("Cx", ""), crlf(dialogue::display({"x = «ü»"})));

    run("Sx", name + "\r\n");
    EXPECT_EQ(fileBytes(name), content);
    run("Sx", "копия «ü».txt\r\n");  // the first word only: "копия"
    EXPECT_EQ(fileBytes("копия"), content);
    EXPECT_EQ(directoryNames(), (std::vector<std::string>{"копия", name}));
}

// A name that is not UTF-8 names no file: it is never taken for the name
// with U+FFFD in place of the bytes that are not UTF-8.
TEST_F(WindowsSession, NameThatIsNotUtf8IsNoFile)
{
    const std::string replaced = "a\xef\xbf\xbd.txt";  // a<U+FFFD>.txt
    const std::string old = "not this one\r\n";
    ASSERT_TRUE(writeFileBytes(replaced, old));
    holdLines({"mine"});
    for (const std::string name : {"a\xff.txt", "a\xc3.txt", "a\xed\xa0\x80.txt"}) {
        EXPECT_EQ(run("Lx", name + "\r\n"), loadDialogue(dialogue::cannotOpen)) << name;
        EXPECT_EQ(run("Sx", name + "\r\n"), saveDialogue(dialogue::cannotOpen)) << name;
    }
    EXPECT_EQ(currentLines(), Lines{"mine"});
    EXPECT_EQ(fileBytes(replaced), old);
    EXPECT_EQ(directoryNames(), std::vector<std::string>{replaced});
}

// ---- Long paths.

// Windows without the opt-in to long paths: the wide file functions refuse a
// path of MAX_PATH characters or more, its full path counted, unless it is
// written with the \\?\ prefix. Wine has no such limit, so while
// legacyPathLimit is set this program's calls to them (the program's among
// them: it is linked in) go through its import table to versions that keep
// the limit.
namespace legacy {

bool pathLimit = false;

bool tooLong(const wchar_t* path)
{
    if (!pathLimit || path == nullptr || std::wstring_view(path).substr(0, 4) == L"\\\\?\\")
        return false;
    return GetFullPathNameW(path, 0, nullptr, nullptr) > MAX_PATH;  // the length with its NUL
}

template <typename Function>
Function real(const char* name)
{
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), name)));
}

HANDLE WINAPI createFile(const wchar_t* path, DWORD access, DWORD share, SECURITY_ATTRIBUTES* security,
                         DWORD disposition, DWORD flags, HANDLE pattern)
{
    static const auto original = real<decltype(&CreateFileW)>("CreateFileW");
    if (tooLong(path)) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    return original(path, access, share, security, disposition, flags, pattern);
}

DWORD WINAPI getFileAttributes(const wchar_t* path)
{
    static const auto original = real<decltype(&GetFileAttributesW)>("GetFileAttributesW");
    if (tooLong(path)) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_FILE_ATTRIBUTES;
    }
    return original(path);
}

BOOL WINAPI setFileAttributes(const wchar_t* path, DWORD attributes)
{
    static const auto original = real<decltype(&SetFileAttributesW)>("SetFileAttributesW");
    if (tooLong(path)) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    return original(path, attributes);
}

BOOL WINAPI deleteFile(const wchar_t* path)
{
    static const auto original = real<decltype(&DeleteFileW)>("DeleteFileW");
    if (tooLong(path)) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    return original(path);
}

BOOL WINAPI moveFile(const wchar_t* from, const wchar_t* to, DWORD flags)
{
    static const auto original = real<decltype(&MoveFileExW)>("MoveFileExW");
    if (tooLong(from) || tooLong(to)) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    return original(from, to, flags);
}

BOOL WINAPI replaceFile(const wchar_t* replaced, const wchar_t* replacement, const wchar_t* backup, DWORD flags,
                        void* exclude, void* reserved)
{
    static const auto original = real<decltype(&ReplaceFileW)>("ReplaceFileW");
    if (tooLong(replaced) || tooLong(replacement) || tooLong(backup)) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    return original(replaced, replacement, backup, flags, exclude, reserved);
}

// Points this program's import of function (from any DLL) at replacement.
bool redirect(const char* function, const void* replacement)
{
    auto* const base = reinterpret_cast<BYTE*>(GetModuleHandleW(nullptr));
    const auto* const headers =
        reinterpret_cast<IMAGE_NT_HEADERS*>(base + reinterpret_cast<IMAGE_DOS_HEADER*>(base)->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports = headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    bool found = false;
    for (auto* library = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress); library->Name != 0;
         ++library) {
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + library->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + library->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal))
                continue;
            const auto* byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (std::string_view(reinterpret_cast<const char*>(byName->Name)) != function)
                continue;
            DWORD protection = 0;
            VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &protection);
            slots->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
            VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, protection, &protection);
            found = true;
        }
    }
    return found;
}

bool install()
{
    static const bool installed = redirect("CreateFileW", reinterpret_cast<const void*>(&createFile)) &&
                                  redirect("GetFileAttributesW", reinterpret_cast<const void*>(&getFileAttributes)) &&
                                  redirect("SetFileAttributesW", reinterpret_cast<const void*>(&setFileAttributes)) &&
                                  redirect("DeleteFileW", reinterpret_cast<const void*>(&deleteFile)) &&
                                  redirect("MoveFileExW", reinterpret_cast<const void*>(&moveFile)) &&
                                  redirect("ReplaceFileW", reinterpret_cast<const void*>(&replaceFile));
    return installed;
}

}  // namespace legacy

// Folders made under the current one whose relative path is exactly length
// characters long; that path.
std::string makeFolders(std::size_t length)
{
    std::wstring relative;
    while (relative.size() < length) {
        if (!relative.empty())
            relative += L'\\';
        const std::size_t left = length - relative.size();
        // No folder name of one character alone at the end, and none beyond
        // the 255 characters a name may have.
        const std::size_t part = left <= 100 ? left : (left - 100 < 2 ? 90 : 100);
        relative += std::wstring(part, L'f');
        CreateDirectoryW((L"\\\\?\\" + currentFolder() + L"\\" + relative).c_str(), nullptr);
    }
    return narrow(relative);
}

struct LongPathCase {
    const char* name;
    // The length of the full path of the current folder, folders made and
    // entered as needed (0: the test's folder).
    std::size_t currentFolderLength;
    std::string fileName;  // as typed; a folder before the name is made
    bool legacyLimit;
};

void PrintTo(const LongPathCase& path, std::ostream* stream) { *stream << path.name; }

class LongPaths : public WindowsSession, public ::testing::WithParamInterface<LongPathCase> {
protected:
    std::string runWithTheLimit(std::string_view keys, std::string_view input)
    {
        legacy::pathLimit = GetParam().legacyLimit;
        std::string said = run(keys, input);
        legacy::pathLimit = false;
        return said;
    }
};

// Any name that can be typed is saved and loaded, whatever the length of
// the current folder's path, and the temporary file that the save needs
// beside the file is gone after it. The rescue copy goes there too.
TEST_P(LongPaths, SaveAndLoadTheFile)
{
    const LongPathCase& path = GetParam();
    ASSERT_TRUE(legacy::install());
    if (path.currentFolderLength > 0) {
        const std::size_t here = currentFolder().size() + 1;
        ASSERT_GT(path.currentFolderLength, here + 2);
        const std::string folders = makeFolders(path.currentFolderLength - here);
        ASSERT_NE(SetCurrentDirectoryW((L"\\\\?\\" + currentFolder() + L"\\" + wide(folders)).c_str()), 0)
            << "the current folder cannot be this long here";
        ASSERT_EQ(currentFolder().size(), path.currentFolderLength);
    }
    const auto separator = path.fileName.find_last_of('\\');
    if (separator != std::string::npos) {
        const std::wstring folder = L"\\\\?\\" + currentFolder() + L"\\" + wide(path.fileName.substr(0, separator));
        ASSERT_NE(CreateDirectoryW(folder.c_str(), nullptr), 0);
    }
    const std::string fullName = narrow(L"\\\\?\\" + currentFolder() + L"\\" + wide(path.fileName));
    const std::string typed = path.fileName + "\r\n";

    holdLines({"mine", "too"});
    EXPECT_EQ(runWithTheLimit("Sx", typed), saveDialogue(savedTwo));
    EXPECT_EQ(fileBytes(fullName), "mine\r\ntoo\r\n");
    EXPECT_EQ(runWithTheLimit("Sx", typed), saveDialogue(savedTwo)) << "over the file that is there";
    EXPECT_EQ(runWithTheLimit("Lx", typed), loadDialogue(readEcho({"mine", "too"})));
    EXPECT_EQ(currentLines(), (Lines{"mine", "too"}));
    const std::string folder = fullName.substr(0, fullName.find_last_of('\\'));
    EXPECT_EQ(directoryNames(folder), std::vector<std::string>{path.fileName.substr(separator + 1)})
        << "a temporary file was left behind";

    legacy::pathLimit = path.legacyLimit;
    const std::string rescue = platform::saveRescueFile(
        "interpreter-interface.hup", [](const platform::BlockWriter& write) { return write("kept\r\n"); });
    legacy::pathLimit = false;
    EXPECT_EQ(rescue, "interpreter-interface.hup");
    EXPECT_EQ(fileBytes(narrow(L"\\\\?\\" + currentFolder()) + "\\interpreter-interface.hup"), "kept\r\n");
}

// prog.txt in a folder of 241 characters is 250 long, its temporary name 268.
const std::string longName = "d\\" + std::string(90, 'n');

INSTANTIATE_TEST_SUITE_P(
    Files, LongPaths,
    ::testing::Values(LongPathCase{"CurrentFolderNearTheLimit", 241, "prog.txt", false},
                      LongPathCase{"CurrentFolderBeyondTheLimit", 300, "prog.txt", false},
                      LongPathCase{"LongNameInALongFolder", 200, longName, false},
                      LongPathCase{"CurrentFolderNearTheLimitOnLimitedWindows", 241, "prog.txt", true},
                      LongPathCase{"CurrentFolderBeyondTheLimitOnLimitedWindows", 300, "prog.txt", true},
                      LongPathCase{"LongNameInALongFolderOnLimitedWindows", 200, longName, true}),
    testsupport::caseName);

// The program tells Windows that it takes long paths (its manifest), so
// that where the system allows it the current folder may be as long.
TEST(Manifest, DeclaresLongPathsAware)
{
    const std::wstring program =
        selfPath.substr(0, selfPath.find_last_of(L"\\/") + 1) + L"..\\..\\interpreter-interface.exe";
    const HMODULE module = LoadLibraryExW(program.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(module, nullptr) << narrow(program);
    const HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // RT_MANIFEST
    ASSERT_NE(resource, nullptr) << "the program has no manifest";
    const HGLOBAL loaded = LoadResource(module, resource);
    const std::string manifest(static_cast<const char*>(LockResource(loaded)), SizeofResource(module, resource));
    FreeLibrary(module);
    EXPECT_NE(manifest.find("longPathAware>true</"), std::string::npos) << manifest;
    EXPECT_NE(manifest.find("asInvoker"), std::string::npos) << manifest;
}

// ---- Names that lead nowhere.

TEST_F(WindowsSession, MissingDirectoryIsReportedAndNothingMade)
{
    holdLines({"mine"});
    for (const std::string name : {"missing\\prog.txt", "missing/prog.txt", "нет\\файл.txt"}) {
        EXPECT_EQ(run("Sx", name + "\r\n"), saveDialogue(dialogue::cannotOpen)) << name;
        EXPECT_EQ(run("Lx", name + "\r\n"), loadDialogue(dialogue::cannotOpen)) << name;
    }
    EXPECT_EQ(currentLines(), Lines{"mine"});
    EXPECT_TRUE(directoryNames().empty());
}

TEST_F(WindowsSession, DirectoryIsNoFileToSaveOrLoad)
{
    ASSERT_NE(CreateDirectoryW(L"folder", nullptr), 0);
    holdLines({"mine"});
    EXPECT_EQ(run("Sx", "folder\r\n"), saveDialogue(dialogue::cannotOpen));
    EXPECT_EQ(run("Lx", "folder\r\n"), loadDialogue(dialogue::cannotOpen));
    EXPECT_EQ(currentLines(), Lines{"mine"});
    EXPECT_TRUE(directoryNames("folder").empty());
}

// ---- Names that are no file: devices and streams.

struct NameCase {
    const char* name;
    std::string fileName;
    bool refused;
};

void PrintTo(const NameCase& name, std::ostream* stream) { *stream << name.name; }

class FileNames : public WindowsSession, public ::testing::WithParamInterface<NameCase> {};

// A device's name in any folder, or a stream of a file (a colon after the
// drive), is refused by L and by S, whatever is there; nothing is made or
// changed. Names that only look like them are files as any other.
TEST_P(FileNames, AreRefusedOrTakenAsFiles)
{
    const NameCase& name = GetParam();
    const std::string old = "old\r\n";
    ASSERT_NE(CreateDirectoryW(L"sub", nullptr), 0);
    ASSERT_TRUE(writeFileBytes("notes.txt", old));
    holdLines({"mine", "too"});
    const std::string typed = name.fileName + "\r\n";
    if (name.refused) {
        EXPECT_EQ(run("Sx", typed), saveDialogue(dialogue::cannotOpen));
        EXPECT_EQ(run("Lx", typed), loadDialogue(dialogue::cannotOpen));
        EXPECT_EQ(directoryNames(), (std::vector<std::string>{"notes.txt", "sub"}));
        EXPECT_TRUE(directoryNames("sub").empty());
    } else {
        EXPECT_EQ(run("Sx", typed), saveDialogue(savedTwo));
        EXPECT_EQ(fileBytes(name.fileName), "mine\r\ntoo\r\n");
        EXPECT_EQ(run("Lx", typed), loadDialogue(readEcho({"mine", "too"})));
    }
    EXPECT_EQ(fileBytes("notes.txt"), old);
    EXPECT_EQ(currentLines(), (Lines{"mine", "too"}));
}

INSTANTIATE_TEST_SUITE_P(
    Devices, FileNames,
    ::testing::Values(NameCase{"Nul", "NUL", true}, NameCase{"NulLowerCase", "nul", true},
                      NameCase{"NulWithExtension", "nul.txt", true}, NameCase{"Con", "CON", true},
                      NameCase{"ConWithExtension", "con.c", true}, NameCase{"ConMixedCase", "cOn", true},
                      NameCase{"Prn", "PRN", true}, NameCase{"Aux", "aux.bas", true}, NameCase{"Com1", "COM1", true},
                      NameCase{"Com9WithExtension", "com9.log", true}, NameCase{"ComSuperscript", "COM\u00b9", true},
                      NameCase{"Lpt1", "LPT1", true}, NameCase{"Lpt9", "lpt9.txt", true},
                      NameCase{"ConsoleInput", "CONIN$", true}, NameCase{"SpaceBeforeTheExtension", "nul .txt", true},
                      NameCase{"InAFolder", "sub\\nul.txt", true}, NameCase{"InAFolderWithSlash", "sub/aux", true},
                      NameCase{"AfterTheDrive", "C:con", true}, NameCase{"DeviceNamespace", "\\\\.\\COM1", true},
                      NameCase{"Console", "console.txt", false}, NameCase{"Com10", "com10", false},
                      NameCase{"Lpt0", "LPT0.txt", false}, NameCase{"NulInsideAName", "xnul.txt", false},
                      NameCase{"DeviceAsExtension", "prog.con", false}),
    testsupport::caseName);

INSTANTIATE_TEST_SUITE_P(Streams, FileNames,
                         ::testing::Values(NameCase{"NamedStream", "notes.txt:stream", true},
                                           NameCase{"DataStream", "notes.txt::$DATA", true},
                                           NameCase{"StreamOfANewFile", "new.txt:hidden", true},
                                           NameCase{"StreamInAFolder", "sub\\notes.txt:s", true},
                                           NameCase{"StreamAfterTheDrive", "C:notes.txt:x", true},
                                           NameCase{"ColonAfterTheDrive", "C:notes2.txt", false}),
                         testsupport::caseName);

// ---- The rescue copy.

TEST_F(WindowsSession, RescueCopyIsAlwaysANewFile)
{
    const std::string taken = "someone else's\r\n";
    ASSERT_TRUE(writeFileBytes("interpreter-interface.hup", taken));
    holdLines({"kept «ü»", "too"});
    const std::string expected = "kept «ü»\r\ntoo\r\n";

    EXPECT_EQ(platform::saveRescueFile("interpreter-interface.hup",
                                       [](const platform::BlockWriter& write) { return write("kept «ü»\r\ntoo\r\n"); }),
              "interpreter-interface.hup.1");
    program.saveRescueCopy();
    EXPECT_EQ(fileBytes("interpreter-interface.hup"), taken);
    EXPECT_EQ(fileBytes("interpreter-interface.hup.1"), expected);
    EXPECT_EQ(fileBytes("interpreter-interface.hup.2"), expected);
    EXPECT_EQ(directoryNames(), (std::vector<std::string>{"interpreter-interface.hup", "interpreter-interface.hup.1",
                                                          "interpreter-interface.hup.2"}));
}

// The rescue copy is the user's alone: its access list has one entry, full
// access for the user the program runs as, and inherits nothing.
// The values of the security functions' flags (their macros expand to
// literals that the lint takes for errors).
constexpr DWORD noError = 0;                             // ERROR_SUCCESS
constexpr SECURITY_INFORMATION accessList = 0x4;         // DACL_SECURITY_INFORMATION
constexpr SECURITY_INFORMATION keptApart = 0x80000000U;  // PROTECTED_DACL_SECURITY_INFORMATION
constexpr DWORD fullAccess = 0x1F01FF;                   // FILE_ALL_ACCESS

// True when a protected access list of one entry set on a file reads back as
// such: Windows keeps it; Wine keeps none on this machine's file systems.
bool accessListsAreKept()
{
    if (!writeFileBytes("probe.acl", "x"))
        return false;
    PSECURITY_DESCRIPTOR wanted = nullptr;
    if (ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;FA;;;WD)", SDDL_REVISION_1, &wanted, nullptr) ==
        0)
        return false;
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL list = nullptr;
    GetSecurityDescriptorDacl(wanted, &present, &list, &defaulted);
    const bool set = SetNamedSecurityInfoW(const_cast<wchar_t*>(L"probe.acl"), SE_FILE_OBJECT, accessList | keptApart,
                                           nullptr, nullptr, list, nullptr) == noError;
    LocalFree(wanted);
    PACL access = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    bool kept = false;
    if (set && GetNamedSecurityInfoW(L"probe.acl", SE_FILE_OBJECT, accessList, nullptr, nullptr, &access, nullptr,
                                     &descriptor) == noError) {
        SECURITY_DESCRIPTOR_CONTROL control = 0;
        DWORD revision = 0;
        GetSecurityDescriptorControl(descriptor, &control, &revision);
        kept = (control & SE_DACL_PROTECTED) != 0 && access != nullptr && access->AceCount == 1;
        LocalFree(descriptor);
    }
    DeleteFileW(L"probe.acl");
    return kept;
}

TEST_F(WindowsSession, RescueCopyIsTheUsersAlone)
{
    if (!accessListsAreKept())
        GTEST_SKIP() << "files here keep no access list of their own (as under Wine)";
    const std::string path = platform::saveRescueFile(
        "interpreter-interface.hup", [](const platform::BlockWriter& write) { return write("kept\r\n"); });
    ASSERT_EQ(path, "interpreter-interface.hup");
    PACL access = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(GetNamedSecurityInfoW(L"interpreter-interface.hup", SE_FILE_OBJECT, accessList, nullptr, nullptr, &access,
                                    nullptr, &descriptor),
              noError);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(descriptor, &control, &revision);
    EXPECT_NE(control & SE_DACL_PROTECTED, 0) << "the access list inherits from the directory";
    ASSERT_NE(access, nullptr);
    ASSERT_EQ(access->AceCount, 1);
    void* entry = nullptr;
    ASSERT_NE(GetAce(access, 0, &entry), 0);
    const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
    EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_EQ(allowed->Mask & fullAccess, fullAccess);
    HANDLE token = nullptr;
    ASSERT_NE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token), 0);
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::string user(size, '\0');
    ASSERT_NE(GetTokenInformation(token, TokenUser, user.data(), size, &size), 0);
    CloseHandle(token);
    EXPECT_NE(EqualSid(const_cast<DWORD*>(&allowed->SidStart), reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid), 0)
        << "the one entry is not for this user";
    LocalFree(descriptor);
    EXPECT_EQ(fileBytes("interpreter-interface.hup"), "kept\r\n");
}

// A directory in which even this test cannot make a file: the Linux /proc
// through Wine's Z: drive, else one that has just been removed (Windows
// lets the current directory be removed on some file systems).
bool enterDirectoryThatTakesNoFile(const std::wstring& scratch)
{
    const auto takesNoFile = []() {
        const HANDLE file = CreateFileW(L"interpreter-interface.probe", GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return true;
        CloseHandle(file);
        DeleteFileW(L"interpreter-interface.probe");
        return false;
    };
    if (SetCurrentDirectoryW(L"Z:\\proc") != 0 && takesNoFile())
        return true;
    const std::wstring gone = scratch + L"\\gone";
    return CreateDirectoryW(gone.c_str(), nullptr) != 0 && SetCurrentDirectoryW(gone.c_str()) != 0 &&
           RemoveDirectoryW(gone.c_str()) != 0 && takesNoFile();
}

TEST_F(WindowsSession, RescueCopyGoesToTheUserProfileWhenTheCurrentDirectoryTakesNone)
{
    const std::wstring profile = directory + L"\\profile";
    ASSERT_NE(CreateDirectoryW(profile.c_str(), nullptr), 0);
    wchar_t savedProfile[MAX_PATH + 1] = L"";
    GetEnvironmentVariableW(L"USERPROFILE", savedProfile, MAX_PATH + 1);
    SetEnvironmentVariableW(L"USERPROFILE", profile.c_str());
    const bool entered = enterDirectoryThatTakesNoFile(directory);
    const std::string path =
        entered ? platform::saveRescueFile("interpreter-interface.hup",
                                           [](const platform::BlockWriter& write) { return write("kept\r\n"); })
                : std::string();
    SetCurrentDirectoryW(directory.c_str());
    SetEnvironmentVariableW(L"USERPROFILE", savedProfile);
    if (!entered)
        GTEST_SKIP() << "no directory that takes no file could be found here";
    EXPECT_EQ(path, narrow(profile) + "\\interpreter-interface.hup");
    EXPECT_EQ(fileBytes(narrow(profile) + "\\interpreter-interface.hup"), "kept\r\n");
    EXPECT_EQ(directoryNames(narrow(profile)), std::vector<std::string>{"interpreter-interface.hup"});
}

// ---- The console closed under the program (also logoff and shutdown), and
// Ctrl-C and Ctrl-Break: each keeps the lines.

// Reads from a pipe until text has come or the pipe ends.
bool readUntil(HANDLE pipe, std::string& got, std::string_view text)
{
    char block[4096];
    DWORD count = 0;
    while (got.find(text) == std::string::npos) {
        if (ReadFile(pipe, block, sizeof block, &count, nullptr) == 0 || count == 0)
            return false;
        got.append(block, count);
    }
    return true;
}

struct HangUpCase {
    const char* name;
    DWORD event;
    // The program is blocked writing to a standard output nobody reads
    // (a full pipe) when the event comes, instead of waiting for a line.
    bool outputBlocked;
};

void PrintTo(const HangUpCase& hangUp, std::ostream* stream) { *stream << hangUp.name; }

class HangUp : public WindowsSession, public ::testing::WithParamInterface<HangUpCase> {};

// Waits until nothing more comes into the pipe: the writer is blocked.
void waitUntilPipeStaysFull(HANDLE pipe)
{
    DWORD last = 0;
    int unchanged = 0;
    for (int round = 0; round < 400 && unchanged < 10; ++round) {
        DWORD available = 0;
        PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr);
        unchanged = available > 0 && available == last ? unchanged + 1 : 0;
        last = available;
        Sleep(50);
    }
}

TEST_P(HangUp, KeepsTheLinesInTheRescueFile)
{
    const HangUpCase& hangUp = GetParam();
    const std::wstring probe = selfPath.substr(0, selfPath.find_last_of(L"\\/") + 1) + L"hang_up_probe.exe";
    const std::string eventName = "interpreter-interface-close-" + std::to_string(GetCurrentProcessId());
    const HANDLE close = CreateEventA(nullptr, TRUE, FALSE, eventName.c_str());
    ASSERT_NE(close, nullptr);

    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE pipes[3][2];  // standard input, output, error: read end, write end
    for (auto& pipe : pipes)
        ASSERT_NE(CreatePipe(&pipe[0], &pipe[1], &inherit, 4096), 0);
    SetHandleInformation(pipes[0][1], HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(pipes[1][0], HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(pipes[2][0], HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = pipes[0][0];
    startup.hStdOutput = pipes[1][1];
    startup.hStdError = pipes[2][1];
    std::wstring commandLine = L"\"" + probe + L"\" " + wide(eventName) + L" " + std::to_wstring(hangUp.event);
    PROCESS_INFORMATION child{};
    ASSERT_NE(CreateProcessW(probe.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, directory.c_str(),
                             &startup, &child),
              0);
    CloseHandle(pipes[0][0]);
    CloseHandle(pipes[1][1]);
    CloseHandle(pipes[2][1]);

    // Either one line taken, and the program waits for the next one; or
    // thousands and the end of them, and it is stuck listing them.
    Lines kept = {"kept «ü»"};
    if (hangUp.outputBlocked) {
        for (int line = 0; line < 5000; ++line)
            kept.push_back("line " + std::to_string(line));
    }
    std::string typed;
    for (const std::string& line : kept)
        typed += line + "\r\n";
    if (hangUp.outputBlocked)
        typed += ".\r\n";
    const HANDLE writing = CreateThread(
        nullptr, 0,
        [](void* data) -> DWORD {
            const auto& [pipe, text] = *static_cast<std::pair<HANDLE, std::string>*>(data);
            DWORD written = 0;
            return WriteFile(pipe, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) != 0 ? 0 : 1;
        },
        new std::pair<HANDLE, std::string>(pipes[0][1], typed), 0, nullptr);
    std::string said;
    if (hangUp.outputBlocked)
        waitUntilPipeStaysFull(pipes[1][0]);
    else
        EXPECT_TRUE(readUntil(pipes[1][0], said, "[1]:")) << said;
    SetEvent(close);
    const bool ended = WaitForSingleObject(child.hProcess, 20000) == WAIT_OBJECT_0;
    if (!ended)
        TerminateProcess(child.hProcess, 1);
    readUntil(pipes[1][0], said, "<the end>");
    DWORD status = 0;
    GetExitCodeProcess(child.hProcess, &status);
    std::string complaint;
    readUntil(pipes[2][0], complaint, "<the end>");
    WaitForSingleObject(writing, 10000);
    CloseHandle(writing);
    CloseHandle(pipes[0][1]);
    CloseHandle(pipes[1][0]);
    CloseHandle(pipes[2][0]);
    CloseHandle(child.hProcess);
    CloseHandle(child.hThread);
    CloseHandle(close);

    ASSERT_TRUE(ended) << "the program did not end on the console event";
    EXPECT_EQ(status, 0xC000013AU);  // as Windows ends a program on a console event
    EXPECT_EQ(fileBytes("interpreter-interface.hup"), crlf(dialogue::typed(kept)));
    EXPECT_EQ(complaint, "interpreter-interface: lines saved to interpreter-interface.hup\r\n");
    if (!hangUp.outputBlocked) {
        EXPECT_EQ(said.find("Press any key"), std::string::npos) << "nothing more is said to a closed console";
    }
}

INSTANTIATE_TEST_SUITE_P(ConsoleEvent, HangUp,
                         ::testing::Values(HangUpCase{"CtrlC", CTRL_C_EVENT, false},
                                           HangUpCase{"CtrlBreak", CTRL_BREAK_EVENT, false},
                                           HangUpCase{"CtrlCWhileOutputIsBlocked", CTRL_C_EVENT, true},
                                           HangUpCase{"ConsoleClosed", CTRL_CLOSE_EVENT, false},
                                           HangUpCase{"LogOff", CTRL_LOGOFF_EVENT, false},
                                           HangUpCase{"ShutDown", CTRL_SHUTDOWN_EVENT, false},
                                           HangUpCase{"ConsoleClosedWhileOutputIsBlocked", CTRL_CLOSE_EVENT, true}),
                         testsupport::caseName);

}  // namespace

int main(int argc, char** argv)
{
    int wideCount = 0;
    wchar_t** wideArguments = CommandLineToArgvW(GetCommandLineW(), &wideCount);
    if (wideCount == 4 && std::wstring_view(wideArguments[1]) == L"--save-over")
        return saveOver(wideArguments[2], std::wcstoul(wideArguments[3], nullptr, 10));
    if (wideCount == 5 && std::wstring_view(wideArguments[1]) == L"--save-over-interrupted")
        return saveOverInterrupted(wideArguments[2], std::wcstoul(wideArguments[3], nullptr, 10),
                                   static_cast<DWORD>(std::wcstoul(wideArguments[4], nullptr, 10)));
    if (wideCount == 4 && std::wstring_view(wideArguments[1]) == L"--hold")
        return holdFile(wideArguments[2], static_cast<DWORD>(std::wcstoul(wideArguments[3], nullptr, 10)));
    wchar_t path[MAX_PATH + 1];
    GetModuleFileNameW(nullptr, path, MAX_PATH + 1);
    selfPath = path;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
