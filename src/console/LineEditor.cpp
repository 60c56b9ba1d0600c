/*
 * Edits one line of text kept as UTF-8 bytes and draws it on a terminal, either over several rows
 * or in a window on one row. Each key changes the text or the cursor, and the editor notes the
 * lowest offset changed and whether the cursor moved; the view reads those notes, writes what is
 * needed to the sink and clears them. Both sides cut the text with glyphAt(), so cursor steps
 * match what stands on the screen. Edits go through replace(), which records them for undo(); a
 * history search writes the text directly and puts it back before it ends. The view draws from the
 * place its last draw left the cursor, so nothing else may move the cursor between two draws.
 */
#include "console/LineEditor.h"

#include <algorithm>
#include <clocale>
#include <cstring>
#include <cwchar>
#include <langinfo.h>

namespace console {
namespace {

// As the first changed offset this means "no change"; being the largest value, it gives way to any
// real offset in std::min.
constexpr std::size_t npos = std::string::npos;
// Undo keeps at most this much of the text that changes took away.
constexpr std::size_t maxUndoBytes = std::size_t{1} << 20;
constexpr int tabStop = 8;

// Plain char may be signed, and then a byte such as 0xC3 would be negative and fail every
// comparison with 0x80.
unsigned char byteAt(std::string_view text, std::size_t at) { return static_cast<unsigned char>(text[at]); }

// Shown as <U+202E>, as the listing shows them: C1 controls and the
// controls that reorder text.
bool shownByNumber(char32_t code)
{
    return (code >= 0x80 && code <= 0x9F) || (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
}

int widthOf(char32_t code)
{
    if (code < 0x80)
        return 1;
    // The answer depends on the LC_CTYPE locale (see useUtf8Widths): 0 for a combining mark, 2 for
    // a wide character, -1 for a code that is not printable.
    return ::wcwidth(static_cast<wchar_t>(code));
}

// A code point that belongs with the character before it.
bool joins(std::string_view text, std::size_t at, std::size_t& length)
{
    if (byteAt(text, at) < 0x80)
        return false;
    length = utf8Length(text.substr(at));
    if (length == 0)
        return false;
    const char32_t code = utf8Decode(text.substr(at), length);
    // A code shown by number has columns of its own, so it never joins, even where its width is 0.
    return !shownByNumber(code) && widthOf(code) == 0;
}

// One thing drawn: a character with the zero-width code points after it, as
// it is, or the visible form of a byte or control; a tab as spaces.
struct Glyph {
    std::size_t end = 0;  // the offset after it
    int width = 0;
    bool tab = false;
    // A view into the text the glyph was cut from: it must not be used after that text changes.
    std::string_view raw;  // as it is, unless shownLength
    char shown[12] = {};
    std::size_t shownLength = 0;

    // Empty for a tab, whose columns depend on where it lands. The shown form is a view into this
    // Glyph, valid only as long as the object lives.
    [[nodiscard]] std::string_view bytes() const
    {
        return shownLength != 0 ? std::string_view(shown, shownLength) : raw;
    }
};

// The longest form, <U+10FFFF>, is 10 characters and a terminating null, so it fits in shown and
// the length returned is the length written. The forms are plain ASCII, so length and width are
// equal.
void showHex(Glyph& glyph, const char* format, unsigned long value)
{
    const int length = std::snprintf(glyph.shown, sizeof glyph.shown, format, value);
    glyph.shownLength = static_cast<std::size_t>(length);
    glyph.width = length;
}

Glyph glyphAt(std::string_view text, std::size_t at)
{
    Glyph glyph;
    const unsigned char lead = byteAt(text, at);
    if (lead < 0x20 || lead == 0x7F) {
        glyph.end = at + 1;
        if (lead == '\t') {
            glyph.tab = true;
            return glyph;
        }
        glyph.shown[0] = '^';
        // Flipping bit 0x40 gives the caret letter: 0x01 becomes A (^A), 0x1B becomes [, and 0x7F
        // becomes ?.
        glyph.shown[1] = static_cast<char>(lead ^ 0x40);
        glyph.shownLength = 2;
        glyph.width = 2;
        return glyph;
    }
    const std::size_t length = utf8Length(text.substr(at));
    // Only one byte is taken where no valid sequence starts, so the next call tries again at the
    // byte after it and a stray byte cannot hide good text behind it.
    if (length == 0) {
        glyph.end = at + 1;
        showHex(glyph, "<%02lX>", lead);
        return glyph;
    }
    const char32_t code = utf8Decode(text.substr(at), length);
    glyph.end = at + length;
    const int width = widthOf(code);
    // A zero-width code point gets here only with no base before it, at the start of a line or
    // after a tab or a control, say. It is given a visible form so that the cursor has something
    // to stand on.
    if (shownByNumber(code) || width <= 0) {
        showHex(glyph, "<U+%04lX>", code);
        return glyph;
    }
    glyph.width = width;
    std::size_t joined = 0;
    // Take the marks that follow into the same glyph: e and U+0301 (bytes 65 CC 81) make one glyph
    // of 3 bytes and 1 column.
    while (glyph.end < text.size() && joins(text, glyph.end, joined))
        glyph.end += joined;
    glyph.raw = text.substr(at, glyph.end - at);
    return glyph;
}

// The start of the code point that ends at at.
std::size_t codePointBefore(std::string_view text, std::size_t at)
{
    // Only a sequence that fills exactly the last 2, 3 or 4 bytes counts; ASCII and stray bytes
    // fall through to a step of one. at must be above 0, which the callers check.
    for (std::size_t length = 2; length <= 4 && length <= at; ++length)
        if (utf8Length(text.substr(at - length, length)) == length)
            return at - length;
    return at - 1;
}

// A printable character, as it is on the screen: the zero-width code points
// after it belong to it.
bool isBase(std::string_view text, std::size_t at)
{
    const Glyph glyph = glyphAt(text, at);
    return glyph.shownLength == 0 && !glyph.tab;
}

// All bytes from 0x80 up count as word bytes, so a word motion cannot stop inside a UTF-8
// sequence.
bool isWordByte(unsigned char byte) { return byte >= 0x80 || std::isalnum(byte) != 0; }

bool isBlank(unsigned char byte) { return byte == ' ' || byte == '\t'; }

// Writes to the terminal in few pieces.
class Batch {
public:
    // Only a reference to the sink is kept, so the sink must outlive the batch.
    explicit Batch(const LineView::Sink& out) : out(out) {}
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;
    // What is still held goes out here, so the end of the scope decides when it reaches the
    // terminal: a direct write to the sink must wait for it.
    ~Batch() { flush(); }

    void add(std::string_view bytes)
    {
        text.append(bytes);
        if (text.size() >= std::size_t{64} * 1024)
            flush();
    }
    void spaces(int count) { text.append(static_cast<std::size_t>(std::max(count, 0)), ' '); }
    void move(int count, char direction)
    {
        // Nothing may be sent for 0: terminals take a count of 0 in these sequences as 1 and would
        // move the cursor.
        if (count <= 0)
            return;
        text += "\x1b[";
        text += std::to_string(count);
        text += direction;
    }
    void flush()
    {
        if (!text.empty())
            out(text);
        text.clear();
    }

private:
    const LineView::Sink& out;
    std::string text;
};

// The columns glyph takes on rows of width columns at column of row: where
// it does not fit it goes to the next row, the end of this one written to
// batch (where given) as a line break.
int placeGlyph(const Glyph& glyph, int& row, int& column, int width, Batch* batch)
{
    // A tab reaches to the next multiple of 8: at column 13 it takes 3 columns. The caller adds
    // the returned width to column, which may have been set to 0 here.
    int glyphWidth = glyph.tab ? tabStop - column % tabStop : glyph.width;
    if (column + glyphWidth > width) {
        if (batch != nullptr) {
            // In a full row the terminal's cursor still stands on the last column, and clearing to
            // the end of the row would wipe the character there. With 80 columns, a glyph of width
            // 2 at column 79 does leave one column to clear.
            if (column < width)
                batch->add("\x1b[K");
            batch->add("\r\n");
        }
        ++row;
        column = 0;
        // The tab is measured again from column 0, and held to the row where the row is narrower
        // than a tab stop.
        if (glyph.tab)
            glyphWidth = std::min(tabStop, width);
    }
    return glyphWidth;
}

void drawGlyph(Batch& batch, const Glyph& glyph, int glyphWidth)
{
    if (glyph.tab)
        batch.spaces(glyphWidth);
    else
        batch.add(glyph.bytes());
}

}  // namespace

// Gives wcwidth() a UTF-8 locale: the current one if it will do, then the environment's, then
// C.UTF-8. Only LC_CTYPE is set, so number formats and messages stay as they are. The locale
// belongs to the whole process, so this should run before other threads depend on it. False means
// that no UTF-8 locale was found.
bool useUtf8Widths()
{
    const char* found = std::setlocale(LC_CTYPE, nullptr);
    if (found != nullptr && std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0)
        return true;
    if (std::setlocale(LC_CTYPE, "") != nullptr && std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0)
        return true;
    return std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr;
}

// ------------------------------------------------------------- the history

void History::add(std::string_view line)
{
    // Empty lines, lines over the byte limit and a repeat of the newest line are not kept. The
    // size check also ensures that the loop below can make room by dropping old lines.
    if (line.empty() || line.size() > maxBytes || (!lines.empty() && lines.back() == line))
        return;
    // The oldest lines go first, until both the count and the bytes leave room. total must stay
    // the sum of the sizes of the lines held, so it is lowered before each line goes.
    while (!lines.empty() && (lines.size() >= maxLines || total + line.size() > maxBytes)) {
        total -= lines.front().size();
        lines.pop_front();
    }
    lines.emplace_back(line);
    total += line.size();
}

// ---------------------------------------------------------- the line itself

void LineEditor::begin()
{
    text.clear();
    point = 0;
    changes.clear();
    changeBytes = 0;
    lastWasKill = false;
    literalNext = false;
    // One past the newest entry stands for the line being typed. This is read after takeLine() has
    // added to the history, so the new entry is counted.
    historyPlace = history.size();
    draft.clear();
    search = Search{};
    search.entry = history.size();
    // Nothing to draw: the prompt stands on the screen.
    firstChange = npos;
    cursorMoved = false;
}

std::string LineEditor::takeLine()
{
    std::string entered;
    // The text is moved out before the history is touched, so the entered line is returned whole
    // even if adding it runs out of memory.
    entered.swap(text);
    try {
        history.add(entered);
    } catch (const std::bad_alloc&) {
        // The line is kept out of the history rather than refused.
    }
    begin();
    return entered;
}

void LineEditor::dropLine()
{
    // Swapping with empty objects gives the memory back, which clear() need not do.
    std::string().swap(text);
    std::vector<Change>().swap(changes);
    std::string().swap(draft);
    std::string().swap(search.savedLine);
    begin();
    // begin() has just noted "no change", but the dropped line may still be on the screen: this
    // makes the next update draw again.
    firstChange = 0;
}

void LineEditor::changesSeen()
{
    firstChange = npos;
    cursorMoved = false;
}

std::size_t LineEditor::nextBoundary(std::size_t at) const
{
    return at >= text.size() ? text.size() : glyphAt(text, at).end;
}

std::size_t LineEditor::previousBoundary(std::size_t at) const
{
    if (at == 0)
        return 0;
    // Step back over the zero-width code points to the character they belong to. With e and U+0301
    // (bytes 65 CC 81), from 3 the last code point starts at 1 and joins, the one before starts at
    // 0 and does not, so the answer is 0.
    const std::size_t last = codePointBefore(text, at);
    std::size_t length = 0;
    if (!joins(text, last, length))
        return last;
    for (std::size_t start = last; start > 0;) {
        const std::size_t before = codePointBefore(text, start);
        if (joins(text, before, length)) {
            start = before;
            continue;
        }
        // Marks after a tab, a control or a stray byte have nothing to join and are drawn one by
        // one, so only the last of them is stepped over. This must agree with glyphAt().
        return isBase(text, before) ? before : last;
    }
    return last;
}

// at, where it is the start of a character; else the start (or the end) of
// the one it falls in.
std::size_t LineEditor::snap(std::size_t at, bool forward) const
{
    if (at == 0 || at >= text.size())
        return std::min(at, text.size());
    const std::size_t start = previousBoundary(at);
    const std::size_t end = nextBoundary(start);
    if (end <= at)
        return at;
    return forward ? end : start;
}

// The scan goes by bytes and can stop between a full stop and a combining mark after it, since the
// mark's bytes count as word bytes. snap() then moves back to the full stop.
std::size_t LineEditor::wordLeft(std::size_t from) const
{
    while (from > 0 && !isWordByte(byteAt(text, from - 1)))
        --from;
    while (from > 0 && isWordByte(byteAt(text, from - 1)))
        --from;
    return snap(from, false);
}

std::size_t LineEditor::wordRight(std::size_t from) const
{
    while (from < text.size() && !isWordByte(byteAt(text, from)))
        ++from;
    while (from < text.size() && isWordByte(byteAt(text, from)))
        ++from;
    return snap(from, true);
}

// Puts with in place of length bytes at at and records how to take that back. newCursor is an
// offset in the text as it will be afterwards. with must not be a view into text, which is changed
// while with is read.
void LineEditor::replace(std::size_t at, std::size_t length, std::string_view with, std::size_t newCursor, bool typing)
{
    // Typing that goes on where the last typing ended extends that record: a at 0 and then b at 1
    // (0 + 1 == 1) become one change of 2 bytes, which one undo() takes away.
    const bool joinsLast = typing && length == 0 && !changes.empty() && changes.back().typing &&
                           changes.back().at + changes.back().inserted == at;
    if (joinsLast) {
        changes.back().inserted += with.size();
    } else if (length > maxUndoBytes) {
        // Too much to keep: what came before cannot be undone either.
        changes.clear();
        changeBytes = 0;
    } else {
        // The removed text and the old cursor must be taken before text.replace() below. Only
        // removed bytes count towards the limit, as inserted ones are kept just as a length.
        changes.push_back(Change{at, text.substr(at, length), with.size(), point, typing});
        changeBytes += length;
        std::size_t dropped = 0;
        // The oldest records go first. Each record's offsets fit the text its successors started
        // from, so records may be dropped from the front but not from the middle.
        while (changeBytes > maxUndoBytes && dropped < changes.size())
            changeBytes -= changes[dropped++].removed.size();
        changes.erase(changes.begin(), changes.begin() + static_cast<std::ptrdiff_t>(dropped));
    }
    text.replace(at, length, with);
    firstChange = std::min(firstChange, at);
    moveTo(newCursor);
}

void LineEditor::moveTo(std::size_t at)
{
    if (at != point)
        cursorMoved = true;
    point = at;
}

void LineEditor::insert(std::string_view typed)
{
    literalNext = false;
    if (typed.empty())
        return;
    lastWasKill = false;
    // While searching, typed bytes lengthen the query. The line already found is tried again
    // first, so the search stays on it as long as it still matches.
    if (search.active) {
        search.query.append(typed);
        searchFrom(search.entry, true);
        return;
    }
    replace(point, 0, typed, point + typed.size(), true);
}

// Takes text away and keeps it for Ctrl-Y. Kills in a row build up one text in the order it had in
// the line: with "one two", Ctrl-W twice takes "two", then puts "one " in front of it.
void LineEditor::kill(std::size_t from, std::size_t to)
{
    if (from >= to)
        return;
    // A view into text, so it has to be copied to killed before replace() changes the line.
    const std::string_view taken = std::string_view(text).substr(from, to - from);
    if (!lastWasKill)
        killed.assign(taken);
    else if (from >= point)
        killed.append(taken);
    else
        killed.insert(0, taken);
    replace(from, to - from, {}, from);
    lastWasKill = true;
}

void LineEditor::setLine(std::string_view newLine, std::size_t newCursor)
{
    replace(0, text.size(), newLine, newCursor);
}

void LineEditor::undo()
{
    if (changes.empty())
        return;
    // Records are undone newest first, so at and inserted still fit the text. Taking a record back
    // makes no new one, so there is no redo.
    Change change = std::move(changes.back());
    changes.pop_back();
    changeBytes -= change.removed.size();
    text.replace(change.at, change.inserted, change.removed);
    firstChange = std::min(firstChange, change.at);
    moveTo(std::min(change.cursorBefore, text.size()));
}

// Swaps the characters on either side of the cursor and puts the cursor after both; at the end of
// the line it swaps the last two. "abc" with the cursor at 1 becomes "bac", cursor 2; with the
// cursor at 3 it becomes "acb", cursor 3.
void LineEditor::transpose()
{
    std::size_t middle = point;
    if (middle == text.size())
        middle = previousBoundary(middle);
    if (middle == 0)
        return;
    const std::size_t start = previousBoundary(middle);
    const std::size_t end = nextBoundary(middle);
    if (end == middle)
        return;
    const std::string swapped = text.substr(middle, end - middle) + text.substr(start, middle - start);
    replace(start, end - start, swapped, end);
}

void LineEditor::recall(std::size_t index)
{
    if (index == historyPlace)
        return;
    // The typed line is saved only on leaving it, so that coming back down restores it. Changes
    // made to a recalled line are not written to the history.
    if (historyPlace == history.size())
        draft = text;
    historyPlace = index;
    const std::string& recalled = index == history.size() ? draft : history[index];
    setLine(recalled, recalled.size());
}

// Actions that break off leave the switch and end the run of kills below; the kill keys return
// first, so that the next kill adds to the same text.
Outcome LineEditor::pressControl(unsigned char code)
{
    switch (code) {
    case '\r':
    case '\n':
        return Outcome::lineDone;
    case 0x01:  // Ctrl-A
        moveTo(0);
        break;
    case 0x05:  // Ctrl-E
        moveTo(text.size());
        break;
    case 0x02:  // Ctrl-B
        moveTo(previousBoundary(point));
        break;
    case 0x06:  // Ctrl-F
        moveTo(nextBoundary(point));
        break;
    case 0x04:  // Ctrl-D
        // Ctrl-D ends the input only on an empty line. Elsewhere it deletes the character at the
        // cursor, without keeping it for Ctrl-Y, and at the end of the line it does nothing.
        if (text.empty())
            return Outcome::endOfInput;
        if (point < text.size())
            replace(point, nextBoundary(point) - point, {}, point);
        break;
    case 0x08:  // Ctrl-H
    case 0x7F:  // Backspace
        if (point > 0) {
            const std::size_t start = previousBoundary(point);
            replace(start, point - start, {}, start);
        }
        break;
    case 0x0B:  // Ctrl-K
        kill(point, text.size());
        return Outcome::editing;
    case 0x15:  // Ctrl-U
        kill(0, point);
        return Outcome::editing;
    case 0x17: {  // Ctrl-W: back to the white space before
        std::size_t from = point;
        while (from > 0 && isBlank(byteAt(text, from - 1)))
            --from;
        while (from > 0 && !isBlank(byteAt(text, from - 1)))
            --from;
        kill(snap(from, false), point);
        return Outcome::editing;
    }
    case 0x19:  // Ctrl-Y
        if (!killed.empty())
            replace(point, 0, killed, point + killed.size());
        break;
    case 0x14:  // Ctrl-T
        transpose();
        break;
    case 0x0C:  // Ctrl-L
        lastWasKill = false;
        return Outcome::redraw;
    case 0x1F:  // Ctrl-_
        undo();
        break;
    case 0x10:  // Ctrl-P
        if (historyPlace > 0)
            recall(historyPlace - 1);
        break;
    case 0x0E:  // Ctrl-N
        if (historyPlace < history.size())
            recall(historyPlace + 1);
        break;
    case 0x12:  // Ctrl-R
        // Nothing is found yet, so the entry is one past the newest. The line and cursor are saved
        // because the search shows its finds in text and point themselves.
        search = Search{true, {}, history.size(), false, text, point};
        cursorMoved = true;
        break;
    case 0x16:  // Ctrl-V
        literalNext = true;
        break;
    case '\t':
        replace(point, 0, "\t", point + 1, true);
        break;
    default:
        break;  // no action of its own: nothing is inserted
    }
    lastWasKill = false;
    return Outcome::editing;
}

// Returns whether the key has a meaning here. Up and Down with a modifier count as known but do
// nothing.
bool LineEditor::pressSequence(const Key& key)
{
    // Modifiers are bits: ESC [ 1 ; 5 C gives 5 - 1 = 4, which is ctrl, so the cursor goes right
    // by a word.
    const bool byWords = (key.modifiers & (Key::ctrl | Key::altKey)) != 0;
    switch (key.final) {
    case 'D':
        moveTo(byWords ? wordLeft(point) : previousBoundary(point));
        return true;
    case 'C':
        moveTo(byWords ? wordRight(point) : nextBoundary(point));
        return true;
    case 'H':
        moveTo(0);
        return true;
    case 'F':
        moveTo(text.size());
        return true;
    case 'A':
        if (key.modifiers == 0 && historyPlace > 0)
            recall(historyPlace - 1);
        return true;
    case 'B':
        if (key.modifiers == 0 && historyPlace < history.size())
            recall(historyPlace + 1);
        return true;
    case '~':
        if (key.ss3)
            return false;
        if (key.parameter == 1 || key.parameter == 7)
            moveTo(0);
        else if (key.parameter == 4 || key.parameter == 8)
            moveTo(text.size());
        else if (key.parameter == 3 && point < text.size())
            replace(point, nextBoundary(point) - point, {}, point);
        return true;
    default:
        return false;
    }
}

bool LineEditor::pressAlt(const Key& key)
{
    // The bindings are all single bytes; a character of several bytes has none.
    if (key.altBytes.size() != 1)
        return false;
    switch (key.altBytes[0]) {
    case 'b':
    case 'B':
        moveTo(wordLeft(point));
        return true;
    case 'f':
    case 'F':
        moveTo(wordRight(point));
        return true;
    case 'd':
    case 'D':
        kill(point, wordRight(point));
        return true;
    case 0x7F:
    case 0x08:
        kill(wordLeft(point), point);
        return true;
    default:
        return false;
    }
}

Outcome LineEditor::press(const Key& key)
{
    // This comes before the search and the bindings, as the key after Ctrl-V is text whatever it
    // is: the Left key then inserts the bytes of its escape sequence.
    if (literalNext) {
        literalNext = false;
        // A line break never enters a line.
        if (key.bytes == "\n")
            return Outcome::lineDone;
        insert(key.bytes);
        return Outcome::editing;
    }
    if (search.active) {
        bool handled = false;
        const Outcome outcome = pressWhileSearching(key, handled);
        if (handled)
            return outcome;
    }
    // Characters and sequences end a run of kills. For control and Alt keys the flag is put back
    // first, because kill() reads it to choose between adding to the killed text and replacing it.
    const bool wasKill = lastWasKill;
    lastWasKill = false;
    switch (key.kind) {
    case Key::Kind::character:
        insert(key.bytes);
        return Outcome::editing;
    case Key::Kind::control: {
        lastWasKill = wasKill;
        return pressControl(static_cast<unsigned char>(key.bytes[0]));
    }
    case Key::Kind::sequence:
        pressSequence(key);
        return Outcome::editing;
    case Key::Kind::alt:
        lastWasKill = wasKill;
        if (!pressAlt(key))
            lastWasKill = false;
        return Outcome::editing;
    default:
        return Outcome::editing;
    }
}

// ---------------------------------------------------------------- Ctrl-R

std::string LineEditor::searchPrompt() const
{
    return std::string(search.failed ? "(failed reverse-i-search)`" : "(reverse-i-search)`") + search.query + "': ";
}

// The newest history line from newest down that holds the query; with
// keepPlace the line found last is looked at again first.
void LineEditor::searchFrom(std::size_t newest, bool keepPlace)
{
    // The search prompt changes with the query and the outcome even where the text does not, so a
    // draw is always asked for.
    cursorMoved = true;
    firstChange = 0;
    std::size_t entry = std::min(newest, history.size());
    // history.size() is no entry, so the search starts one below it. With 5 lines and nothing
    // found yet it starts at 4; from a find at 3 it starts at 3 with keepPlace and at 2 without.
    if (!keepPlace || entry == history.size()) {
        if (entry == 0) {
            search.failed = true;
            return;
        }
        --entry;
    }
    for (;; --entry) {
        const std::size_t found = history[entry].find(search.query);
        if (found != npos) {
            search.entry = entry;
            search.failed = false;
            text = history[entry];
            point = found;
            return;
        }
        // Checked before the loop counts down, since entry is unsigned and would wrap round below
        // 0.
        if (entry == 0)
            break;
    }
    // entry, text and point keep the last find, so a failed search still shows it and can go on
    // from there.
    search.failed = true;
}

void LineEditor::endSearch(bool keep)
{
    const std::string found = keep ? text : search.savedLine;
    const std::size_t foundAt = keep ? point : search.savedCursor;
    // The undo records fit the line as it was before the search. It is put back first so that
    // setLine() records one change from that line to the one found, which undo() can take back.
    text = search.savedLine;
    point = search.savedCursor;
    search.active = false;
    cursorMoved = true;
    firstChange = 0;
    if (found != text)
        setLine(found, foundAt);
    else
        moveTo(foundAt);
}

Outcome LineEditor::pressWhileSearching(const Key& key, bool& handled)
{
    handled = true;
    if (key.kind == Key::Kind::character) {
        insert(key.bytes);
        return Outcome::editing;
    }
    if (key.kind == Key::Kind::control) {
        switch (static_cast<unsigned char>(key.bytes[0])) {
        case 0x12:  // Ctrl-R: the next older one
            if (!search.query.empty())
                searchFrom(search.entry, false);
            return Outcome::editing;
        case 0x7F:
        case 0x08:
            if (!search.query.empty()) {
                std::size_t cut = codePointBefore(search.query, search.query.size());
                search.query.erase(cut);
                // A shorter query can match newer lines than the longer one did, so the search
                // starts again from the newest.
                searchFrom(history.size(), false);
                // An empty query is found in every line, so the search above has put a history
                // line in text: show the saved line instead.
                if (search.query.empty()) {
                    text = search.savedLine;
                    point = search.savedCursor;
                    search.failed = false;
                }
            }
            return Outcome::editing;
        case 0x07:  // Ctrl-G: the line as it was
            endSearch(false);
            return Outcome::editing;
        default:
            break;
        }
    }
    // Any other key takes the line found, and does what it does there;
    // Escape only takes it.
    endSearch(true);
    // With handled false, press() goes on to give the key its usual meaning on the line just
    // taken.
    handled = key.kind == Key::Kind::escape;
    return Outcome::editing;
}

// ----------------------------------------------------------------- drawing

void LineView::begin(std::string_view promptText, Mode newMode, int newWidth)
{
    prompt.assign(promptText);
    mode = newMode;
    width = std::max(newWidth, 1);
    anythingDrawn = false;
    drawnWhileSearching = false;
    drawnLength = 0;
    cursorAtEnd = true;
    // The prompt stands on the screen already, as the line will draw it.
    Place place;
    for (std::size_t at = 0; at < prompt.size();) {
        const Glyph glyph = glyphAt(prompt, at);
        // placeGlyph() may set column back to 0. Since C++17 the right side of += is evaluated
        // first, so the width is added to the new column.
        place.column += placeGlyph(glyph, place.row, place.column, width, nullptr);
        at = glyph.end;
    }
    cursorPlace = endPlace = place;
    // A prompt that exactly fills its row ends at column width, which becomes 0 here.
    startColumn = place.column % width;
    windowByte = 0;
    windowColumn = 0;
    drawnCursor = 0;
    drawnWidth = 0;
}

void LineView::update(LineEditor& editor, const Sink& out)
{
    const std::size_t from = editor.changedFrom();
    if (from == npos && !editor.moved())
        return;
    if (mode == Mode::sideways) {
        drawSideways(editor, out);
    } else {
        const std::size_t point = editor.cursor();
        const std::string& line = editor.line();
        // Writing only the new text works if the screen shows all that stands before it and the
        // cursor is at its end. A UTF-8 continuation byte could complete a sequence whose first
        // bytes are drawn as hex, so it calls for a full draw.
        const bool appended = !editor.searching() && !drawnWhileSearching && cursorAtEnd && from == drawnLength &&
                              point == line.size() && from < line.size() && (byteAt(line, from) & 0xC0) != 0x80;
        std::size_t joined = 0;
        // A combining mark changes the glyph before it, which is already drawn, so it needs a full
        // draw too.
        if (appended && !joins(line, from, joined))
            appendRows(editor, out, from);
        else
            drawRows(editor, out);
    }
    editor.changesSeen();
}

void LineView::redraw(LineEditor& editor, const Sink& out, bool clearScreen)
{
    if (clearScreen && mode == Mode::rows) {
        out("\x1b[H\x1b[2J");
        cursorPlace = Place{};
    } else if (mode == Mode::rows) {
        // Drawn again from the row the cursor is on.
        cursorPlace = Place{};
    } else {
        // The row the line was on is no longer known: a new one.
        out("\r");
        // With both at 0, drawSideways() writes no backspaces over this row and blanks nothing on
        // it.
        drawnCursor = 0;
        drawnWidth = 0;
        startColumn = 0;
        if (!clearScreen) {
            // The prompt is written again before the line.
            out(prompt);
            for (std::size_t at = 0; at < prompt.size();) {
                const Glyph glyph = glyphAt(prompt, at);
                startColumn += glyph.tab ? tabStop - startColumn % tabStop : glyph.width;
                at = glyph.end;
            }
            startColumn %= width;
        }
    }
    if (mode == Mode::rows)
        drawRows(editor, out);
    else
        drawSideways(editor, out);
    editor.changesSeen();
}

void LineView::resize(LineEditor& editor, const Sink& out, int newWidth)
{
    newWidth = std::max(newWidth, 1);
    if (newWidth == width)
        return;
    // Where the terminal moved the rows drawn is not known: the cursor's row
    // is taken as the first row, and everything below it cleared.
    width = newWidth;
    if (mode == Mode::rows) {
        // The move must reach the terminal before the clearing below; it does, as the batch in
        // moveToRowStart() is flushed when that returns.
        moveToRowStart(out);
        out("\x1b[J");
        cursorPlace = Place{};
        drawRows(editor, out);
    } else {
        startColumn = std::min(startColumn, width - 1);
        drawSideways(editor, out);
    }
    editor.changesSeen();
}

// Leaves the line standing and starts a new row below its end, wherever the cursor was. Changes
// not yet drawn are only marked as seen, so an update() has to come first for them to show.
void LineView::finish(LineEditor& editor, const Sink& out)
{
    Batch batch(out);
    if (mode == Mode::rows) {
        if (editor.moved() || editor.changedFrom() != npos || !cursorAtEnd) {
            batch.move(endPlace.row - cursorPlace.row, 'B');
            batch.add("\r");
            batch.move(endPlace.column, 'C');
        }
    } else {
        batch.move(drawnWidth - drawnCursor, 'C');
    }
    batch.add("\r\n");
    editor.changesSeen();
}

void LineView::moveToRowStart(const Sink& out) const
{
    Batch batch(out);
    batch.move(cursorPlace.row, 'A');
    batch.add("\r");
}

// The prompt and the line from the prompt's first row, the cursor put where
// it belongs.
void LineView::drawRows(const LineEditor& editor, const Sink& out)
{
    Batch batch(out);
    // Relies on cursorPlace.row being the terminal's true distance from the prompt's first row;
    // callers that moved the cursor themselves have reset it.
    batch.move(cursorPlace.row, 'A');
    batch.add("\r");
    const std::string searchPrompt = editor.searching() ? editor.searchPrompt() : std::string();
    const std::string_view first = editor.searching() ? std::string_view(searchPrompt) : std::string_view(prompt);
    const std::string& line = editor.line();
    const std::size_t point = editor.cursor();
    Place place;
    Place cursorAt;
    bool cursorFound = false;
    const auto draw = [&](std::string_view text, bool isLine) {
        for (std::size_t at = 0; at < text.size();) {
            const Glyph glyph = glyphAt(text, at);
            const int glyphWidth = placeGlyph(glyph, place.row, place.column, width, &batch);
            // Noted after placeGlyph(), so that a cursor on a glyph that wraps goes to the new row
            // with it, not to the end of the old one.
            if (isLine && at == point) {
                cursorAt = place;
                cursorFound = true;
            }
            drawGlyph(batch, glyph, glyphWidth);
            place.column += glyphWidth;
            at = glyph.end;
        }
    };
    draw(first, false);
    draw(line, true);
    // After the last column of a row a terminal holds the wrap back until the next character. The
    // explicit line break makes its cursor agree with place: at 80 columns, a row filled to 80
    // becomes the next row, column 0.
    if (place.column >= width) {
        batch.add("\r\n");
        ++place.row;
        place.column = 0;
    }
    // Clears what an earlier, longer draw left after the end.
    batch.add("\x1b[J");
    if (!cursorFound)
        cursorAt = place;
    batch.move(place.row - cursorAt.row, 'A');
    // Moving up keeps the column, so this is needed only where the columns differ.
    if (cursorAt.column != place.column) {
        batch.add("\r");
        batch.move(cursorAt.column, 'C');
    }
    cursorPlace = cursorAt;
    endPlace = place;
    cursorAtEnd = !cursorFound;
    drawnLength = line.size();
    drawnWhileSearching = editor.searching();
    anythingDrawn = anythingDrawn || !line.empty() || editor.searching();
}

// Text added at the end, the cursor there before and after: only what is new.
void LineView::appendRows(const LineEditor& editor, const Sink& out, std::size_t from)
{
    Batch batch(out);
    const std::string& line = editor.line();
    // The terminal's cursor is already here, as update() comes this way only with the cursor drawn
    // at the end.
    Place place = endPlace;
    for (std::size_t at = from; at < line.size();) {
        const Glyph glyph = glyphAt(line, at);
        const int glyphWidth = placeGlyph(glyph, place.row, place.column, width, &batch);
        drawGlyph(batch, glyph, glyphWidth);
        place.column += glyphWidth;
        at = glyph.end;
    }
    if (place.column >= width) {
        batch.add("\r\n");
        ++place.row;
        place.column = 0;
    }
    cursorPlace = endPlace = place;
    drawnLength = line.size();
    anythingDrawn = true;
}

// One row from the column the line began at: a window onto the line that
// moves with the cursor, written over by backspaces and spaces alone.
void LineView::drawSideways(const LineEditor& editor, const Sink& out)
{
    const std::string searchText = editor.searching() ? editor.searchPrompt() + editor.line() : std::string();
    const std::string& text = editor.searching() ? searchText : editor.line();
    const std::size_t point = editor.cursor() + (editor.searching() ? text.size() - editor.line().size() : 0);
    // The last column stays free so that the terminal does not wrap: with 80 columns and the line
    // starting at 10, 69 are used. At least one column is shown, however narrow the space.
    const auto visible = static_cast<std::size_t>(std::max(width - 1 - startColumn, 1));
    // The search prompt goes in front of the line while searching, so entering or leaving a search
    // shifts every offset and the old window cannot be kept.
    const std::size_t changed = editor.searching() || drawnWhileSearching ? 0 : editor.changedFrom();
    if (changed <= windowByte || windowByte > text.size() || point < windowByte) {
        windowByte = 0;
        windowColumn = 0;
    }
    // The cursor's column, counted from the window's start.
    const auto columnAfter = [](const Glyph& glyph, std::size_t column) {
        return column + static_cast<std::size_t>(glyph.tab ? tabStop - column % tabStop : glyph.width);
    };
    // Columns count from the start of the text, not of the window, so a tab keeps its width when
    // the window moves.
    std::size_t column = windowColumn;
    for (std::size_t at = windowByte; at < point && at < text.size();) {
        const Glyph glyph = glyphAt(text, at);
        column = columnAfter(glyph, column);
        at = glyph.end;
    }
    const std::size_t cursorColumn = column;
    if (cursorColumn >= windowColumn + visible) {
        // Moved past the right edge: the window starts half a row before
        // the cursor.
        const std::size_t wanted = cursorColumn - visible / 2;
        // The window starts on a whole glyph. With 69 columns visible and the cursor at 100,
        // wanted is 100 - 34 = 66; in text of single columns the window starts there and the
        // cursor stands at 34.
        while (windowColumn < wanted && windowByte < text.size()) {
            const Glyph glyph = glyphAt(text, windowByte);
            windowColumn = columnAfter(glyph, windowColumn);
            windowByte = glyph.end;
        }
    } else if (cursorColumn < windowColumn) {
        windowByte = 0;
        windowColumn = 0;
    }
    Batch batch(out);
    for (int i = 0; i < drawnCursor; ++i)
        batch.add("\b");
    std::size_t written = 0;
    column = windowColumn;
    for (std::size_t at = windowByte; at < text.size();) {
        const Glyph glyph = glyphAt(text, at);
        const std::size_t next = columnAfter(glyph, column);
        // A glyph that would only partly fit is left out, and so is all that follows it.
        if (next - windowColumn > visible)
            break;
        drawGlyph(batch, glyph, static_cast<int>(next - column));
        written = next - windowColumn;
        column = next;
        at = glyph.end;
    }
    const auto wroteNow = static_cast<int>(written);
    batch.spaces(drawnWidth - wroteNow);
    // The terminal's cursor is now this far from the start, blanks included. If 10 columns stood
    // and 7 were written, 3 spaces bring it to 10, and a cursor meant for 4 takes 6 backspaces.
    const int standing = std::max(drawnWidth, wroteNow);
    const auto cursorInWindow = static_cast<int>(cursorColumn - windowColumn);
    for (int i = cursorInWindow; i < standing; ++i)
        batch.add("\b");
    drawnCursor = cursorInWindow;
    drawnWidth = wroteNow;
    drawnWhileSearching = editor.searching();
    anythingDrawn = anythingDrawn || !text.empty();
}

}  // namespace console
