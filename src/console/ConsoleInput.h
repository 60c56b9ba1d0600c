// The four ways the commands read from the console.
//
// Lines, line numbers and file names come from one buffered stream on
// standard input; whatever a read leaves on the current input line waits for
// the next read. Keys come from the terminal and never touch that buffer.
// Output is flushed before any read has to wait, so its prompt is visible.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace console {

inline constexpr std::size_t fileNameSize = 100;

// The code of the next key pressed (0 to 255), not echoed; -1 at once when no
// key can be read. A character of several bytes is one key: its code is its
// first byte, and character (where given) receives them all.
int readKey(std::string* character = nullptr);

// The next non-empty line, without its line break; empty lines are passed
// over silently. False at end of input with nothing read.
bool readNonEmptyLine(std::string& line);

// An unsigned 32-bit decimal number after any white space, with an optional
// sign (a negative answer wraps modulo 2^32), then writes a line break. The
// rest of the input line stays buffered. When the answer is not a number,
// does not fit or input has ended, the rest of that line is discarded,
// number is set to 4294967295 (which no command accepts) and the result is
// false.
bool readLineNumber(std::uint32_t& number);

// One word after any white space. False, with an empty name, at end of input
// and for a word that does not fit the buffer (such a word is consumed whole,
// never cut) or holds a NUL byte.
bool readFileName(char (&fileName)[fileNameSize]);

// Seams for running the dialogue inside another program (the in-process
// tests, the fuzz target, the Windows tests): keys from a function instead
// of the terminal, and standard input from a string. An empty function
// restores the terminal.
void setKeySource(std::function<int()> source);
void setLineInput(std::string_view text);

}  // namespace console
