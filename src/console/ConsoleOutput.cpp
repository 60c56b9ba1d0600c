#include "console/ConsoleOutput.h"

#include "console/Terminal.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <poll.h>
#include <unistd.h>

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
    // Once the program has been told to end, or standard output has failed,
    // the rest of the dialogue has nowhere useful to go.
    static bool broken = false;
    while (!text.empty() && !broken) {
        if (!waitForDescriptor(STDOUT_FILENO, POLLOUT)) {
            broken = true;
            break;
        }
        const ssize_t written = ::write(STDOUT_FILENO, text.data(), text.size());
        if (written > 0) {
            text.remove_prefix(static_cast<std::size_t>(written));
        } else if (written < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        } else {
            broken = true;
        }
    }
}

Output& out()
{
    static Output standardOutput;
    return standardOutput;
}

}  // namespace console
