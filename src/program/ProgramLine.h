// One line of the user's program: its characters, without a line break.
//
// A program of a million lines must stay small in memory, so a line is a
// single pointer to one block that holds its length and then its characters.
#pragma once

#include <cstddef>
#include <string_view>
#include <utility>

class ProgramLine {
public:
    ProgramLine() noexcept = default;
    explicit ProgramLine(std::string_view text);
    ProgramLine(const ProgramLine& other) : ProgramLine(other.view()) {}
    ProgramLine(ProgramLine&& other) noexcept : storage(std::exchange(other.storage, nullptr)) {}
    ProgramLine& operator=(const ProgramLine& other);
    ProgramLine& operator=(ProgramLine&& other) noexcept;
    ProgramLine& operator=(std::string_view text) { return *this = ProgramLine(text); }
    ~ProgramLine();

    [[nodiscard]] std::string_view view() const noexcept;
    [[nodiscard]] std::size_t size() const noexcept { return view().size(); }
    [[nodiscard]] bool empty() const noexcept { return storage == nullptr; }

    friend bool operator==(const ProgramLine& line, std::string_view text) noexcept { return line.view() == text; }

private:
    char* storage = nullptr;
};
