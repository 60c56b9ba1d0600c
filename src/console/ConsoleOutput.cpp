#include "console/ConsoleOutput.h"

#include "platform/Console.h"
#include "platform/Files.h"

#include <charconv>
#include <cstring>
#include <string>

namespace console {

Output::~Output() { flush(); }

Output& Output::operator<<(std::string_view text)
{
    if (text.size() > capacity - used) {
        flush();
        if (text.size() >= capacity) {
            deliver(text);
            return *this;
        }
    }
    std::memcpy(buffer + used, text.data(), text.size());
    used += text.size();
    return *this;
}

Output& Output::operator<<(char character)
{
    if (used == capacity)
        flush();
    buffer[used++] = character;
    return *this;
}

Output& Output::writeNumber(unsigned long long number)
{
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, number);
    return *this << std::string_view(digits, static_cast<std::size_t>(result.ptr - digits));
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
