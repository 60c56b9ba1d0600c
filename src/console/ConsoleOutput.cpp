#include "console/ConsoleOutput.h"

#include "platform/Console.h"
#include "platform/LineBreak.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

namespace console {

Output::~Output() { flush(); }

// A piece that does not fit in what is left of the buffer: after the
// buffer, it goes out whole if it could never fit in it.
Output& Output::writeLarge(std::string_view text)
{
    flush();
    if (text.size() >= capacity) {
        deliver(text);
        return *this;
    }
    std::memcpy(buffer, text.data(), text.size());
    used = text.size();
    return *this;
}

namespace {

// The code point of the UTF-8 sequence at the start of text and its length;
// length 0 where the bytes are no valid sequence.
std::pair<char32_t, std::size_t> decodeUtf8(std::string_view text)
{
    const auto lead = static_cast<unsigned char>(text[0]);
    std::size_t length = 0;
    char32_t code = 0;
    char32_t least = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1FU;
        least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0FU;
        least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07U;
        least = 0x10000;
    } else {
        return {0, 0};
    }
    if (text.size() < length)
        return {0, 0};
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[i]);
        if ((next & 0xC0) != 0x80)
            return {0, 0};
        code = (code << 6) | (next & 0x3FU);
    }
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return {0, 0};
    return {code, length};
}

bool isHiddenControl(char32_t code)
{
    return (code >= 0x80 && code <= 0x9F) || (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
}

bool isC0OrDelete(unsigned char byte) { return (byte < 0x20 && byte != '\t') || byte == 0x7F; }

void appendCodePoint(std::string& shown, char32_t code)
{
    static constexpr char hexDigits[] = "0123456789ABCDEF";
    shown += "<U+";
    for (int shift = code > 0xFFFF ? 20 : 12; shift >= 0; shift -= 4)
        shown += hexDigits[(code >> shift) & 0xFU];
    shown += '>';
}

// text with its controls made visible.
std::string visibly(std::string_view text)
{
    std::string shown;
    shown.reserve(text.size() + 16);
    while (!text.empty()) {
        const auto byte = static_cast<unsigned char>(text[0]);
        std::size_t length = 1;
        if (isC0OrDelete(byte)) {
            shown += '^';
            shown += static_cast<char>(byte ^ 0x40);
        } else if (byte >= 0x80 && byte <= 0x9F) {
            // A continuation byte without its lead starts no UTF-8
            // character: a C1 control to an 8-bit terminal.
            appendCodePoint(shown, byte);
        } else if (const auto [code, size] = decodeUtf8(text); size > 0) {
            length = size;
            if (isHiddenControl(code))
                appendCodePoint(shown, code);
            else
                shown.append(text.substr(0, size));
        } else {
            // ASCII, or a byte of no UTF-8 character that is no control either.
            shown += static_cast<char>(byte);
        }
        text.remove_prefix(length);
    }
    return shown;
}

// Printable ASCII and TAB, the bytes of almost every line, go out as they
// are; any other byte may be, or start, a control to be shown.
bool isPlainAscii(char character)
{
    const auto byte = static_cast<unsigned char>(character);
    return (byte >= 0x20 && byte < 0x7F) || byte == '\t';
}

bool needsShowing(std::string_view text) { return !std::all_of(text.begin(), text.end(), isPlainAscii); }

}  // namespace

Output& Output::operator<<(Shown shown)
{
    if (sink || !platform::outputIsTerminal() || !needsShowing(shown.text))
        return *this << shown.text;
    return *this << std::string_view(visibly(shown.text));
}

// The digits go straight into the buffer.
Output& Output::writeNumber(unsigned long long number)
{
    static constexpr std::size_t mostDigits = std::numeric_limits<unsigned long long>::digits10 + 1;
    if (capacity - used < mostDigits)
        flush();
    const auto result = std::to_chars(buffer + used, buffer + capacity, number);
    used = static_cast<std::size_t>(result.ptr - buffer);
    return *this;
}

void Output::flush()
{
    if (used == 0)
        return;
    const std::size_t length = used;
    used = 0;
    deliver(std::string_view(buffer, length));
}

void Output::setSink(std::function<void(std::string_view)> newSink)
{
    flush();
    sink = std::move(newSink);
}

// The dialogue is written with "\n"; each one goes out as the platform's
// line break, to the sink as well.
void Output::deliver(std::string_view text)
{
    if constexpr (platform::lineBreak.size() > 1) {
        std::string converted;
        converted.reserve(text.size() + text.size() / 8);
        for (auto lineEnd = text.find('\n'); lineEnd != std::string_view::npos; lineEnd = text.find('\n')) {
            converted.append(text.substr(0, lineEnd));
            converted.append(platform::lineBreak);
            text.remove_prefix(lineEnd + 1);
        }
        converted.append(text);
        deliverAsIs(converted);
    } else {
        deliverAsIs(text);
    }
}

void Output::deliverAsIs(std::string_view text)
{
    if (sink) {
        sink(text);
        return;
    }
    // Once standard output has failed, or the program has been told to end,
    // the rest of the dialogue has nowhere useful to go.
    if (!broken && !platform::writeOutput(text))
        broken = true;
}

Output& out()
{
    static Output standardOutput;
    return standardOutput;
}

}  // namespace console
