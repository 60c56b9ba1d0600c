// Input meant to break the program: every byte value in lines and in files,
// lines of several megabytes, file names at and past the buffer's size,
// numbers at and past the edges of 32 bits, and standard input that ends in
// the middle of each kind of read.

#include "Dialogue.h"
#include "PtySession.h"
#include "Scripted.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

using namespace dialogue;
using namespace std::string_literals;
namespace fs = std::filesystem;

namespace {

using Lines = std::vector<std::string>;

// ---------------------------------------------------------------------------
// The dialogue of whole commands, as far as the shared pieces do not give it.

std::string typed(const Lines& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

const std::string deleteQuestions = "What lines do you want to delete ?\nFrom line #: \nto line #: \n";
const std::string replaceQuestion = "Which lines do you want to replace ?\n";

std::string inserted(std::size_t before, std::size_t count, const Lines& after)
{
    return choose('I', "[INSERT LINES]:") + insertQuestion + "\n" + insertIntro + prompts(before, count + 1) +
           listing(after) + trailer("[INSERT LINES]");
}

std::string insertRefused(std::string_view number, const Lines& lines)
{
    return choose('I', "[INSERT LINES]:") + insertQuestion + "\nUnable to do it. There is no line " +
           std::string(number) + ".\n" + listing(lines) + trailer("[INSERT LINES]");
}

std::string deleted(const Lines& after)
{
    return choose('D', "[DELETE LINES]:") + deleteQuestions + listing(after) + trailer("[DELETE LINES]");
}

std::string deleteRefused(const Lines& lines)
{
    return choose('D', "[DELETE LINES]:") + deleteQuestions +
           "Unable to do it. Not a valid range of lines for deletion.\n" + listing(lines) + trailer("[DELETE LINES]");
}

std::string replaced(std::size_t line, const Lines& after)
{
    return choose('R', "[REPLACE]:") + replaceQuestion + "Enter new contents into line " + std::to_string(line) + "\n" +
           listing(after) + trailer("[REPLACE ONE LINE]");
}

std::string replaceRefused(const Lines& lines)
{
    return choose('R', "[REPLACE]:") + replaceQuestion + "Unable to do it. Not a valid line number.\n" +
           listing(lines) + trailer("[REPLACE ONE LINE]");
}

std::string loaded(const Lines& lines)
{
    std::string text = choose('L', "[LOAD PROGRAM]:") + loadPrompt;
    for (std::size_t i = 0; i < lines.size(); ++i)
        text += "Line[" + std::to_string(i) + "] read:" + lines[i] + "\n";
    return text + trailer("[LOAD PROGRAM]");
}

std::string loadRefused()
{
    return choose('L', "[LOAD PROGRAM]:") + loadPrompt + cannotOpen + trailer("[LOAD PROGRAM]");
}

std::string saved(std::size_t count)
{
    return choose('S', "[SAVE]:") + savePrompt + "Totally " + std::to_string(count) + " lines of code saved.\n\n" +
           trailer("[SAVE CODE INTO A FILE]");
}

std::string saveRefused()
{
    return choose('S', "[SAVE]:") + savePrompt + cannotOpen + trailer("[SAVE CODE INTO A FILE]");
}

Lines removed(Lines lines, std::size_t first, std::size_t last)
{
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(first),
                lines.begin() + static_cast<std::ptrdiff_t>(last + 1));
    return lines;
}

Lines insertedInto(Lines lines, std::size_t before, const Lines& added)
{
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(before), added.begin(), added.end());
    return lines;
}

Lines replacedIn(Lines lines, std::size_t line, const std::string& text)
{
    lines.at(line) = text;
    return lines;
}

// Texts of megabytes are not printed whole when they differ.
void expectSameText(const std::string& actual, const std::string& expected, const char* what)
{
    if (actual == expected)
        return;
    const auto mismatch = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
    const auto at = static_cast<std::size_t>(mismatch.first - actual.begin());
    const std::size_t from = at < 60 ? 0 : at - 60;
    ADD_FAILURE() << what << ": " << actual.size() << " bytes where " << expected.size()
                  << " were expected, first difference at byte " << at
                  << "\n  got:      " << testing::PrintToString(actual.substr(from, 120))
                  << "\n  expected: " << testing::PrintToString(expected.substr(from, 120));
}

// Runs a session that must end through Q with exactly this output; keys are
// pressed one by one as the program asks for them.
void expectExactSession(std::string_view keys, std::string_view input, const std::string& expected,
                        SessionOptions options = {}, bool endInput = false)
{
    const SessionResult result = runSession(keys, input, std::move(options), endInput);
    EXPECT_TRUE(exitedWith(result.status, 0)) << "wait status " << result.status;
    expectSameText(result.output, expected, "output");
    EXPECT_EQ(result.errors, "");
    EXPECT_TRUE(result.terminalRestored);
}

