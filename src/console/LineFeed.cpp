#include "console/LineFeed.h"

#include <algorithm>

namespace console {
namespace {

constexpr std::string_view pasteEnd = "\x1b[201~";

// How many bytes at the end of text may be the start of the paste's end.
std::size_t partOfPasteEnd(std::string_view text)
{
    for (std::size_t length = std::min(text.size(), pasteEnd.size() - 1); length > 0; --length)
        if (text.substr(text.size() - length) == pasteEnd.substr(0, length))
            return length;
    return 0;
}

}  // namespace

LineFeed::Step LineFeed::take(ByteQueue& typed, const MoreNow& moreNow, const LineView::Sink& out)
{
    for (;;) {
        Step step = Step::goesOn;
        if (!pasted.empty())
            step = takePasted(pasted, false);
        else if (typed.empty())
            return Step::goesOn;
        else if (pasteOpen)
            step = takePasted(typed, true);
        else
            step = takeKey(typed, moreNow, out);
        if (step != Step::goesOn)
            return step;
    }
}

bool LineFeed::setPasteAside(ByteQueue& typed)
{
    if (!pasteOpen)
        return true;
    const std::string_view bytes = typed.view();
    const std::size_t end = bytes.find(pasteEnd);
    if (end != std::string_view::npos) {
        pasted.append(bytes.substr(0, end));
        typed.consume(end + pasteEnd.size());
        pasteOpen = false;
        return true;
    }
    const std::size_t whole = bytes.size() - partOfPasteEnd(bytes);
    pasted.append(bytes.substr(0, whole));
    typed.consume(whole);
    return false;
}

void LineFeed::insert(std::string_view text)
{
    if (!refusing)
        editor.insert(text);
}

// Pasted text: every byte as it is, a line break ends the line. Read
// straight from the terminal, it ends at the paste's end.
LineFeed::Step LineFeed::takePasted(ByteQueue& from, bool endsAtPasteEnd)
{
    const std::string_view bytes = from.view();
    std::size_t limit = bytes.size();
    bool endFound = false;
    if (endsAtPasteEnd) {
        const std::size_t end = bytes.find(pasteEnd);
        endFound = end != std::string_view::npos;
        limit = endFound ? end : bytes.size() - partOfPasteEnd(bytes);
    }
    const std::string_view text = bytes.substr(0, limit);
    const std::size_t lineBreak = text.find_first_of("\r\n");
    if (lineBreak != std::string_view::npos) {
        insert(text.substr(0, lineBreak));
        std::size_t taken = lineBreak + 1;
        if (text[lineBreak] == '\r' && taken < text.size() && text[taken] == '\n')
            ++taken;
        from.consume(taken);
        return Step::lineDone;
    }
    insert(text);
    from.consume(limit);
    if (endFound) {
        from.consume(pasteEnd.size());
        pasteOpen = false;
        return Step::goesOn;
    }
    return endsAtPasteEnd && !from.empty() ? Step::needsMore : Step::goesOn;
}

// One key typed, or a run of characters.
LineFeed::Step LineFeed::takeKey(ByteQueue& typed, const MoreNow& moreNow, const LineView::Sink& out)
{
    const std::string_view bytes = typed.view();
    Key key;
    std::size_t length = decodeKey(bytes, false, key);
    if (length == 0) {
        // The rest of an escape sequence comes with it: what is not there
        // yet is no part of it. A character's bytes are waited for.
        if (bytes[0] != '\x1b')
            return Step::needsMore;
        if (moreNow && moreNow(typed.storage()))
            return Step::goesOn;
        length = decodeKey(bytes, true, key);
    }
    if (key.kind == Key::Kind::character && !editor.awaitsLiteral()) {
        std::size_t end = length;
        Key next;
        for (std::size_t more = 0; end < bytes.size(); end += more) {
            more = decodeKey(bytes.substr(end), false, next);
            if (more == 0 || next.kind != Key::Kind::character)
                break;
        }
        insert(bytes.substr(0, end));
        typed.consume(end);
        return Step::goesOn;
    }
    Step step = Step::goesOn;
    if (key.kind == Key::Kind::pasteStart) {
        pasteOpen = true;
    } else if (key.kind == Key::Kind::pasteEnd) {
        // A paste's end without its start: nothing.
    } else if (refusing) {
        if (key.bytes == "\r" || key.bytes == "\n")
            step = Step::lineDone;
    } else {
        switch (editor.press(key)) {
        case Outcome::lineDone:
            step = Step::lineDone;
            break;
        case Outcome::endOfInput:
            step = Step::endOfInput;
            break;
        case Outcome::redraw:
            view.redraw(editor, out, true);
            break;
        case Outcome::editing:
            break;
        }
    }
    typed.consume(length);
    return step;
}

}  // namespace console
