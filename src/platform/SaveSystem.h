// The primitives that a save and the rescue copy are made of, one set for
// each platform (posix/, windows/), under the one policy of
// files/SavePolicy.h, which chooses among them and orders them. An object
// serves one save or one rescue copy: it holds the file saved to (theFile)
// and the temporary files the save makes, named by small numbers. Every
// primitive answers at once what happened; none writes to the user but tell.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// What the name given to open leads to.
enum class Found {
    nothing,         // no file: a new one is made under the name
    danglingLink,    // a symbolic link to no file: the file is made where it leads
    stream,          // a FIFO, device, socket or pipe: written to as it is
    replaceable,     // a file that a new file may replace as a whole
    writtenInPlace,  // a file that only writing over it keeps (a link, a file of several names, ...)
    refused,         // no file that may be saved to (a directory, a read-only file, a name of no file)
};

// Where a temporary file goes.
enum class Folder {
    ofTheFile,  // beside the file saved to
    temporary,  // the user's temporary directory ($TMPDIR, else /tmp; %TEMP%)
    home,       // the user's home directory ($HOME, %USERPROFILE%)
    current,    // the current directory
};

// What a temporary file is for, which sets who may open it.
enum class Purpose {
    replacement,  // the new text, to take the place of the file: given the file's access later
    keptCopy,     // a copy of the new or the old text of a file written over: the user's alone
    rescue,       // the rescue copy: the user's alone
};

// The answer of a primitive that makes a file or gives one a name.
enum class Made {
    unnamed,      // made, without a name (the system removes it with the last descriptor)
    named,        // made or renamed under the name asked for
    taken,        // the name is there already: another may be tried
    refused,      // the folder lets no file be made or named there (its permissions, a read-only system)
    unsupported,  // no unnamed file can be made there, and no name was given
    failed,       // anything else
};

// How a name given to a temporary file lasts.
enum class Naming {
    temporary,  // removed by the ending signals, and later by this object
    telling,    // stays whatever ends the program: it says what the file holds
    final,      // the file's own name for good, the folder synced
};

enum class Lock { taken, heldByAnother, failed };

// The answer of replace.
enum class Placed {
    done,     // the temporary file is the file now
    refused,  // the file cannot be replaced (its folder, a mount): the temporary is as it was
    failed,
};

class SaveSystem {
public:
    using File = int;
    static constexpr File theFile = 0;
    static constexpr File noFile = -1;

    SaveSystem() = default;
    SaveSystem(const SaveSystem&) = delete;
    SaveSystem& operator=(const SaveSystem&) = delete;
    // Closes what is open; removes nothing that removeName did not remove.
    virtual ~SaveSystem() = default;

    // Opens the file of the name as the system finds it, following links as
    // it does for every program, and says what it is. Where the file is
    // there, it is open as theFile from now on.
    virtual Found open(std::string_view name) = 0;
    // The last part of the file's name, of which the names of the temporary
    // files beside it are made.
    [[nodiscard]] virtual std::string baseName() const = 0;
    // Whether the file's folder takes new names but lets none go
    // (append-only, immutable): nothing that would have to be renamed or
    // removed again may be made there.
    [[nodiscard]] virtual bool folderKeepsEveryName() const = 0;
    // After danglingLink, makes the file where the link leads; after nothing,
    // a new file under the name, never over one that appeared meanwhile.
    // Open as theFile; false when it cannot be made.
    virtual bool createTheFile() = 0;

    // A new, empty temporary file in folder, open for reading and writing,
    // readable by the user alone: without a name where the system makes
    // such files (name then unused), else under name, made only where no
    // file of that name is; with an empty name only an unnamed one. made is
    // its number for the calls below.
    virtual Made makeTemporary(Folder folder, Purpose purpose, const std::string& name, File& made) = 0;
    // Gives the temporary file a name in its folder, never in place of a
    // file that is there (taken): an unnamed file is linked, a named one
    // renamed.
    virtual Made giveName(File file, const std::string& name, Naming naming) = 0;
    // Removes the temporary file's name now; the file stays open until close.
    virtual void removeName(File file) = 0;
    // Closes the temporary file; its name, if it has one, stays.
    virtual void close(File file) = 0;

    // Writes block at the end of what was written to file; false when not
    // all of it could be (a wait for a full pipe is ended by an ending
    // request).
    virtual bool write(File file, std::string_view block) = 0;
    // Puts what was written to file on the disk; false where that or closing
    // it would report a fault. A stream that takes no sync is not at fault,
    // and is closed.
    virtual bool sync(File file) = 0;
    // Gives the new, still empty temporary file what must come before its
    // text: the inode flags of the file it is to replace (some hold only for
    // what is written after them). False where it cannot have them.
    virtual bool carryFlagsOver(File file) = 0;
    // Gives the temporary file the access that the file saved to is to have
    // after the save: the old file's owner, mode, access list and attributes,
    // or those of a new file where there was none. False where it cannot
    // have them all.
    virtual bool carryAccessOver(File file) = 0;
    // The named temporary file, complete and synced, takes the place of the
    // file (or of the name, where there was none), the folder synced.
    virtual Placed replace(File file) = 0;

    // Locks theFile, a regular file, against other writers, and opens it for
    // reading and writing; heldByAnother when another program's lock stays
    // (waited for as long as the platform waits).
    virtual Lock lockForWritingOver() = 0;
    // The length of file in bytes; false when it cannot be told.
    virtual bool size(File file, std::uint64_t& bytes) = 0;
    // Reserves the space for bytes bytes of theFile, its length kept, where
    // the file system can; false when the space is not there.
    virtual bool reserve(std::uint64_t bytes) = 0;
    // Copies all of from over to from its start, cuts to to that length and
    // syncs it; false when any of that fails.
    virtual bool copy(File from, File to) = 0;

    // The path of file as the user is shown it.
    [[nodiscard]] virtual std::string shownPath(File file) const = 0;
    // A new unique part for a hidden name.
    virtual std::string uniquePart() = 0;
    // Tells the user message on standard error.
    virtual void tell(const std::string& message) = 0;
};

}  // namespace platform