// Each test runs the program in a fresh directory of its own.
class HostileFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "hostile-input.XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        directory = pattern;
    }

    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(directory, ignored);
    }

    [[nodiscard]] SessionOptions inDirectory() const
    {
        SessionOptions options;
        options.workDirectory = directory.string();
        return options;
    }

    void writeFile(const std::string& name, const std::string& content) const
    {
        std::ofstream file(directory / name, std::ios::binary | std::ios::trunc);
        file << content;
        ASSERT_TRUE(file.good()) << name;
    }

    [[nodiscard]] std::string readFile(const std::string& name) const
    {
        std::ifstream file(directory / name, std::ios::binary);
        EXPECT_TRUE(file.is_open()) << "no file " << testing::PrintToString(name);
        return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    }

    // The names in the directory, sorted; hidden ones included.
    [[nodiscard]] std::vector<std::string> entries() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(directory))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path directory;
};

// ---------------------------------------------------------------------------
// Every byte value but the line break is text: typed, listed, saved and
// loaded back unchanged. A carriage return is text too, so a line typed with
// CR LF keeps its CR and ".\r" does not end the entry.

const Lines oddLines = {
    "\0"s,
    "nul\0inside\0"s,
    "\x01\x02\x1b[2J\x7f",
    "\x80\xff\xfe high",
    "caf\xc3\xa9 \xe2\x82\xac",
    "cr at the end\r",
    ".\r",
    "\r",
    "\f\v",
};

TEST_F(HostileFiles, EveryByteButLineBreakIsKeptThroughListingSavingAndLoading)
{
    const std::string expected = append({}, oddLines) + display(oddLines) + saved(oddLines.size()) +
                                 append(oddLines, {"dropped by the load"}) + loaded(oddLines) + display(oddLines) +
                                 quit();
    expectExactSession("A C S A L C Q", typed(oddLines) + ".\nodd.txt\ndropped by the load\n.\nodd.txt\n", expected,
                       inDirectory());
    EXPECT_EQ(readFile("odd.txt"), typed(oddLines));
    EXPECT_EQ(entries(), std::vector<std::string>{"odd.txt"});
}

// A file with NUL and high bytes, CR LF line breaks and no line break at the
// end is read as it is, and written back with a line break after each line.
TEST_F(HostileFiles, FileOfOddBytesLoadsAsItIs)
{
    writeFile("in.bin", "\0\r\n\r\n\xff\xfe\x80\r\n\n\n\x01 last\0"s);
    const Lines lines = {"\0\r"s, "\r", "\xff\xfe\x80\r", "\x01 last\0"s};
    expectExactSession("L C S Q", "in.bin\nout.bin\n", loaded(lines) + display(lines) + saved(lines.size()) + quit(),
                       inDirectory());
    EXPECT_EQ(readFile("out.bin"), typed(lines));
}

TEST_F(HostileFiles, HighBytesInFileNamesWork)
{
    const std::string name = "\xc3\xa9t\xc3\xa9\xff\x80.txt";
    const Lines lines = {"one", "two"};
    expectExactSession("A S A L C Q", typed(lines) + ".\n" + name + "\nthree\n.\n" + name + "\n",
                       append({}, lines) + saved(2) + append(lines, {"three"}) + loaded(lines) + display(lines) +
                           quit(),
                       inDirectory());
    EXPECT_EQ(entries(), std::vector<std::string>{name});
    EXPECT_EQ(readFile(name), "one\ntwo\n");
}

// A NUL cannot be part of a file name: the word that holds it is refused
// whole, and is never taken as the name up to the NUL.
TEST_F(HostileFiles, NulInFileNameIsRefusedWhole)
{
    writeFile("trap", "must not be loaded\n");
    const Lines lines = {"kept"};
    const std::string expected = append({}, lines) + loadRefused() + saveRefused() + saved(1) + display(lines) + quit();
    expectExactSession("A L S S C Q", "kept\n.\ntrap\0tail\ntrap\0 next\n"s, expected, inDirectory());
    EXPECT_EQ(entries(), (std::vector<std::string>{"next", "trap"}));
    EXPECT_EQ(readFile("trap"), "must not be loaded\n");
    EXPECT_EQ(readFile("next"), "kept\n");
}

// ---------------------------------------------------------------------------
// Lines of several megabytes, in one piece, across every buffer boundary of
// the input, the output and the file code.

