#include "program/LineStore.h"

#include "platform/Memory.h"
#include "program/ProgramLine.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <numeric>

// A record is the text's length, seven bits a byte from the lowest, the top
// bit set on every byte but the last, and then the text.
namespace {

// One large page: few blocks for a big program, and a program of a few lines
// stays small.
constexpr std::size_t blockSize = platform::largePage;
// A line of more than this gets a block of its own, from the heap.
constexpr std::size_t ownBlock = blockSize / 4;
// The first 256 MiB of blocks are in small pages, the blocks past them in
// large pages. A small page costs the end of the process its own freeing
// (about half a microsecond), so the small pages keep the end below some
// tens of milliseconds. A large page costs its first touch much more where
// the system hands it out from memory it gave back whole (a virtual machine
// whose host takes back what the guest frees, where a large page took five
// times as long to fill as its small pages): only a program of several
// million lines pays for them, and its end grows no longer with them. A
// large page is in memory whole once touched: a small program is not rounded
// up to one.
constexpr std::size_t smallPageBlocks = (std::size_t{256} << 20) / blockSize;

std::size_t lengthFieldSize(std::size_t length) noexcept
{
    std::size_t bytes = 1;
    for (; length >= 0x80; length >>= 7U)
        ++bytes;
    return bytes;
}

struct Decoded {
    std::size_t length;
    std::size_t fieldSize;
};

Decoded decode(const char* record) noexcept
{
    std::size_t length = 0;
    std::size_t i = 0;
    unsigned shift = 0;
    for (;; ++i, shift += 7) {
        const auto byte = static_cast<unsigned char>(record[i]);
        length |= static_cast<std::size_t>(byte & 0x7FU) << shift;
        if ((byte & 0x80U) == 0)
            return {length, i + 1};
    }
}

std::size_t recordSize(const char* record) noexcept
{
    const Decoded d = decode(record);
    return d.fieldSize + d.length;
}

}  // namespace

LineStore& LineStore::instance()
{
    static auto* const store = new LineStore;
    return *store;
}

void LineStore::newBlock(std::size_t capacity)
{
    blocks.reserve(blocks.size() + 1);
    char* data = nullptr;
    if (capacity == blockSize) {
        data = static_cast<char*>(platform::takeBlock(capacity, blocks.size() >= smallPageBlocks));
        if (data == nullptr)
            throw std::bad_alloc();
    } else {
        data = static_cast<char*>(::operator new(capacity));
    }
    blocks.push_back({data, capacity, 0});
}

const char* LineStore::add(std::string_view text)
{
    const std::size_t size = lengthFieldSize(text.size()) + text.size();
    if (blocks.empty() || blocks.back().capacity - blocks.back().used < size)
        newBlock(size > ownBlock ? size : blockSize);
    Block& block = blocks.back();
    char* const record = block.data + block.used;
    char* at = record;
    for (std::size_t length = text.size(); length >= 0x80; length >>= 7U)
        *at++ = static_cast<char>((length & 0x7FU) | 0x80U);
    *at++ = static_cast<char>(text.size() >> (7 * (lengthFieldSize(text.size()) - 1)));
    std::memcpy(at, text.data(), text.size());
    block.used += size;
    held += size;
    return record;
}

void LineStore::release(const char* record) noexcept
{
    unused += recordSize(record);
    // The last line gone: every block goes back.
    if (unused == held) {
        freeBlocks(0, blocks.size());
        held = 0;
        unused = 0;
    }
}

std::string_view LineStore::textOf(const char* record) noexcept
{
    const Decoded d = decode(record);
    return {record + d.fieldSize, d.length};
}

LineStore::Mark LineStore::startRun()
{
    if (blocks.empty())
        return {0, 0};
    return {blocks.size() - 1, blocks.back().used};
}

