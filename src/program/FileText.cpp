/*
 * Turns a file's bytes, arriving in blocks cut anywhere, into UTF-8 text. decode first settles the
 * form from the opening bytes, then passes plain bytes through or sends UTF-16 to decodeUtf16,
 * which pairs bytes into code units for appendCodeUnit to join and encode. What a block leaves
 * incomplete waits in start, heldByte or highSurrogate for the next call, so blocks must come in
 * file order, and finish must follow the last one before valid() is conclusive.
 */
#include "program/FileText.h"

namespace {

constexpr std::string_view utf8Mark = "\xEF\xBB\xBF";
constexpr std::string_view littleEndianMark = "\xFF\xFE";
constexpr std::string_view bigEndianMark = "\xFE\xFF";

// Whether more bytes could still make text one of the marks.
bool couldBecomeAMark(std::string_view text)
{
    return (text.size() < utf8Mark.size() && utf8Mark.starts_with(text)) ||
           (text.size() < littleEndianMark.size() &&
            (littleEndianMark.starts_with(text) || bigEndianMark.starts_with(text)));
}

// The lead byte tells the length and each later byte carries six bits: 0x20AC becomes E2 82 AC.
void appendUtf8(std::string& text, unsigned codePoint)
{
    const auto byte = [&text](unsigned value) { text += static_cast<char>(value); };
    if (codePoint < 0x80) {
        byte(codePoint);
    } else if (codePoint < 0x800) {
        byte(0xC0 | (codePoint >> 6));
        byte(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        byte(0xE0 | (codePoint >> 12));
        byte(0x80 | ((codePoint >> 6) & 0x3F));
        byte(0x80 | (codePoint & 0x3F));
    } else {
        byte(0xF0 | (codePoint >> 18));
        byte(0x80 | ((codePoint >> 12) & 0x3F));
        byte(0x80 | ((codePoint >> 6) & 0x3F));
        byte(0x80 | (codePoint & 0x3F));
    }
}

}  // namespace

std::string_view FileTextDecoder::decode(std::string_view bytes)
{
    if (invalid)
        return {};
    if (form == Form::undecided) {
        // The first bytes are kept apart only while they are too few to tell.
        std::string_view first = bytes;
        // Bytes held earlier must go in front of the new ones: EF, then BB 41, gives EF BB 41,
        // which is no mark and is returned whole from start.
        if (!start.empty() || couldBecomeAMark(bytes)) {
            start.append(bytes);
            first = start;
        }
        if (first.starts_with(littleEndianMark)) {
            form = Form::littleEndian;
            return decodeUtf16(first.substr(littleEndianMark.size()));
        }
        if (first.starts_with(bigEndianMark)) {
            form = Form::bigEndian;
            return decodeUtf16(first.substr(bigEndianMark.size()));
        }
        if (couldBecomeAMark(first))
            return {};
        form = Form::bytes;
        return first.starts_with(utf8Mark) ? first.substr(utf8Mark.size()) : first;
    }
    if (form == Form::bytes)
        return bytes;
    return decodeUtf16(bytes);
}

std::string_view FileTextDecoder::finish()
{
    if (form == Form::undecided) {
        // Too short to hold a mark: the bytes as they are.
        form = Form::bytes;
        return start;
    }
    // A lone byte or high surrogate left here has no partner to come.
    if (form != Form::bytes && (heldByte >= 0 || highSurrogate != 0))
        invalid = true;
    return {};
}

std::string_view FileTextDecoder::decodeUtf16(std::string_view bytes)
{
    decoded.clear();
    std::size_t i = 0;
    const auto at = [&bytes](std::size_t index) {
        // Without the unsigned char step, a byte such as 0xFF would turn negative where char is
        // signed and spoil the unit.
        return static_cast<unsigned>(static_cast<unsigned char>(bytes[index]));
    };
    const auto unitOf = [this](unsigned first, unsigned second) {
        return form == Form::littleEndian ? first | (second << 8) : (first << 8) | second;
    };
    if (heldByte >= 0 && !bytes.empty()) {
        appendCodeUnit(unitOf(static_cast<unsigned>(heldByte), at(0)));
        heldByte = -1;
        i = 1;
    }
    for (; i + 1 < bytes.size() && !invalid; i += 2)
        appendCodeUnit(unitOf(at(i), at(i + 1)));
    if (i < bytes.size())
        heldByte = static_cast<int>(at(i));
    if (invalid) {
        decoded.clear();
        heldByte = -1;
    }
    return decoded;
}

void FileTextDecoder::appendCodeUnit(unsigned unit)
{
    const bool high = unit >= 0xD800 && unit < 0xDC00;
    const bool low = unit >= 0xDC00 && unit < 0xE000;
    if (highSurrogate != 0) {
        if (!low) {
            invalid = true;
            return;
        }
        // Each half gives ten bits: D83D then DE00 is 0x10000 + 0xF400 + 0x200, or 0x1F600.
        appendUtf8(decoded, 0x10000 + ((highSurrogate - 0xD800) << 10) + (unit - 0xDC00));
        highSurrogate = 0;
    } else if (high) {
        highSurrogate = unit;
    } else if (low) {
        invalid = true;
    } else {
        appendUtf8(decoded, unit);
    }
}
