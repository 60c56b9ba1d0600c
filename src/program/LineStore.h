// Where the text of the program's lines lives: large blocks that hold one
// record after another, each a line's length and then its characters.
//
// A million lines must stay near the size of their text, so a line costs the
// record's length field (one byte below 128 characters) and the pointer to
// its record, and memory is taken in blocks, never line by line. Text that no
// line uses any more is counted; once it is more than half of what the
// blocks hold, compact() gives it back.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

class ProgramLine;

class LineStore {
public:
    // The one store of the process. It is never destroyed: at the end of the
    // process its blocks go back with the rest of the memory.
    static LineStore& instance();

    LineStore(const LineStore&) = delete;
    LineStore& operator=(const LineStore&) = delete;

    // A new record holding text (not empty); std::bad_alloc when there is no
    // memory for it, with the store as it was.
    const char* add(std::string_view text);
    // The record's text is no longer used; once no text is, the blocks are
    // given back.
    void release(const char* record) noexcept;

    static std::string_view textOf(const char* record) noexcept;

    // Where the records added from now on start: a load adds its lines'
    // records one after another and turns them into lines when it is done.
    struct Mark {
        std::size_t block = 0;
        std::size_t offset = 0;
    };
    Mark startRun();
    // The records added since mark, in order, as lines; std::bad_alloc when
    // there is no memory for the vector.
    [[nodiscard]] std::vector<ProgramLine> linesSince(Mark mark, std::size_t count) const;
    // Gives back every record added since mark; no line refers to them.
    void dropSince(Mark mark) noexcept;
    // Gives back the blocks before mark's once no line uses their text (the
    // lines that a load replaced).
    void dropBefore(Mark mark) noexcept;

    // When more than half of the text held is no longer used, moves the text
    // of lines together and gives the rest back; nothing, unless lines are
    // all the lines there are.
    void compactIfMostlyUnused(std::vector<ProgramLine>& lines) noexcept;

    [[nodiscard]] std::size_t heldBytes() const noexcept { return held; }
    [[nodiscard]] std::size_t unusedBytes() const noexcept { return unused; }

private:
    LineStore() = default;
    ~LineStore() = default;

    struct Block {
        char* data;
        std::size_t capacity;
        std::size_t used;
    };

    void newBlock(std::size_t capacity);
    void compact(std::vector<ProgramLine>& lines);
    void freeBlocks(std::size_t first, std::size_t last) noexcept;

    std::vector<Block> blocks;  // the last one takes the new records
    std::size_t held = 0;       // bytes of records in the blocks
    std::size_t unused = 0;     // of which no line uses any more
};