std::vector<ProgramLine> LineStore::linesSince(Mark mark, std::size_t count) const
{
    std::vector<ProgramLine> lines;
    lines.reserve(count);
    for (std::size_t b = mark.block; b < blocks.size(); ++b) {
        const Block& block = blocks[b];
        for (std::size_t at = b == mark.block ? mark.offset : 0; at < block.used; at += recordSize(block.data + at))
            lines.push_back(ProgramLine(ProgramLine::Adopt{}, block.data + at));
    }
    return lines;
}

void LineStore::freeBlocks(std::size_t first, std::size_t last) noexcept
{
    for (std::size_t b = first; b < last; ++b) {
        if (blocks[b].capacity == blockSize)
            platform::giveBackBlock(blocks[b].data, blockSize);
        else
            ::operator delete(blocks[b].data);
    }
    blocks.erase(blocks.begin() + static_cast<std::ptrdiff_t>(first),
                 blocks.begin() + static_cast<std::ptrdiff_t>(last));
}

void LineStore::dropSince(Mark mark) noexcept
{
    if (mark.block >= blocks.size())
        return;
    for (std::size_t b = mark.block + 1; b < blocks.size(); ++b)
        held -= blocks[b].used;
    held -= blocks[mark.block].used - mark.offset;
    blocks[mark.block].used = mark.offset;
    freeBlocks(mark.block + 1, blocks.size());
}

void LineStore::dropBefore(Mark mark) noexcept
{
    const std::size_t last = std::min(mark.block, blocks.size());
    // Only when no line uses any of that text; another set of lines may.
    std::size_t before = last < blocks.size() ? mark.offset : 0;
    for (std::size_t b = 0; b < last; ++b)
        before += blocks[b].used;
    if (before != unused)
        return;
    for (std::size_t b = 0; b < last; ++b) {
        held -= blocks[b].used;
        unused -= blocks[b].used;
    }
    freeBlocks(0, last);
}

void LineStore::compactIfMostlyUnused(std::vector<ProgramLine>& lines) noexcept
{
    if (unused <= held / 2 || held <= blockSize)
        return;
    try {
        compact(lines);
    } catch (const std::bad_alloc&) {
        // Compacting is an economy: without the memory for it the text stays.
    }
}

// The records are slid towards the start of the blocks in the order of
// their addresses, blocks too taken in address order. Each one then moves to
// the same place or an earlier one, never over a record still to be moved:
// the records before it, packed in that order into the same blocks, end no
// later than they did.
void LineStore::compact(std::vector<ProgramLine>& lines)
{
    if (lines.size() > std::numeric_limits<std::uint32_t>::max())
        return;
    // Only when lines are all the lines there are: the text of any other
    // would be overwritten.
    const std::size_t live =
        std::accumulate(lines.begin(), lines.end(), std::size_t{0},
                        [](std::size_t sum, const ProgramLine& line) { return sum + recordSize(line.record); });
    if (live != held - unused)
        return;
    std::vector<std::uint32_t> order(lines.size());
    for (std::uint32_t i = 0; i < order.size(); ++i)
        order[i] = i;
    const std::less<> before;
    std::sort(order.begin(), order.end(),
              [&](std::uint32_t a, std::uint32_t b) { return before(lines[a].record, lines[b].record); });
    std::sort(blocks.begin(), blocks.end(), [&](const Block& a, const Block& b) { return before(a.data, b.data); });

    std::size_t current = 0;
    std::size_t offset = 0;
    std::size_t total = 0;
    for (const std::uint32_t index : order) {
        const char* const record = lines[index].record;
        const std::size_t size = recordSize(record);
        while (blocks[current].capacity - offset < size) {
            blocks[current].used = offset;
            ++current;
            offset = 0;
        }
        char* const destination = blocks[current].data + offset;
        if (destination != record)
            std::memmove(destination, record, size);
        lines[index].record = destination;
        offset += size;
        total += size;
    }
    if (blocks.empty())
        return;
    blocks[current].used = offset;
    freeBlocks(lines.empty() ? 0 : current + 1, blocks.size());
    held = total;
    unused = 0;
}