// Every byte value but the line break, spread over length bytes.
std::string longLine(std::size_t length, unsigned seed)
{
    std::string line(length, '\0');
    unsigned state = seed;
    for (char& byte : line) {
        state = state * 1103515245U + 12345U;
        auto value = static_cast<unsigned char>(state >> 16);
        if (value == '\n')
            value = static_cast<unsigned char>(value + 1);
        byte = static_cast<char>(value);
    }
    return line;
}

Lines longLines()
{
    constexpr std::size_t megabyte = 1 << 20;
    return {"short",
            longLine(3 * megabyte + 17, 1),
            "x",
            longLine(megabyte - 1, 2),
            longLine(megabyte, 3),
            longLine(megabyte + 1, 4),
            "end"};
}

TEST_F(HostileFiles, MegabyteLinesTypedAreListedAndSavedIntact)
{
    const Lines lines = longLines();
    PtySession session(inDirectory());
    // The program reads standard input as it arrives once it asks for the
    // lines, so megabytes can be sent without filling the pipe.
    session.pressKey('A');
    session.send(typed(lines) + ".\nlong.txt\n");
    session.pressKeys(" S Q");
    EXPECT_TRUE(exitedWith(session.waitForExit(std::chrono::seconds(60)), 0));
    expectSameText(session.output(), append({}, lines) + saved(lines.size()) + quit(), "output");
    expectSameText(readFile("long.txt"), typed(lines), "saved file");
}

TEST_F(HostileFiles, MegabyteLinesLoadedAreListedAndSavedIntact)
{
    const Lines lines = longLines();
    // Without a line break at the end, and with empty lines among them.
    std::string content = "\n\n";
    for (const std::string& line : lines)
        content += line + "\n\n";
    content.pop_back();
    content.pop_back();
    writeFile("long.txt", content);
    PtySession session(inDirectory());
    session.send("long.txt\ncopy.txt\n");
    session.pressKeys("L C S Q");
    EXPECT_TRUE(exitedWith(session.waitForExit(std::chrono::seconds(60)), 0));
    expectSameText(session.output(), loaded(lines) + display(lines) + saved(lines.size()) + quit(), "output");
    expectSameText(readFile("copy.txt"), typed(lines), "saved file");
}

// ---------------------------------------------------------------------------
// File names: 99 characters fit the buffer; anything longer is refused as a
// whole word, never cut to a name that fits, and the text after it on the
// line is the next read's, as after any name.

std::string nameOfLength(std::size_t length)
{
    std::string name;
    for (std::size_t i = 0; i < length; ++i)
        name += static_cast<char>('a' + i % 26);
    return name;
}

struct NameCase {
    const char* name;
    std::size_t length;
    bool accepted;
};

std::string nameCaseName(const testing::TestParamInfo<NameCase>& info) { return info.param.name; }

// Shown by name, not as bytes, in the test list.
void PrintTo(const NameCase& param, std::ostream* stream) { *stream << param.name; }

const NameCase nameCases[] = {
    {"NinetyNine", 99, true},      {"Hundred", 100, false},          {"HundredAndOne", 101, false},
    {"LongestOnDisk", 255, false}, {"LongerThanAPath", 5000, false},
};

class HostileFileName : public HostileFiles, public ::testing::WithParamInterface<NameCase> {};

TEST_P(HostileFileName, SaveTakesTheWholeWordOrNothing)
{
    const NameCase& param = GetParam();
    const std::string name = nameOfLength(param.length);
    const std::string expected =
        append({}, {"x"}) + (param.accepted ? saved(1) : saveRefused()) + saved(1) + display({"x"}) + quit();
    expectExactSession("A S S C Q", "x\n.\n" + name + " next\n", expected, inDirectory());
    std::vector<std::string> files = {"next"};
    if (param.accepted)
        files.push_back(name);
    std::sort(files.begin(), files.end());
    EXPECT_EQ(entries(), files);
    EXPECT_EQ(readFile("next"), "x\n");
}

TEST_P(HostileFileName, LoadTakesTheWholeWordOrNothing)
{
    const NameCase& param = GetParam();
    const std::string name = nameOfLength(param.length);
    writeFile(name.substr(0, 99), "cut name\n");
    if (param.length <= 255)
        writeFile(name, "whole name\n");
    writeFile("next", "next file\n");
    const Lines before = {"old"};
    const Lines first = param.accepted ? Lines{"whole name"} : before;
    const std::string expected = append({}, before) + (param.accepted ? loaded(first) : loadRefused()) +
                                 display(first) + loaded({"next file"}) + quit();
    expectExactSession("A L C L Q", "old\n.\n" + name + "\tnext\n", expected, inDirectory());
}

