#include "console/ConsoleOutput.h"

#include "platform/Console.h"

#include <charconv>
#include <cstring>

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

void Output::deliver(std::string_view text)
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
