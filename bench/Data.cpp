/*
 * Makes the benchmark's text files from seeded random numbers, copies them, and compares files in
 * pieces. CodeText turns a seed and a number of lines into text; checking and writing both run
 * through it, so a file is rewritten only where it differs from freshly made text. The line makers
 * share one random state, so one draw more or less changes the text that follows it.
 */
#include "Data.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

namespace bench {
namespace {

// Every size uses this seed, so a smaller program file is the beginning of a larger one.
constexpr std::uint64_t fileSeed = 20240501;
constexpr std::uint64_t newLinesSeed = 77;
// CodeText also takes this value as the sign to make short lines, so text of code needs another
// seed.
constexpr std::uint64_t shortSeed = 3;

// splitmix64: the same numbers on every platform, unlike the std distributions.
class Random {
public:
    explicit Random(std::uint64_t seed) : state(seed) {}
    std::uint64_t next()
    {
        // The state moves on by this sum alone, wrapping around as unsigned numbers do; the mixing
        // works on a copy.
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30U)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27U)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31U);
    }
    // Gives 0 to n - 1, so below(3) gives 0, 1 or 2. n must not be 0, as the remainder would be
    // undefined.
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
    template <std::size_t N>
    const char* pick(const char* const (&words)[N])
    {
        return words[below(N)];
    }

private:
    std::uint64_t state;
};

const char* const nouns[] = {"count", "total",  "index", "buffer", "result", "value",  "offset", "length",
                             "node",  "item",   "limit", "sum",    "width",  "height", "name",   "key",
                             "entry", "cursor", "queue", "table",  "line",   "token",  "state",  "flag"};
const char* const verbs[] = {"compute", "update", "parse", "read",  "write", "insert", "remove", "find",
                             "print",   "check",  "load",  "store", "merge", "split",  "scale",  "apply"};
const char* const types[] = {"int", "long", "double", "string", "bool", "size_t", "auto", "char"};
const char* const ops[] = {"+", "-", "*", "/", "%", "<<", "&", "|"};
const char* const comparisons[] = {"<", "<=", ">", ">=", "==", "!="};

// A noun, a second one joined to it one time in three, and a number from 0 to 99 one time in two:
// count, countTotal or countTotal42.
std::string identifier(Random& random)
{
    std::string name = random.pick(nouns);
    if (random.below(3) == 0) {
        std::string second = random.pick(nouns);
        // Works only on a lower-case ASCII letter, which each noun begins with: 't' becomes 'T'.
        second[0] = static_cast<char>(second[0] - 'a' + 'A');
        name += second;
    }
    if (random.below(2) == 0)
        name += std::to_string(random.below(100));
    return name;
}

// Lines of code are at most this long.
constexpr std::size_t longestLine = 120;

// A comment after a statement: "// verb the name".
std::string trailingComment(Random& random)
{
    return std::string("  // ") + random.pick(verbs) + " the " + identifier(random) + " " + random.pick(nouns);
}

// One line: empty one time in twelve (blank lines between blocks of code),
// else indentation and a statement, now and then with a comment after it;
// 0 to 120 characters, about 58 on average.
std::string codeLine(Random& random)
{
    if (random.below(12) == 0)
        return {};
    std::string line(4 * random.below(6), ' ');
    const std::string a = identifier(random);
    const std::string b = identifier(random);
    const std::string c = identifier(random);
    const auto number = std::to_string(random.below(1000));
    switch (random.below(8)) {
    case 0:
        line += std::string(random.pick(types)) + " " + a + " = " + b + " " + random.pick(ops) + " " + number + ";";
        break;
    case 1:
        line += "if (" + a + " " + random.pick(comparisons) + " " + b + ") { " + c + " = " + number + "; }";
        break;
    case 2:
        line += "for (int i = 0; i < " + a + "; ++i) " + b + "[i] += " + c + ";";
        break;
    case 3:
        line += a + " = " + random.pick(verbs) + "(" + b + ", " + c + ", " + number + ");";
        break;
    case 4:
        line += "while (" + a + " " + random.pick(comparisons) + " " + number + ") " + a + " = " + random.pick(verbs) +
                "(" + b + ");";
        break;
    case 5:
        line += "return " + a + " " + random.pick(ops) + " " + random.pick(verbs) + "(" + b + ") " + random.pick(ops) +
                " " + c + ";";
        break;
    case 6:
        line += "// " + std::string(random.pick(verbs)) + " the " + a + " before " + b + " reaches " + c;
        break;
    default:
        line += std::string(random.pick(types)) + " " + random.pick(verbs) + "(" + random.pick(types) + " " + a + ", " +
                random.pick(types) + " " + b + ");";
        break;
    }
    if (random.below(10) < 3)
        line += trailingComment(random);
    // The cut comes last so that it covers indentation and comment too; it may split a word.
    if (line.size() > longestLine)
        line.resize(longestLine);
    return line;
}

// One to three letters or digits.
std::string shortLine(Random& random)
{
    static constexpr std::string_view characters = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string line(1 + random.below(3), ' ');
    std::generate(line.begin(), line.end(), [&random] { return characters[random.below(characters.size())]; });
    return line;
}

// Hands out the text of a file piece by piece: code, or with the seed of
// the short lines, short lines.
class CodeText {
public:
    CodeText(std::size_t lines, std::uint64_t seed) : random(seed), left(lines), shortLines(seed == shortSeed) {}
    // The next piece, of about chunkSize bytes; empty at the end.
    const std::string& next()
    {
        piece.clear();
        // Only whole lines go in, so a piece can pass chunkSize: at 65,535 bytes one more line
        // still follows.
        while (left > 0 && piece.size() < chunkSize) {
            piece += shortLines ? shortLine(random) : codeLine(random);
            // Even an empty line adds this byte, so a piece is empty only when no lines are left.
            piece += '\n';
            --left;
        }
        return piece;
    }

private:
    Random random;
    std::size_t left;
    bool shortLines;
    // Refilled by each call of next, which returns a reference to it: finish with one piece before
    // asking for another.
    std::string piece;
};

