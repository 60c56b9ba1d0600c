// One line of the user's program: its characters, without a line break.
//
// The characters live in the line store's blocks (LineStore.h); a line is
// one pointer to its record there.
#pragma once

#include <cstddef>
#include <string_view>
#include <utility>

class ProgramLine {
public:
    ProgramLine() noexcept = default;
    explicit ProgramLine(std::string_view text);
    ProgramLine(const ProgramLine& other) : ProgramLine(other.view()) {}
    ProgramLine(ProgramLine&& other) noexcept : record(std::exchange(other.record, nullptr)) {}
    ProgramLine& operator=(const ProgramLine& other);
    ProgramLine& operator=(ProgramLine&& other) noexcept;
    ProgramLine& operator=(std::string_view text) { return *this = ProgramLine(text); }
    ~ProgramLine();

    [[nodiscard]] std::string_view view() const noexcept;
    [[nodiscard]] std::size_t size() const noexcept { return view().size(); }
    [[nodiscard]] bool empty() const noexcept { return record == nullptr; }

    friend bool operator==(const ProgramLine& line, std::string_view text) noexcept { return line.view() == text; }

private:
    friend class LineStore;
    struct Adopt {};
    ProgramLine(Adopt /*unused*/, const char* existing) noexcept : record(existing) {}

    const char* record = nullptr;
};