INSTANTIATE_TEST_SUITE_P(Hostile, HostileFileName, ::testing::ValuesIn(nameCases), nameCaseName);

// ---------------------------------------------------------------------------
// Line numbers at the edges: the largest 32-bit value is a number that no
// command accepts; one more does not fit and must not wrap round to a small
// line number, however many bits a reader might use; signs and leading zeros
// are read as a person means them.

const Lines ten = {"l0", "l1", "l2", "l3", "l4", "l5", "l6", "l7", "l8", "l9"};

struct NumberCase {
    const char* name;
    std::string keys;
    std::string input;
    std::string expected;
};

std::string numberCaseName(const testing::TestParamInfo<NumberCase>& info) { return info.param.name; }

// Shown by name, not as bytes, in the test list.
void PrintTo(const NumberCase& param, std::ostream* stream) { *stream << param.name; }

std::vector<NumberCase> numberCases()
{
    return {
        {"InsertLeadingZeros", "I", "007\nnew\n.\n", inserted(7, 1, insertedInto(ten, 7, {"new"}))},
        {"InsertPlusZero", "I", "+0\nnew\n.\n", inserted(0, 1, insertedInto(ten, 0, {"new"}))},
        {"InsertMinusZero", "I", "-0\nnew\n.\n", inserted(0, 1, insertedInto(ten, 0, {"new"}))},
        {"InsertMinusOneWithLeadingZeros", "I", "-001\n", insertRefused("4294967295", ten)},
        {"InsertTwoToThe32PlusOne", "I", "4294967297\n", insertRefused("4294967295", ten)},
        {"InsertTwoToThe64PlusOne", "I", "18446744073709551617\n", insertRefused("4294967295", ten)},
        {"DeleteLeadingZeros", "D", "007\n0009\n", deleted(removed(ten, 7, 9))},
        {"DeleteSignedRange", "D", "-0\n+1\n", deleted(removed(ten, 0, 1))},
        {"DeleteLargestNumberBothEnds", "D", "4294967295\n4294967295\n", deleteRefused(ten)},
        {"DeleteToLargestNumber", "D", "0\n4294967295\n", deleteRefused(ten)},
        {"DeleteToTwoToThe32", "D", "0\n4294967296\n", deleteRefused(ten)},
        {"DeleteToTwoToThe32PlusOne", "D", "1\n4294967297\n", deleteRefused(ten)},
        {"DeleteNegativeWrapsAround", "D", "-4294967295\n-4294967294\n", deleted(removed(ten, 1, 2))},
        {"ReplaceLeadingZeros", "R", "007\nseven\n", replaced(7, replacedIn(ten, 7, "seven"))},
        {"ReplaceManyLeadingZeros", "R", "000000000000000000000000000001\none\n",
         replaced(1, replacedIn(ten, 1, "one"))},
        {"ReplacePlusOne", "R", "+1\none\n", replaced(1, replacedIn(ten, 1, "one"))},
        {"ReplaceLargestNumber", "R", "4294967295\n", replaceRefused(ten)},
        {"ReplaceTwoToThe32PlusOne", "R", "4294967297\n", replaceRefused(ten)},
        {"ReplaceTwoToThe64PlusOne", "R", "18446744073709551617\n", replaceRefused(ten)},
        {"ReplacePlusTwoToThe32PlusOne", "R", "+4294967297\n", replaceRefused(ten)},
        {"ReplaceSignThenSpace", "R", "- 1\n", replaceRefused(ten)},
        {"ReplaceTwoSigns", "R", "+-1\n", replaceRefused(ten)},
        {"ReplaceTwoMinusSigns", "R", "--1\n", replaceRefused(ten)},
        // White space before a number includes CR, VT and FF; what follows
        // the digits, whatever its bytes, is the next line read.
        {"ReplaceAfterOddWhiteSpace", "R", "\r\v\f\t 1\none\n", replaced(1, replacedIn(ten, 1, "one"))},
        {"ReplaceLeftoverNul", "R", "1\0tail\n"s, replaced(1, replacedIn(ten, 1, "\0tail"s))},
        {"ReplaceLeftoverHighBytes", "R", "2\xff\xe9\n", replaced(2, replacedIn(ten, 2, "\xff\xe9"))},
        {"ReplaceLeftoverExponent", "R", "1e3\n", replaced(1, replacedIn(ten, 1, "e3"))},
        {"ReplaceLeftoverHex", "R", "0x10\n", replaced(0, replacedIn(ten, 0, "x10"))},
        // A number typed with CR LF leaves the CR, a line that is not empty.
        {"ReplaceCarriageReturnLeftover", "R", "3\r\nnot taken\n", replaced(3, replacedIn(ten, 3, "\r"))},
    };
}

