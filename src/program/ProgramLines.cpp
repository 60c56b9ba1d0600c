/*
 * Edits the vector of lines, whose text lives in the process-wide LineStore, and turns
 * std::bad_alloc into false. Single edits build ProgramLine objects, while a bulk load adds bare
 * records and makes lines of them at the end. Edits that may leave text unused finish with
 * compact().
 */
#include "program/ProgramLines.h"

#include "program/LineStore.h"

#include <iterator>
#include <new>
#include <utility>

bool ProgramLines::append(std::string_view text) noexcept
{
    try {
        lines.emplace_back(text);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool ProgramLines::insert(std::size_t before, ProgramLines&& added) noexcept
{
    std::vector<ProgramLine> taken = std::exchange(added.lines, {});
    bool inserted = true;
    try {
        // Growing the vector is what can throw; moving lines is noexcept, so a failure leaves
        // lines unchanged.
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(before), std::make_move_iterator(taken.begin()),
                     std::make_move_iterator(taken.end()));
    } catch (const std::bad_alloc&) {
        inserted = false;
    }
    // The lines that could not go in leave their text unused.
    taken.clear();
    // Must follow the clear, since the store compacts only when lines holds every line there is.
    compact();
    return inserted;
}

void ProgramLines::erase(std::size_t first, std::size_t last) noexcept
{
    // The end is exclusive, hence + 1: first 2 and last 4 remove three lines.
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(first),
                lines.begin() + static_cast<std::ptrdiff_t>(last) + 1);
    compact();
}

bool ProgramLines::replace(std::size_t line, std::string_view text) noexcept
{
    bool replaced = true;
    try {
        // The new record is made before the old one is let go.
        lines[line] = text;
    } catch (const std::bad_alloc&) {
        replaced = false;
    }
    compact();
    return replaced;
}

bool ProgramLines::replaceAll(const std::function<bool(const LineAdder& add)>& read) noexcept
{
    LineStore& store = LineStore::instance();
    const LineStore::Mark mark = store.startRun();
    std::size_t count = 0;
    try {
        const LineAdder add = [&store, &count](std::string_view text) {
            store.add(text);
            ++count;
        };
        if (read(add)) {
            // If this throws, the assignment has not begun and the old lines remain.
            lines = store.linesSince(mark, count);
            // The lines held before were all that used the text before mark.
            store.dropBefore(mark);
            compact();
            return true;
        }
    } catch (const std::bad_alloc&) {
    }
    store.dropSince(mark);
    return false;
}

void ProgramLines::compact() noexcept { LineStore::instance().compactIfMostlyUnused(lines); }
