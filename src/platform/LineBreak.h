// The line break of the platform's text files and of its console output.
#pragma once

#include <string_view>

namespace platform {

#ifdef _WIN32
inline constexpr std::string_view lineBreak = "\r\n";
#else
inline constexpr std::string_view lineBreak = "\n";
#endif

}  // namespace platform
