// Buffered standard output for the whole dialogue.
//
// Everything the program says goes through one buffer that is written out in
// large blocks; the console reads flush it, so a prompt is on the screen
// whenever the program waits.
#pragma once

#include <array>
#include <cstddef>
#include <cstring>
#include <functional>
#include <string_view>

namespace console {

// Text of the user's (a line, a key) that may hold control characters. Where
// standard output is a terminal they are shown instead of obeyed, so that
// no line can move the cursor, hide text or make the terminal answer: C0
// controls but TAB, and DEL, in caret notation (^[, ^M, ^?); C1 controls and
// the bidirectional controls U+202A to U+202E and U+2066 to U+2069 as
// <U+202E>. Elsewhere, and to a sink, every byte goes out as it is.
struct Shown {
    std::string_view text;
};

// A line number that goes up by one, kept as its decimal digits: the
// listing and the load's echo number every line in turn, and counting in
// the digits costs less than formatting each number anew.
class LineNumber {
public:
    LineNumber() { digits.fill('0'); }

    [[nodiscard]] std::string_view text() const { return {digits.data() + first, digits.size() - first}; }

    void next()
    {
        // No count of lines reaches 20 digits, so there is always a digit
        // below 9 to carry into.
        std::size_t digit = digits.size() - 1;
        while (digits[digit] == '9')
            digits[digit--] = '0';
        ++digits[digit];
        if (digit < first)
            first = digit;
    }

private:
    std::array<char, 20> digits{};
    std::size_t first = digits.size() - 1;
};

class Output {
public:
    Output() = default;
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;
    ~Output();

    // The listing and the load's echo write millions of short pieces: the
    // usual case, a piece that fits in the buffer, is a copy in place.
    Output& operator<<(std::string_view text)
    {
        if (text.size() > capacity - used)
            return writeLarge(text);
        std::memcpy(buffer + used, text.data(), text.size());
        used += text.size();
        return *this;
    }
    Output& operator<<(const char* text) { return *this << std::string_view(text); }
    Output& operator<<(char character)
    {
        if (used == capacity)
            flush();
        buffer[used++] = character;
        return *this;
    }
    Output& operator<<(unsigned int number) { return writeNumber(number); }
    Output& operator<<(unsigned long number) { return writeNumber(number); }
    Output& operator<<(unsigned long long number) { return writeNumber(number); }
    Output& operator<<(Shown shown);

    void flush();

    // Sends the output somewhere other than file descriptor 1 (for the
    // in-process tests, the fuzz target and the Windows tests, which read
    // it); an empty function restores standard output.
    void setSink(std::function<void(std::string_view)> sink);

private:
    // A pipe's usual capacity: each write fills an emptied pipe. A larger
    // buffer saves few writes and leaves the reader waiting longer.
    static constexpr std::size_t capacity = std::size_t{64} * 1024;

    Output& writeLarge(std::string_view text);
    Output& writeNumber(unsigned long long number);
    void deliver(std::string_view text);
    void deliverAsIs(std::string_view text);

    char buffer[capacity]{};
    std::size_t used = 0;
    std::function<void(std::string_view)> sink;
    bool broken = false;
};

// The one standard output of the program.
Output& out();

}  // namespace console
