// The line store in this process: lines edited at length keep their text,
// the text no line uses is given back as the lines change (ProgramLines
// compacts the store itself), and the text of files is decoded to
// UTF-8 however the bytes of the file are split between reads.

#include "program/LineStore.h"
#include "program/FileText.h"
#include "program/ProgramLines.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <numeric>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

// The lines and, beside them, the text they must hold.
struct Program {
    ProgramLines lines;
    std::vector<std::string> expected;

    void append(const std::string& text)
    {
        ASSERT_TRUE(lines.append(text));
        expected.push_back(text);
    }
    void replace(std::size_t at, const std::string& text)
    {
        ASSERT_TRUE(lines.replace(at, text));
        expected[at] = text;
    }
    // The lines from first up to last, last not included.
    void erase(std::size_t first, std::size_t last)
    {
        lines.erase(first, last - 1);
        expected.erase(expected.begin() + static_cast<std::ptrdiff_t>(first),
                       expected.begin() + static_cast<std::ptrdiff_t>(last));
    }
    void insertFront(const std::string& text)
    {
        ProgramLines added;
        ASSERT_TRUE(added.append(text));
        ASSERT_TRUE(lines.insert(0, std::move(added)));
        expected.insert(expected.begin(), text);
    }
    // Every line replaced by count new ones, as a load does; read's false
    // leaves them as they were.
    void load(std::size_t count, std::size_t seed, bool complete)
    {
        std::vector<std::string> loaded;
        for (std::size_t i = 0; i < count; ++i)
            loaded.push_back(text(seed + i, 30 + (seed + i) % 90));
        const bool replaced = lines.replaceAll([&](const ProgramLines::LineAdder& add) {
            for (const std::string& line : loaded)
                add(line);
            return complete;
        });
        ASSERT_EQ(replaced, complete);
        if (complete)
            expected = loaded;
    }

    static std::string text(std::size_t number, std::size_t length)
    {
        std::string line = std::to_string(number) + ":";
        while (line.size() < length)
            line += static_cast<char>('a' + (line.size() + number) % 26);
        return line;
    }
};

// Bytes a line of that length takes in the store: its length field and text.
std::size_t recordBytes(std::size_t length)
{
    std::size_t field = 1;
    for (std::size_t rest = length; rest >= 0x80; rest >>= 7U)
        ++field;
    return field + length;
}

// After every step the lines must read as expected, and the store must hold
// no more than twice their text and a block or two besides.
void checkStore(const Program& program, std::size_t step)
{
    const LineStore& store = LineStore::instance();
    const std::size_t live =
        std::accumulate(program.expected.begin(), program.expected.end(), std::size_t{0},
                        [](std::size_t sum, const std::string& line) { return sum + recordBytes(line.size()); });
    ASSERT_EQ(store.heldBytes() - store.unusedBytes(), live) << "step " << step;
    ASSERT_LE(store.heldBytes(), 2 * live + (std::size_t{2} << 20)) << "step " << step;
    ASSERT_EQ(program.lines.size(), program.expected.size()) << "step " << step;
    for (std::size_t i = 0; i < program.lines.size(); ++i)
        ASSERT_EQ(program.lines[i].view(), program.expected[i]) << "line " << i << " after step " << step;
}

std::string text(std::size_t number, std::size_t length) { return Program::text(number, length); }

struct EditCase {
    const char* name;
    std::size_t startLines;
    std::size_t steps;
    std::function<void(Program&, std::size_t step)> edit;
};

void PrintTo(const EditCase& edit, std::ostream* out) { *out << edit.name; }

class StoreEdits : public ::testing::TestWithParam<EditCase> {};

TEST_P(StoreEdits, KeepTheTextAndGiveBackWhatIsUnused)
{
    const EditCase& edit = GetParam();
    {
        Program program;
        for (std::size_t i = 0; i < edit.startLines; ++i)
            program.append(text(i, 40 + i % 80));
        for (std::size_t step = 0; step < edit.steps; ++step) {
            edit.edit(program, step);
            if (step % 997 == 0 || step + 1 == edit.steps)
                checkStore(program, step);
            if (::testing::Test::HasFatalFailure())
                return;
        }
    }
    // With the lines gone, the store holds nothing.
    EXPECT_EQ(LineStore::instance().heldBytes(), 0U);
    EXPECT_EQ(LineStore::instance().unusedBytes(), 0U);
}

