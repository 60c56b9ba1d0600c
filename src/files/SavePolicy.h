// The one policy of a save and of the rescue copy, on every platform: which
// way a file is saved (replaced by a new file, written over in place keeping
// its old text, written to as a stream, refused), the order of the steps
// that keeps the file whole whatever fails, the names of the copies it makes
// and what it tells the user. The steps themselves are the primitives of
// platform/SaveSystem.h.
#pragma once

#include "platform/Files.h"
#include "platform/SaveSystem.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace files {

// The hidden names of a save's files beside the file named BASE:
//
//   .BASE.UNIQUE.tmp       a temporary file (removed by the ending signals,
//                          and, on systems that keep locks, by a later save
//                          once no program holds it: one that a kill left)
//   .BASE.UNIQUE.new-text  the complete new text and the complete old text
//   .BASE.UNIQUE.old-text  of a file being written over in place; they stay
//                          whatever ends the program meanwhile
//
// UNIQUE is the platform's unique part (SaveSystem::uniquePart).
inline constexpr std::string_view temporarySuffix = ".tmp";
inline constexpr std::string_view newTextSuffix = ".new-text";
inline constexpr std::string_view oldTextSuffix = ".old-text";

std::string hiddenName(std::string_view base, std::string_view unique, std::string_view suffix);

// Whether name is that of a temporary file beside the file named base, its
// unique part of uniqueLength characters out of uniqueLetters.
bool isTemporaryName(std::string_view name, std::string_view base, std::size_t uniqueLength,
                     std::string_view uniqueLetters);

// The names the rescue copy takes, the first that is free: base, base.1,
// base.2, …
std::string rescueName(std::string_view base, int number);

// Names tried for a temporary file, and for the rescue file.
inline constexpr int nameAttempts = 1000;

// replaceFile of platform/Files.h, through system's primitives.
platform::FileResult saveFile(platform::SaveSystem& system, std::string_view fileName,
                              const platform::TextSource& source);

// saveRescueFile of platform/Files.h: in the current directory, else in the
// home directory; the path shown, else empty.
std::string keepRescueCopy(platform::SaveSystem& system, std::string_view baseName, const platform::TextSource& source);

}  // namespace files
