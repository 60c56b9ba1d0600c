// The line editor's model: the line being typed, as the bytes it holds, the
// cursor, the keys' actions, undo, the killed text, this run's history and
// its search, and what the terminal must be sent to show it all at a given
// width. Nothing here reads a terminal or changes its settings: the key
// reader hands in whole keys and runs of text, and the bytes to draw are
// handed back, so that tests can feed it bytes and look at the line and at
// the screen.
#pragma once

#include "console/Keys.h"

#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace console {

// Widths come from the C library's wcwidth, which knows them only in a
// UTF-8 locale: LC_CTYPE is set to one (the user's where it is UTF-8, else
// C.UTF-8). False where there is none.
bool useUtf8Widths();

// The lines entered in this run, the oldest first; in memory only, and at
// most maxLines of them holding at most maxBytes in all: the oldest go
// first, and a longer line is not kept at all.
class History {
public:
    static constexpr std::size_t maxLines = 1000;
    static constexpr std::size_t maxBytes = std::size_t{8} << 20;

    void add(std::string_view line);
    [[nodiscard]] std::size_t size() const { return lines.size(); }
    [[nodiscard]] const std::string& operator[](std::size_t index) const { return lines[index]; }
    [[nodiscard]] std::size_t bytes() const { return total; }

private:
    std::deque<std::string> lines;
    std::size_t total = 0;
};

// What one key did to the line.
enum class Outcome {
    editing,     // the line goes on
    redraw,      // Ctrl-L: the screen cleared and the line drawn again
    lineDone,    // Enter: the line is complete
    endOfInput,  // Ctrl-D on an empty line
};

class LineEditor {
public:
    explicit LineEditor(History& history) : history(history) {}

    // A new, empty line.
    void begin();

    // The action of one key (not a character: those go to insertTyped).
    Outcome press(const Key& key);
    // Characters typed, or text pasted (without line breaks), inserted at
    // the cursor as they are.
    void insert(std::string_view typed);
    // The byte after Ctrl-V: inserted as it is, whatever it is.
    [[nodiscard]] bool awaitsLiteral() const { return literalNext; }

    [[nodiscard]] const std::string& line() const { return text; }
    [[nodiscard]] std::size_t cursor() const { return point; }
    // While Ctrl-R searches: what stands in the place of the prompt.
    [[nodiscard]] bool searching() const { return search.active; }
    [[nodiscard]] std::string searchPrompt() const;

    // The line entered: into the history, and out of the editor.
    std::string takeLine();
    // Memory ran out: the line and everything kept for it are given up.
    void dropLine();

    // The least byte offset changed since changesSeen was last called, or
    // npos; whether the cursor or the search moved meanwhile.
    [[nodiscard]] std::size_t changedFrom() const { return firstChange; }
    [[nodiscard]] bool moved() const { return cursorMoved; }
    void changesSeen();

    // The start of the character (with the zero-width code points that
    // belong to it) that ends at offset at, and the end of the one that
    // starts there.
    [[nodiscard]] std::size_t previousBoundary(std::size_t at) const;
    [[nodiscard]] std::size_t nextBoundary(std::size_t at) const;

private:
    struct Change {
        std::size_t at;
        std::string removed;
        std::size_t inserted;
        std::size_t cursorBefore;
        bool typing;  // characters typed: the next ones join this change
    };

    // Every change of the line goes through here, noted for undo.
    void replace(std::size_t at, std::size_t length, std::string_view with, std::size_t newCursor, bool typing = false);
    void kill(std::size_t from, std::size_t to);
    void setLine(std::string_view newLine, std::size_t newCursor);
    void moveTo(std::size_t at);
    void undo();
    void transpose();
    void recall(std::size_t index);
    Outcome pressControl(unsigned char code);
    bool pressSequence(const Key& key);
    bool pressAlt(const Key& key);
    Outcome pressWhileSearching(const Key& key, bool& handled);
    void searchFrom(std::size_t newest, bool keepPlace);
    void endSearch(bool keep);
    [[nodiscard]] std::size_t wordLeft(std::size_t from) const;
    [[nodiscard]] std::size_t wordRight(std::size_t from) const;
    [[nodiscard]] std::size_t snap(std::size_t at, bool forward) const;

    History& history;
    std::string text;
    std::size_t point = 0;
    std::vector<Change> changes;  // for undo, the latest last
    std::size_t changeBytes = 0;  // the text they hold
    std::string killed;
    bool lastWasKill = false;
    bool literalNext = false;
    std::size_t historyPlace = 0;  // history.size(): the line being typed
    std::string draft;             // the line being typed, while Up shows others
    std::size_t firstChange = std::string::npos;
    bool cursorMoved = false;

    struct Search {
        bool active = false;
        std::string query;
        std::size_t entry = 0;  // the history line found; history.size() for none
        bool failed = false;
        std::string savedLine;
        std::size_t savedCursor = 0;
    } search;
};

// What the terminal is sent to show the prompt and the line. The prompt and
// the line wrap over as many rows as they need (rows), or, where the
// terminal is not known or what was written before the line is not the
// editor's, stay on the row the line began on and scroll sideways
// (sideways). Nothing drawn outside the editor is erased: in rows the
// prompt is written again with the line, sideways only the columns the
// editor wrote are written over.
class LineView {
public:
    enum class Mode { rows, sideways };
    using Sink = std::function<void(std::string_view)>;

    // The line begins now, the cursor standing after prompt (as written at
    // the start of a row: in rows it is written again on every full redraw;
    // sideways it gives the column the line starts at).
    void begin(std::string_view prompt, Mode mode, int width);
    // Brings the screen from what was drawn last to the editor's state.
    void update(LineEditor& editor, const Sink& out);
    // Everything drawn again, as after Ctrl-L (the screen cleared first) or a
    // stop (from the start of the row the cursor is on); the width may have
    // changed (a resize: the rows drawn at the old width are written over).
    void redraw(LineEditor& editor, const Sink& out, bool clearScreen);
    void resize(LineEditor& editor, const Sink& out, int width);
    // The cursor put after the line, and the line ended there.
    void finish(LineEditor& editor, const Sink& out);
    // True once anything stands after the prompt: a message written now
    // must begin on a row of its own.
    [[nodiscard]] bool drewAnything() const { return anythingDrawn; }

private:
    struct Place {
        int row = 0;
        int column = 0;
    };

    void drawRows(const LineEditor& editor, const Sink& out);
    void appendRows(const LineEditor& editor, const Sink& out, std::size_t from);
    void drawSideways(const LineEditor& editor, const Sink& out);
    void moveToRowStart(const Sink& out) const;

    std::string prompt;
    Mode mode = Mode::rows;
    int width = 80;
    bool anythingDrawn = false;
    // rows: where the cursor and the end of the drawing stand, counted from
    // the prompt's first row, and how much of the line is drawn.
    Place cursorPlace;
    Place endPlace;
    bool cursorAtEnd = true;
    std::size_t drawnLength = 0;
    bool drawnWhileSearching = false;
    // sideways: the first column the row shows, at the start of a
    // character of the line, and what the editor wrote on the row.
    std::size_t windowByte = 0;
    std::size_t windowColumn = 0;
    int startColumn = 0;
    int drawnCursor = 0;
    int drawnWidth = 0;
};

}  // namespace console
