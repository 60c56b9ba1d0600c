// The file operations of loading, saving and the rescue copy. Each platform
// has its own implementation (posix/, windows/), chosen by the build; every
// function keeps the same promises on all of them.
#pragma once

#include "platform/LineBreak.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace platform {

enum class FileResult { done, cannotOpen, cannotRead, cannotWrite };

// Receives a file's bytes block by block, in order.
using BlockSink = std::function<void(std::string_view)>;

// Writes the new text of a file in blocks through the writer it is given;
// the writer answers false when a block could not be written, and the source
// then stops and answers false.
using BlockWriter = std::function<bool(std::string_view)>;
using TextSource = std::function<bool(const BlockWriter&)>;

// Reads the whole of the named file through take. cannotOpen when the name
// opens no readable file (a FIFO that no program writes to included: open
// never waits for one); cannotRead when reading fails part way, memory runs
// out (std::bad_alloc, from take too) or an ending is requested meanwhile,
// which also ends a wait for a FIFO or device. What take has been given is
// then incomplete.
FileResult readFile(const char* fileName, const BlockSink& take);

// Makes the named file hold exactly the text of source. Whatever fails
// meanwhile, the file then holds its old text or the new text, complete;
// done only once the new text is on the disk. The system follows the name as
// it does for every program (links others planted included); a link stays a
// link. A file is replaced by a new file with its owner, mode, access list,
// extended attributes and inode flags, and no access that it did not have.
// One that cannot be replaced as a whole (a link, a file of several names or
// of another owner, one mounted in place, one whose attributes a new file
// cannot take, a directory that takes no new file or no rename) is
// written over, under a lock, from a complete copy of the new text, once its
// space is reserved and a complete copy of its old text is kept: a failed
// copy over it puts the old text back. Killed while the new text goes over
// it, the file may be torn, but the copies of both texts then stay, named
// for which they hold; if putting the old text back fails, both stay and
// standard error names them. The copies are the user's alone and go beside
// the file, else in the temporary directory ($TMPDIR, %TEMP%), else in the
// home directory ($HOME, %USERPROFILE%). FIFOs and devices are written to as
// they are; one that no program reads cannot be opened, and an ending
// request ends a wait for one (cannotWrite).
FileResult replaceFile(const char* fileName, const TextSource& source);

// Keeps the text of source in a new file named baseName (or baseName.1,
// baseName.2, … when that is taken) in the current directory, else in the
// user's home directory, readable and writable by the user alone. Never
// writes through a link or over an existing file; the name is taken only by
// the complete copy. The path written, or empty when none could be.
std::string saveRescueFile(std::string_view baseName, const TextSource& source);

// The same, for the handler of a crash signal: the path written into path
// (cut to pathSize, ended by a NUL) instead of a string; false when no copy
// could be written. On POSIX systems it makes only async-signal-safe calls
// and takes no memory (where source takes none). Windows keeps nothing on a
// crash; there it is the ordinary copy.
bool saveRescueFileNow(std::string_view baseName, const TextSource& source, char* path, std::size_t pathSize);

}  // namespace platform
