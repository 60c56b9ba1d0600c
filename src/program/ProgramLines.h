// The lines of the program being edited, numbered from 0.
//
// Every change that takes memory either happens whole or leaves the lines as
// they were: when there is no memory for it the change is refused (false),
// never half done. After a change that leaves text unused in the line store
// the store is compacted here, so that the commands do neither.
#pragma once

#include "program/ProgramLine.h"

#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

class ProgramLines {
public:
    using const_iterator = std::vector<ProgramLine>::const_iterator;

    [[nodiscard]] std::size_t size() const noexcept { return lines.size(); }
    [[nodiscard]] bool empty() const noexcept { return lines.empty(); }
    [[nodiscard]] const_iterator begin() const noexcept { return lines.begin(); }
    [[nodiscard]] const_iterator end() const noexcept { return lines.end(); }
    [[nodiscard]] const ProgramLine& operator[](std::size_t line) const noexcept { return lines[line]; }

    // Adds text (not empty) after the last line.
    bool append(std::string_view text) noexcept;
    // Puts every one of added, in order, before line `before` (at most
    // size()); added is empty afterwards either way.
    bool insert(std::size_t before, ProgramLines&& added) noexcept;
    // Removes the lines first to last, both included (last < size()).
    void erase(std::size_t first, std::size_t last) noexcept;
    // The text (not empty) of line `line` (< size()) becomes text.
    bool replace(std::size_t line, std::string_view text) noexcept;

    // Gives the lines that read takes, in order, to add; they go into the
    // line store one after another.
    using LineAdder = std::function<void(std::string_view text)>;
    // Replaces every line by those read adds, once read returns true; when
    // it returns false, or the memory runs out while it reads, the lines
    // stay as they were and the result is false.
    bool replaceAll(const std::function<bool(const LineAdder& add)>& read) noexcept;

private:
    void compact() noexcept;

    std::vector<ProgramLine> lines;
};
