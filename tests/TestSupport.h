// What every test program shares, on any platform: a scoped temporary
// directory, files in it, the one check of a long text with a readable
// difference, and the way table cases are named and printed.
#pragma once

#include "FileList.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace testsupport {

// A fresh directory for the lifetime of the object (mode 0755, so that
// other users may enter it), removed with all it holds afterwards (directories a test made read-only included).
class TempDirectory {
public:
    TempDirectory();
    TempDirectory(const TempDirectory&) = delete;
    TempDirectory& operator=(const TempDirectory&) = delete;
    ~TempDirectory();

    [[nodiscard]] const std::filesystem::path& path() const { return root; }
    [[nodiscard]] std::filesystem::path operator/(std::string_view name) const { return root / name; }

private:
    std::filesystem::path root;
};

// Writes content to path as it is (no line-break conversion).
void writeFile(const std::filesystem::path& path, std::string_view content);
// The bytes of the file, or nothing when it cannot be read.
std::optional<std::string> readFile(const std::filesystem::path& path);

// What the directory and those below it hold, sorted by name (relative,
// with '/'); hidden entries included, so that a temporary file left behind
// shows.
Files filesIn(const std::filesystem::path& directory);
std::vector<std::string> namesIn(const std::filesystem::path& directory);

// The tables write every line break of the dialogue and of the files the
// program writes as "\n"; the program writes the platform's line break
// (CR LF on Windows). The text with each "\n" as the platform's break.
std::string withPlatformLineBreaks(std::string_view text);

// Expects actual == expected. Texts of megabytes are not printed whole: the
// failure tells the sizes, the first byte that differs and its line, and the
// text around it on both sides.
void expectSameText(const std::string& actual, const std::string& expected, std::string_view what = "output");

void PrintTo(const FileEntry& entry, std::ostream* out);

// Table cases show by their names in test reports and in the test list.
template <typename Case>
requires requires(const Case& entry) { entry.name; }
void PrintTo(const Case& entry, std::ostream* out) { *out << entry.name; }

// The name generator for every table: the case's own name (or the name
// itself, for a table of names).
inline constexpr auto caseName = [](const auto& info) {
    if constexpr (std::is_convertible_v<decltype(info.param), std::string_view>)
        return std::string(info.param);
    else
        return std::string(info.param.name);
};

}  // namespace testsupport