class HostileNumber : public ::testing::TestWithParam<NumberCase> {};

TEST_P(HostileNumber, ReadsTheNumberMeant)
{
    const NumberCase& param = GetParam();
    expectExactSession("A " + param.keys + " Q", typed(ten) + ".\n" + param.input,
                       append({}, ten) + param.expected + quit());
}

INSTANTIATE_TEST_SUITE_P(Hostile, HostileNumber, ::testing::ValuesIn(numberCases()), numberCaseName);

// ---------------------------------------------------------------------------
// Standard input that ends inside a read: in the middle of a number, a file
// name or a line, after a sign or after white space only. No read waits for
// more; whatever was complete counts; the keys still work afterwards.

struct EndCase {
    const char* name;
    std::string keys;
    std::string input;
    std::string expected;
};

std::string endCaseName(const testing::TestParamInfo<EndCase>& info) { return info.param.name; }

// Shown by name, not as bytes, in the test list.
void PrintTo(const EndCase& param, std::ostream* stream) { *stream << param.name; }

std::vector<EndCase> endCases()
{
    const Lines ab = {"a", "b"};
    const std::string start = typed(ab) + ".\n";
    const std::string appended = append({}, ab);
    return {
        {"NumberDigitsAtEnd", "A R C Q", start + "1", appended + replaced(1, ab) + display(ab)},
        {"NumberSignAtEnd", "A R C Q", start + "-", appended + replaceRefused(ab) + display(ab)},
        {"NumberWhiteSpaceAtEnd", "A I C Q", start + " \n\t", appended + insertRefused("4294967295", ab) + display(ab)},
        {"SecondNumberDigitsAtEnd", "A D C Q", start + "0 1", appended + deleted({}) + display({})},
        {"InsertEntryWithoutLineBreak", "A I C Q", start + "1\nx",
         appended + inserted(1, 1, {"a", "x", "b"}) + display({"a", "x", "b"})},
        {"InsertEntryNulAtEnd", "A I C Q", start + "0\n\0"s,
         appended + inserted(0, 1, {"\0"s, "a", "b"}) + display({"\0"s, "a", "b"})},
        {"ReplaceContentsWithoutLineBreak", "A R C Q", start + "0\nnew",
         appended + replaced(0, {"new", "b"}) + display({"new", "b"})},
        {"ReplaceContentsOnlyEmptyLines", "A R C Q", start + "0\n\n\n", appended + replaced(0, ab) + display(ab)},
        {"AppendTerminatorWithoutLineBreak", "A C Q", "x\n.", append({}, {"x"}) + display({"x"})},
        {"AppendAfterTerminatorAtEnd", "A A C Q", "x\n.", append({}, {"x"}) + append({"x"}, {}) + display({"x"})},
        {"SaveNameAtEnd", "A S C Q", start, appended + saveRefused() + display(ab)},
        {"SaveNameWhiteSpaceAtEnd", "A S C Q", start + "\n \t\n", appended + saveRefused() + display(ab)},
        {"LoadNameWhiteSpaceAtEnd", "A L C Q", start + " \n\n", appended + loadRefused() + display(ab)},
    };
}

class HostileEnd : public HostileFiles, public ::testing::WithParamInterface<EndCase> {};

TEST_P(HostileEnd, NoReadWaitsAndKeysStillWork)
{
    const EndCase& param = GetParam();
    expectExactSession(param.keys, param.input, param.expected + quit(), inDirectory(), true);
    EXPECT_EQ(entries(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Hostile, HostileEnd, ::testing::ValuesIn(endCases()), endCaseName);

// A file name ended by the end of input is a whole name, for both commands.
TEST_F(HostileFiles, FileNameEndedByEndOfInputIsWhole)
{
    writeFile("in.txt", "from the file\n");
    expectExactSession("L S Q", "in.txt\nout.txt", loaded({"from the file"}) + saved(1) + quit(), inDirectory(), true);
    EXPECT_EQ(readFile("out.txt"), "from the file\n");
}

// ---------------------------------------------------------------------------
// Keys: NUL is an unknown command like any other code, also where the
// trailer swallows a key.

TEST(HostileKeys, NulKeyIsUnknownAndSwallowedAtTheTrailer)
{
    expectExactSession(std::string("\0P\0Q", 4), "",
                       choose('\0', "[?? UNKNOWN COMMAND]:") + choose('P', "[PARSE AND INDENT SOURCE CODE]:") +
                           trailer("[PARSE AND INDENT SOURCE CODE]") + quit());
}

}  // namespace
