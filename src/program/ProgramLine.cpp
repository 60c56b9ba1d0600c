#include "program/ProgramLine.h"

#include <cstdint>
#include <cstring>
#include <new>

// The block starts with the length in four bytes; a length that does not fit
// there is marked by all ones and follows in eight more bytes.
namespace {

constexpr std::uint32_t longLine = 0xFFFFFFFFU;

std::size_t headerSize(std::size_t length)
{
    return length < longLine ? sizeof(std::uint32_t) : sizeof(std::uint32_t) + sizeof(std::uint64_t);
}

}  // namespace

ProgramLine::ProgramLine(std::string_view text)
{
    if (text.empty())
        return;
    const std::size_t header = headerSize(text.size());
    storage = static_cast<char*>(::operator new(header + text.size()));
    if (text.size() < longLine) {
        const auto length = static_cast<std::uint32_t>(text.size());
        std::memcpy(storage, &length, sizeof length);
    } else {
        const std::uint64_t length = text.size();
        std::memcpy(storage, &longLine, sizeof longLine);
        std::memcpy(storage + sizeof longLine, &length, sizeof length);
    }
    std::memcpy(storage + header, text.data(), text.size());
}

ProgramLine& ProgramLine::operator=(const ProgramLine& other)
{
    if (this != &other)
        *this = ProgramLine(other.view());
    return *this;
}

ProgramLine& ProgramLine::operator=(ProgramLine&& other) noexcept
{
    std::swap(storage, other.storage);
    return *this;
}

ProgramLine::~ProgramLine() { ::operator delete(storage); }

std::string_view ProgramLine::view() const noexcept
{
    if (storage == nullptr)
        return {};
    std::uint32_t shortLength = 0;
    std::memcpy(&shortLength, storage, sizeof shortLength);
    if (shortLength != longLine)
        return {storage + sizeof shortLength, shortLength};
    std::uint64_t length = 0;
    std::memcpy(&length, storage + sizeof shortLength, sizeof length);
    return {storage + sizeof shortLength + sizeof length, static_cast<std::size_t>(length)};
}