INSTANTIATE_TEST_SUITE_P(
    LineStore, StoreEdits,
    ::testing::Values(
        // Many megabytes of replaced text over a small program.
        EditCase{"OneLineReplacedOverAndOver", 1000, 200000,
                 [](Program& p, std::size_t step) { p.replace(500, text(step, 100)); }},
        // Lines that each take a block of their own among short ones.
        EditCase{"LongAndShortLinesReplaced", 200, 300,
                 [](Program& p, std::size_t step) {
                     p.replace((step * 7) % p.lines.size(), text(step, step % 3 == 0 ? 300000 : 60));
                 }},
        // Deleted from the front while new lines come at the end and before
        // line 0, so that the text of lines lies in blocks out of their
        // order.
        EditCase{"DeletedInsertedAndAppended", 30000, 3000,
                 [](Program& p, std::size_t step) {
                     if (p.lines.size() > 40)
                         p.erase(0, 20);
                     p.append(text(step, 200));
                     p.insertFront(text(step + 1, 10));
                 }},
        // Loads over loads, some refused half-way: the text of the lines a
        // load replaced, and of a refused load's, is given back.
        EditCase{"LoadedOverAndOver", 20000, 60,
                 [](Program& p, std::size_t step) { p.load(20000 + step * 100, step * 7, step % 3 != 2); }},
        EditCase{"AllButOneDeleted", 50000, 1, [](Program& p, std::size_t) { p.erase(1, p.lines.size()); }},
        EditCase{"AllDeleted", 50000, 1, [](Program& p, std::size_t) { p.erase(0, p.lines.size()); }}),
    [](const ::testing::TestParamInfo<EditCase>& info) { return std::string(info.param.name); });

// ------------------------------------------------------------- file text

struct DecodeCase {
    const char* name;
    std::string bytes;
    std::optional<std::string> text;  // none: not valid text
};

std::string decodeInPieces(const std::string& bytes, std::size_t piece, bool& valid)
{
    FileTextDecoder decoder;
    std::string decoded;
    for (std::size_t at = 0; at < bytes.size(); at += piece)
        decoded += decoder.decode(std::string_view(bytes).substr(at, piece));
    decoded += decoder.finish();
    valid = decoder.valid();
    return decoded;
}

void PrintTo(const DecodeCase& decode, std::ostream* out) { *out << decode.name; }

class FileText : public ::testing::TestWithParam<DecodeCase> {};

// Whole, a byte at a time and in pieces of three bytes: the same text.
TEST_P(FileText, IsUtf8HoweverTheBytesCome)
{
    const DecodeCase& param = GetParam();
    for (const std::size_t piece : {param.bytes.size() + 1, std::size_t{1}, std::size_t{3}}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece) + " bytes");
        bool valid = false;
        const std::string decoded = decodeInPieces(param.bytes, piece, valid);
        EXPECT_EQ(valid, param.text.has_value());
        if (param.text) {
            EXPECT_EQ(decoded, *param.text);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    LineStore, FileText,
    ::testing::Values(
        DecodeCase{"PlainBytes", "10 print\n\xFF\xFE later\n", "10 print\n\xFF\xFE later\n"},
        DecodeCase{"Utf8MarkLeftOut",
                   "\xEF\xBB\xBF"
                   "10 print\n",
                   "10 print\n"},
        DecodeCase{"Utf8MarkOnlyAtTheStart",
                   "\xEF\xBB\xBF"
                   "a\n\xEF\xBB\xBF"
                   "b\n",
                   "a\n\xEF\xBB\xBF"
                   "b\n"},
        DecodeCase{"Utf8MarkAlone", "\xEF\xBB\xBF", ""}, DecodeCase{"ShorterThanAMark", "\xEF\xBB", "\xEF\xBB"},
        DecodeCase{"OneByte", "\xFF", "\xFF"}, DecodeCase{"Empty", "", ""},
        DecodeCase{"LittleEndian",
                   std::string("\xFF\xFE"
                               "a\0\xE9\0\n\0\xAC\x20",
                               10),
                   "a\xC3\xA9\n\xE2\x82\xAC"},
        DecodeCase{"BigEndian", std::string("\xFE\xFF\0a\0\xE9\0\n\x20\xAC", 10), "a\xC3\xA9\n\xE2\x82\xAC"},
        DecodeCase{"SurrogatePair", std::string("\xFF\xFE\x3D\xD8\x00\xDE\r\0\n\0", 10), "\xF0\x9F\x98\x80\r\n"},
        DecodeCase{"NulCharacter",
                   std::string("\xFF\xFE"
                               "a\0\0\0",
                               6),
                   std::string("a\0", 2)},
        DecodeCase{"LittleEndianMarkAlone", "\xFF\xFE", ""},
        DecodeCase{"OddByteAtTheEnd",
                   std::string("\xFF\xFE"
                               "a\0b",
                               5),
                   std::nullopt},
        DecodeCase{"HighSurrogateAtTheEnd",
                   std::string("\xFF\xFE"
                               "a\0\x3D\xD8",
                               6),
                   std::nullopt},
        DecodeCase{"HighSurrogateWithoutItsPair",
                   std::string("\xFF\xFE\x3D\xD8"
                               "a\0",
                               6),
                   std::nullopt},
        DecodeCase{"LowSurrogateAlone", std::string("\xFE\xFF\xDE\x00\0a", 6), std::nullopt}),
    [](const ::testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

}  // namespace
