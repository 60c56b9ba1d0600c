// Lines typed at the terminal, where standard input is one: read in blocks
// in the line editor's settings, edited by the program's own line editor
// (console/LineEditor.h) and drawn on the terminal. Internal to the POSIX
// console.
#pragma once

#include <cstddef>

namespace platform::posix {

// Up to size bytes of the next line, its line break included; 0 at the end
// of input (Ctrl-D on an empty line) or once an ending request has come.
std::size_t readTypedLine(char* buffer, std::size_t size);

// True while bytes typed before are held, read from the terminal already:
// the rest of a line handed out in part, pasted text, or what came after the
// line last edited.
bool holdsTyped();

// Before a key is taken: what the line editor drew goes out, and the text
// of a paste (begun while a line was edited, or at this key when
// pasteBegins) is set aside for the lines read next, up to its end, so that
// no pasted byte answers a key.
void setPasteAside(bool pasteBegins);

}  // namespace platform::posix
