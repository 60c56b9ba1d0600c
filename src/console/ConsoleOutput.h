// Buffered standard output for the whole dialogue.
//
// Everything the program says goes through one buffer that is written out in
// large blocks; the console reads flush it, so a prompt is on the screen
// whenever the program waits.
#pragma once

#include <cstddef>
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

class Output {
public:
    Output() = default;
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;
    ~Output();

    Output& operator<<(std::string_view text);
    Output& operator<<(const char* text) { return *this << std::string_view(text); }
    Output& operator<<(char character);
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
    static constexpr std::size_t capacity = std::size_t{64} * 1024;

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
