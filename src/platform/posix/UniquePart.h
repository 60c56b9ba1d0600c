// The unique part of the hidden names of a save's files and of the rescue
// copy (files/SavePolicy.h): eight lower-case letters and digits, different
// for every call. Takes no memory and makes only async-signal-safe calls,
// so that the rescue after a crash names its copy the same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string_view>
#include <unistd.h>

namespace platform::posix {

inline constexpr std::size_t uniqueLength = 8;
inline constexpr std::string_view uniqueLetters = "abcdefghijklmnopqrstuvwxyz0123456789";

inline void fillUniquePart(char (&part)[uniqueLength])
{
    static std::uint64_t state = 0;
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    state ^= (static_cast<std::uint64_t>(now.tv_sec) << 32) ^ static_cast<std::uint64_t>(now.tv_nsec) ^
             (static_cast<std::uint64_t>(::getpid()) << 20) ^ 0x9E3779B97F4A7C15ULL;
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    std::uint64_t value = state * 2685821657736338717ULL;
    for (char& letter : part) {
        letter = uniqueLetters[value % uniqueLetters.size()];
        value /= uniqueLetters.size();
    }
}

}  // namespace platform::posix
