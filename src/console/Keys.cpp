/*
 * Splits raw terminal input into keys, taking one key from the front of the bytes at each call.
 * decodeKey chooses by the first byte and passes ESC to decodeEscape, which passes ESC [ and ESC O
 * on to decodeSequence. Each returns the number of bytes the key took, or 0 when complete is false
 * and the key may still be unfinished; the same bytes can then be offered again with more behind
 * them. With complete true, an unfinished key is taken as it stands.
 */
#include "console/Keys.h"

namespace console {
namespace {

constexpr unsigned char escapeByte = 0x1B;

unsigned char byteAt(std::string_view bytes, std::size_t at) { return static_cast<unsigned char>(bytes[at]); }

bool inRange(unsigned char code, unsigned char low, unsigned char high) { return code >= low && code <= high; }

// Parameters of a sequence: digits separated by ';' (or ':'); the first two
// are kept.
void readParameters(std::string_view parameters, Key& key)
{
    int values[2] = {0, 0};
    int index = 0;
    for (const char c : parameters) {
        if (c == ';' || c == ':') {
            if (++index == 2)
                break;
        } else if (c >= '0' && c <= '9' && values[index] < 100000) {
            // A value of 100000 or more takes no further digit, so none passes 999999 and the int
            // cannot overflow.
            values[index] = values[index] * 10 + (c - '0');
        }
    }
    key.parameter = values[0];
    // Modifiers arrive as one more than their bits: ESC [ 1 ; 5 C carries 5, kept as 4. A missing
    // parameter gives 0.
    key.modifiers = values[1] > 1 ? values[1] - 1 : 0;
}

// ESC [ or ESC O and what follows: parameter bytes, intermediate bytes and
// one final byte. The Linux console sends F1 to F5 as ESC [ [ and a letter.
std::size_t decodeSequence(std::string_view bytes, bool complete, Key& key)
{
    key.kind = Key::Kind::sequence;
    key.ss3 = byteAt(bytes, 1) == 'O';
    std::size_t at = 2;
    if (!key.ss3 && at < bytes.size() && bytes[at] == '[') {
        if (at + 1 >= bytes.size())
            return complete ? bytes.size() : 0;
        key.final = bytes[at + 1];
        return at + 2;
    }
    const std::size_t parametersStart = at;
    while (at < bytes.size() && inRange(byteAt(bytes, at), 0x30, 0x3F))
        ++at;
    const std::size_t parametersEnd = at;
    while (at < bytes.size() && inRange(byteAt(bytes, at), 0x20, 0x2F))
        ++at;
    // No final byte yet: ESC [ 1 ; 5 returns 0, or all 5 bytes when complete, with final and the
    // parameters left unset.
    if (at == bytes.size())
        return complete ? at : 0;
    readParameters(bytes.substr(parametersStart, parametersEnd - parametersStart), key);
    // A byte that cannot end a sequence ends it all the same, unread.
    if (!inRange(byteAt(bytes, at), 0x40, 0x7E))
        return at;
    key.final = bytes[at];
    // Exactly three parameter bytes are asked for, so ESC [ 200 ; 1 ~ stays an ordinary sequence.
    if (!key.ss3 && key.final == '~' && (key.parameter == 200 || key.parameter == 201) &&
        parametersEnd - parametersStart == 3)
        key.kind = key.parameter == 200 ? Key::Kind::pasteStart : Key::Kind::pasteEnd;
    return at + 1;
}

std::size_t decodeEscape(std::string_view bytes, bool complete, Key& key)
{
    // A lone ESC is either the Escape key or the start of something longer; only complete settles
    // it.
    if (bytes.size() == 1) {
        if (!complete)
            return 0;
        key.kind = Key::Kind::escape;
        return 1;
    }
    const unsigned char next = byteAt(bytes, 1);
    if (next == escapeByte || next == '\r' || next == '\n') {
        // Escape, then another key that begins with ESC, or Enter.
        key.kind = Key::Kind::escape;
        // Only the ESC is taken, so ESC ESC [ A gives Escape now and the arrow's sequence at the
        // next call.
        return 1;
    }
    if (next == '[' || next == 'O')
        return decodeSequence(bytes, complete, key);
    // Alt and a key: a control byte, or a character whole.
    key.kind = Key::Kind::alt;
    std::size_t length = 1;
    if (next >= 0x80) {
        bool cutShort = false;
        length = utf8Length(bytes.substr(1), &cutShort);
        if (cutShort && !complete)
            return 0;
        if (length == 0)
            length = 1;
    }
    key.altBytes = bytes.substr(1, length);
    return 1 + length;
}

}  // namespace

// Returns 0 for empty, invalid and unfinished input alike; cutShort marks the last. E2 82 sets it,
// E2 41 does not.
std::size_t utf8Length(std::string_view bytes, bool* cutShort)
{
    if (cutShort != nullptr)
        *cutShort = false;
    if (bytes.empty())
        return 0;
    const unsigned char lead = byteAt(bytes, 0);
    if (lead < 0x80)
        return 1;
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (inRange(lead, 0xC2, 0xDF)) {
        length = 2;
    } else if (inRange(lead, 0xE0, 0xEF)) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;  // no overlong forms
        else if (lead == 0xED)
            high = 0x9F;  // no surrogates
    } else if (inRange(lead, 0xF0, 0xF4)) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (i == bytes.size()) {
            if (cutShort != nullptr)
                *cutShort = true;
            return 0;
        }
        const unsigned char next = byteAt(bytes, i);
        // Only the second byte has a narrowed range, so E0 80 is refused before a third byte
        // arrives.
        if (!inRange(next, i == 1 ? low : 0x80, i == 1 ? high : 0xBF))
            return 0;
    }
    return length;
}

// Checks nothing: length must be a nonzero result of utf8Length for these bytes.
char32_t utf8Decode(std::string_view bytes, std::size_t length)
{
    const unsigned char lead = byteAt(bytes, 0);
    if (length == 1)
        return lead;
    // The shift leaves the lead's payload bits: length 3 gives mask 0x0F, and E2 82 AC becomes
    // 0x20AC.
    char32_t code = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i)
        code = (code << 6) | (byteAt(bytes, i) & 0x3F);
    return code;
}

// bytes must not be empty. After a result of 0, key may be partly filled and means nothing.
std::size_t decodeKey(std::string_view bytes, bool complete, Key& key)
{
    key = Key{};
    const unsigned char lead = byteAt(bytes, 0);
    std::size_t length = 1;
    if (lead == escapeByte) {
        length = decodeEscape(bytes, complete, key);
    } else if (lead < 0x20 || lead == 0x7F) {
        key.kind = Key::Kind::control;
    } else if (lead >= 0x80) {
        bool cutShort = false;
        length = utf8Length(bytes, &cutShort);
        if (cutShort && !complete)
            return 0;
        // An invalid byte is taken alone, so the caller still moves forward.
        if (length == 0)
            length = 1;
    }
    if (length != 0)
        key.bytes = bytes.substr(0, length);
    return length;
}

}  // namespace console
