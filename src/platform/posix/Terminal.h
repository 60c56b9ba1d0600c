// What Console.cpp offers the line reader (LineReader.cpp): the waits, the
// settings and the bytes read from the terminal and not taken yet. Internal
// to the POSIX console.
#pragma once

#include "console/LineFeed.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace platform::posix {

// Bytes read from the terminal past the end of a line or a key: typed ahead,
// they are the next keys or the next line.
console::ByteQueue& typedAhead();

// True when both descriptors stand for the same terminal (one is a terminal).
bool sameTerminal(int one, int other);

// True while the program's process group may change the settings of terminal.
bool inForeground(int terminal);

// Waits until descriptor can be read, or a stop or a change of the window's
// size has come (see takeRedrawNotices); false once an ending request has
// come.
bool waitForInput(int descriptor);
// How one read ended.
enum class ReadEnd {
    bytes,       // some were read: as many as the count says
    nothingYet,  // none there (taken by another, or interrupted): wait again
    endOrFault,  // the end of input, or a failure taken as such
    request,     // a request to end came
};
// One read of up to size bytes of descriptor into buffer (see Console.cpp).
ReadEnd readOnce(int descriptor, void* buffer, std::size_t size, std::size_t& count);
// True, and what is there of descriptor read, when one is there already.
bool readIfThere(int descriptor, std::string& into);
// Writes all of text to descriptor (a terminal), with the ending requests
// let in; false once one has come. A terminal that takes nothing is given
// up on.
bool writeToTerminal(int descriptor, std::string_view text);
// Writes as much of text to descriptor as it takes within a second, the
// requests held back: what is written as the program ends.
void writeBriefly(int descriptor, std::string_view text);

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
