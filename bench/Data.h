// The benchmark's program files: code-like text of 0 to 120 characters a
// line (one line in twelve empty, about 59 bytes a line with its line
// break), the same on every run and every platform.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

// The lines that the insert and append sessions add, in a file of their own.
constexpr std::size_t newLineCount = 100000;
constexpr std::string_view newLinesName = "new-lines.txt";

// Everything large is streamed in pieces of this size and never held whole:
// a child's ru_maxrss includes what the forked driver had resident, so the
// driver stays small.
constexpr std::size_t chunkSize = std::size_t{1} << 16;

// A file of lines of one to three characters, to show what a line costs
// beyond its text.
constexpr std::size_t shortLineCount = 1000000;
constexpr std::string_view shortName = "short-lines.txt";

// The name of the program file of that many lines.
std::string dataName(std::size_t lines);

// Writes the program file of each size, the new lines and the short lines
// into dir. A file
// that already holds the right text is left as it is, so that a repeated run
// leaves no fresh dirty pages for the disk to write out while it measures.
void generate(const std::filesystem::path& dir, const std::vector<std::size_t>& sizes);

// Copies the files that generate writes from one directory to another.
void copyData(const std::filesystem::path& from, const std::filesystem::path& to,
              const std::vector<std::size_t>& sizes);

// The lines of the file that are not empty: those that a load keeps.
std::size_t nonEmptyLineCount(const std::filesystem::path& file);

// True when saved holds the lines of loaded without its empty lines, as the
// program saves what it loaded (the files generated end with a line break).
bool sameNonEmptyLines(const std::filesystem::path& loaded, const std::filesystem::path& saved);

// True when the two files hold the same bytes.
bool sameContents(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace bench