bool holdsText(const std::filesystem::path& path, std::size_t lines, std::uint64_t seed)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    CodeText text(lines, seed);
    std::string held;
    for (const std::string* piece = &text.next(); !piece->empty(); piece = &text.next()) {
        held.resize(piece->size());
        file.read(held.data(), static_cast<std::streamsize>(held.size()));
        // A file that ends too early gives a short read and counts as different, so a half-written
        // file is made again.
        if (static_cast<std::size_t>(file.gcount()) != held.size() || held != *piece)
            return false;
    }
    // The text has ended, so the file must too; one that merely begins with the right text is
    // refused.
    return file.peek() == std::char_traits<char>::eof();
}

void writeText(const std::filesystem::path& path, std::size_t lines, std::uint64_t seed)
{
    if (holdsText(path, lines, seed))
        return;
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    CodeText text(lines, seed);
    for (const std::string* piece = &text.next(); !piece->empty(); piece = &text.next())
        file.write(piece->data(), static_cast<std::streamsize>(piece->size()));
    // A failed open or write leaves the stream in a failed state, so this one test after the flush
    // catches them all.
    if (!file.flush())
        throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

std::string dataName(std::size_t lines) { return "lines-" + std::to_string(lines) + ".txt"; }

void generate(const std::filesystem::path& dir, const std::vector<std::size_t>& sizes)
{
    std::filesystem::create_directories(dir);
    for (const std::size_t lines : sizes)
        writeText(dir / dataName(lines), lines, fileSeed);
    writeText(dir / newLinesName, newLineCount, newLinesSeed);
    writeText(dir / shortName, shortLineCount, shortSeed);
    ::sync();
}

// The directory to must exist already, since copying a file does not create it. A missing source
// file throws.
void copyData(const std::filesystem::path& from, const std::filesystem::path& to, const std::vector<std::size_t>& sizes)
{
    const auto overwrite = std::filesystem::copy_options::overwrite_existing;
    for (const std::size_t lines : sizes)
        std::filesystem::copy_file(from / dataName(lines), to / dataName(lines), overwrite);
    std::filesystem::copy_file(from / newLinesName, to / newLinesName, overwrite);
    std::filesystem::copy_file(from / shortName, to / shortName, overwrite);
}

bool sameContents(const std::filesystem::path& a, const std::filesystem::path& b)
{
    std::ifstream first(a, std::ios::binary);
    std::ifstream second(b, std::ios::binary);
    // The streams are tested first because file_size throws for a missing file.
    if (!first || !second || std::filesystem::file_size(a) != std::filesystem::file_size(b))
        return false;
    std::string x(chunkSize, '\0');
    std::string y(chunkSize, '\0');
    for (;;) {
        first.read(x.data(), static_cast<std::streamsize>(chunkSize));
        second.read(y.data(), static_cast<std::streamsize>(chunkSize));
        const auto got = static_cast<std::size_t>(first.gcount());
        // Only the bytes just read are compared; after a short read the rest of each buffer is
        // left from before.
        if (got != static_cast<std::size_t>(second.gcount()) || x.compare(0, got, y, 0, got) != 0)
            return false;
        // A short read is the end. A file of exactly 131,072 bytes takes two full rounds and a
        // third that reads nothing.
        if (got < chunkSize)
            return true;
    }
}

std::size_t nonEmptyLineCount(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + file.string());
    std::string piece(chunkSize, '\0');
    std::size_t count = 0;
    char before = '\n';  // what came before the next byte
    while (in) {
        in.read(piece.data(), static_cast<std::streamsize>(chunkSize));
        const auto got = static_cast<std::size_t>(in.gcount());
        for (std::size_t i = 0; i < got; ++i) {
            // A break counts unless it follows another: for a, break, break, b only the first
            // counts, and the return adds the unfinished b, which makes 2.
            if (piece[i] == '\n' && before != '\n')
                ++count;
            // Carried over from piece to piece, so a line that straddles two reads counts once.
            before = piece[i];
        }
    }
    return before == '\n' ? count : count + 1;
}

bool sameNonEmptyLines(const std::filesystem::path& loaded, const std::filesystem::path& saved)
{
    std::ifstream from(loaded, std::ios::binary);
    std::ifstream to(saved, std::ios::binary);
    if (!from || !to)
        return false;
    std::string piece(chunkSize, '\0');
    std::string kept;
    std::string other;
    char before = '\n';
    while (from) {
        from.read(piece.data(), static_cast<std::streamsize>(chunkSize));
        const auto got = static_cast<std::size_t>(from.gcount());
        kept.clear();
        for (std::size_t i = 0; i < got; ++i) {
            // Leaves out a break that follows another or opens the file: a, break, break, b, break
            // becomes a, break, b, break.
            if (piece[i] != '\n' || before != '\n')
                kept += piece[i];
            before = piece[i];
        }
        // Reads as many bytes as were kept, not chunkSize, so both files stay in step however many
        // empty lines were left out.
        other.resize(kept.size());
        to.read(other.data(), static_cast<std::streamsize>(other.size()));
        if (static_cast<std::size_t>(to.gcount()) != kept.size() || other != kept)
            return false;
    }
    return to.peek() == std::char_traits<char>::eof();
}

}  // namespace bench
