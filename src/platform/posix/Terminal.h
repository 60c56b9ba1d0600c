// What Console.cpp offers the line reader (LineReader.cpp): the waits, the
// settings and the bytes read from the terminal and not taken yet. Internal
// to the POSIX console.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace platform::posix {

// Bytes read and not taken yet, taken from the front without moving the
// rest each time.
class ByteQueue {
public:
    [[nodiscard]] bool empty() const { return next == bytes.size(); }
    [[nodiscard]] std::string_view view() const { return std::string_view(bytes).substr(next); }
    void append(std::string_view more)
    {
        if (next == bytes.size()) {
            bytes.clear();
            next = 0;
        }
        bytes.append(more);
    }
    void consume(std::size_t count)
    {
        next += count;
        if (next == bytes.size()) {
            bytes.clear();
            next = 0;
        } else if (next > std::size_t{64} * 1024 && next > bytes.size() / 2) {
            bytes.erase(0, next);
            next = 0;
        }
    }
    // Takes what is left, for a read into the end.
    std::string& storage()
    {
        if (next != 0) {
            bytes.erase(0, next);
            next = 0;
        }
        return bytes;
    }

private:
    std::string bytes;
    std::size_t next = 0;
};

// Bytes read from the terminal past the end of a line or a key: typed ahead,
// they are the next keys or the next line.
ByteQueue& typedAhead();

// True while the program's process group may change the settings of terminal.
bool inForeground(int terminal);

// Waits until descriptor can be read, or a stop or a change of the window's
// size has come (see takeRedrawNotices); false once an ending request has
// come.
bool waitForInput(int descriptor);
// One read of descriptor (see Console.cpp); false once a request has come.
bool readOnce(int descriptor, void* buffer, std::size_t size, ssize_t& got, int& error);
// True, and what is there of descriptor read, when one is there already.
bool readIfThere(int descriptor, std::string& into);
// Writes all of text to descriptor (a terminal), with the ending requests
// let in; false once one has come. A terminal that takes nothing is given
// up on.
bool writeToTerminal(int descriptor, std::string_view text);

// Holds Ctrl-Z back once in the foreground, waiting stopped in the
// background until then; false once a request has come. letStopsIn takes a
// stop that came meanwhile.
bool holdStopsInTheForeground();
void letStopsIn();

// The line editor's settings on standard input's terminal, from the first
// line on until a key is awaited, a stop (they come back after it) or the
// end: no canonical input, no echo, no mapping of line ends and no
// extended input keys (Ctrl-V is the editor's), the signal keys kept; and
// bracketed paste, where bracketedPaste, announced on echoTerminal.
void useLineMode(int echoTerminal, bool bracketedPaste);

// What came since the last look: a stop (the line must be drawn again) and
// a change of the window's size.
struct RedrawNotices {
    bool stopped = false;
    bool resized = false;
};
RedrawNotices takeRedrawNotices();

// What the program wrote since its last line break: the prompt of the line
// read now. The line editor ends each line it draws with a line break of
// its own: nothing stands before what is written next.
const std::string& outputTail();
void lineBreakDrawn();

// The ending request that has come, else 0.
int terminationRequest();

}  // namespace platform::posix
