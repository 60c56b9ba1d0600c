// What a terminal sends while a line is edited, handed to the line editor:
// keys decoded whole, runs of characters inserted at once, pasted text (from
// ESC [ 200 ~ to ESC [ 201 ~) inserted as it is, every byte, its line breaks
// ending lines. The platform's line reader reads the bytes; tests hand them
// in directly.
#pragma once

#include "console/LineEditor.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace console {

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

class LineFeed {
public:
    enum class Step {
        goesOn,      // all there was is taken
        needsMore,   // the bytes there end inside a key (or a paste's end)
        lineDone,    // a line break: the line is complete
        endOfInput,  // Ctrl-D on an empty line
    };
    // More bytes of the terminal, appended, where they are there already:
    // the rest of an escape sequence comes with its start.
    using MoreNow = std::function<bool(std::string&)>;

    LineFeed(LineEditor& editor, LineView& view) : editor(editor), view(view) {}

    // Takes what is held (pasted text set aside first, then typed) up to
    // the end of a line or of what there is, drawing through out where a key
    // asks for it (Ctrl-L).
    Step take(ByteQueue& typed, const MoreNow& moreNow, const LineView::Sink& out);

    // Before a key is read: the text of the paste open in typed, up to its
    // end, is set aside for the next lines. True once that end is found;
    // false when more must be read first.
    bool setPasteAside(ByteQueue& typed);
    void pasteBegins() { pasteOpen = true; }
    [[nodiscard]] bool inPaste() const { return pasteOpen; }
    [[nodiscard]] bool holdsPasted() const { return !pasted.empty(); }

    // The line did not fit in memory: what is left of it, up to its line
    // break, is passed over.
    void refuseLine() { refusing = true; }
    [[nodiscard]] bool refused() const { return refusing; }
    void lineTaken() { refusing = false; }

private:
    Step takePasted(ByteQueue& from, bool endsAtPasteEnd);
    Step takeKey(ByteQueue& typed, const MoreNow& moreNow, const LineView::Sink& out);
    void insert(std::string_view text);

    LineEditor& editor;
    LineView& view;
    ByteQueue pasted;        // pasted text set aside for the next lines
    bool pasteOpen = false;  // the bytes typed are pasted, up to the paste's end
    bool refusing = false;
};

}  // namespace console
