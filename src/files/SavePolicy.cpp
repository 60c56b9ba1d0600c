// A save, read top to bottom: the choice of the way by what the name leads
// to (saveTo), a new file (makeNewFile), a file replaced by a new one
// (replaceWhole), a file written over in place from complete copies of both
// texts (writeInPlace, then writeOver), and the rescue copy (rescueIn).
//
// Whatever fails, the file holds its old text or the new text, complete:
// a new file takes the name only once it is complete and synced; a file
// written over is first given the room for its new text, and both texts are
// complete on the disk, under names that say which is which, for as long as
// the new text goes over it.

#include "files/SavePolicy.h"

#include <algorithm>
#include <new>
#include <string>
#include <utility>

namespace files {

using platform::FileResult;
using platform::Folder;
using platform::Found;
using platform::Lock;
using platform::Made;
using platform::Naming;
using platform::Placed;
using platform::Purpose;
using platform::SaveSystem;
using platform::TextSource;

std::string hiddenName(std::string_view base, std::string_view unique, std::string_view suffix)
{
    std::string name = ".";
    name += base;
    name += '.';
    name += unique;
    name += suffix;
    return name;
}

bool isTemporaryName(std::string_view name, std::string_view base, std::size_t uniqueLength,
                     std::string_view uniqueLetters)
{
    if (name.size() != 2 + base.size() + uniqueLength + temporarySuffix.size() || name[0] != '.' ||
        name.substr(1, base.size()) != base || name[1 + base.size()] != '.' || !name.ends_with(temporarySuffix))
        return false;
    return name.substr(2 + base.size(), uniqueLength).find_first_not_of(uniqueLetters) == std::string_view::npos;
}

std::string rescueName(std::string_view base, int number)
{
    return number == 0 ? std::string(base) : std::string(base) + "." + std::to_string(number);
}

namespace {

constexpr SaveSystem::File theFile = SaveSystem::theFile;

// The text of source, whole, through file; running out of memory is a
// failure to write like any other.
bool writeText(SaveSystem& system, SaveSystem::File file, const TextSource& source)
{
    try {
        return source([&system, file](std::string_view block) { return system.write(file, block); });
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// One temporary file of a save: the new text, the copy of the old text, the
// rescue copy. Removed when the object goes, unless it took the place of the
// file or was kept for the user.
class Temporary {
public:
    Temporary(SaveSystem& system, std::string base) : system(system), base(std::move(base)) {}
    Temporary(const Temporary&) = delete;
    Temporary& operator=(const Temporary&) = delete;
    ~Temporary()
    {
        if (file == SaveSystem::noFile)
            return;
        if (!kept)
            system.removeName(file);
        system.close(file);
    }

    // Makes the file in folder, unnamed where the system can, else under
    // the first free temporary name (or, unless named, not at all).
    Made make(Folder folder, Purpose purpose, bool named = true)
    {
        for (int attempt = 0; attempt < nameAttempts; ++attempt) {
            std::string candidate = named ? hiddenName(base, nextUnique(), temporarySuffix) : std::string();
            const Made made = system.makeTemporary(folder, purpose, candidate, file);
            if (made == Made::named)
                name = std::move(candidate);
            if (made != Made::taken)
                return made;
        }
        return Made::failed;
    }

    // Beside the file, else in the temporary directory, else in the home
    // directory: in the first of them where it can be made and fill() then
    // writes it whole (a place without the space, over a quota or failing
    // to write is left as it was, and the next is tried). Not beside a file
    // whose folder keeps every name, where it could not be removed again.
    template <typename Fill>
    bool makeNear(Purpose purpose, Fill fill)
    {
        constexpr Folder near[] = {Folder::ofTheFile, Folder::temporary, Folder::home};
        return std::ranges::any_of(near, [this, purpose, &fill](Folder folder) {
            if (folder == Folder::ofTheFile && system.folderKeepsEveryName())
                return false;
            if (const Made made = make(folder, purpose); made != Made::unnamed && made != Made::named)
                return false;
            if (fill())
                return true;
            discard();
            return false;
        });
    }

    // Removed now, with its name.
    void discard()
    {
        if (file == SaveSystem::noFile)
            return;
        system.removeName(file);
        system.close(file);
        file = SaveSystem::noFile;
        name.clear();
    }

    bool write(const TextSource& source) { return writeText(system, file, source); }

    // Gives the file the hidden name that says what it holds (newTextSuffix
    // or oldTextSuffix), of its unique part where it has a name already.
    bool giveTellingName(std::string_view suffix)
    {
        if (!name.empty())
            return rename(hiddenName(base, unique, suffix), Naming::telling) == Made::named;
        return claimName([this, suffix] { return hiddenName(base, nextUnique(), suffix); }, Naming::telling) ==
               Made::named;
    }

    // Takes the place of the file, under a temporary name first.
    Placed replaceTheFile()
    {
        if (name.empty()) {
            const Made named =
                claimName([this] { return hiddenName(base, nextUnique(), temporarySuffix); }, Naming::temporary);
            if (named != Made::named)
                return named == Made::refused ? Placed::refused : Placed::failed;
        }
        const Placed placed = system.replace(file);
        if (placed == Placed::done)
            kept = true;  // its name is the file's now
        return placed;
    }

    // Takes the name of the file itself, which must be new: an unnamed
    // file takes it without a name of its own.
    bool takeTheNewName()
    {
        if (rename(base, Naming::final) != Made::named)
            return false;
        kept = true;
        return true;
    }

    // The first free one of the names nameFor gives, for good. Empty when
    // none could be given.
    template <typename NameFor>
    std::string giveFreeName(NameFor nameFor)
    {
        int number = 0;
        const Made made = claimName([&nameFor, &number] { return nameFor(number++); }, Naming::final);
        if (made != Made::named)
            return {};
        kept = true;
        return name;
    }

    void removeName()
    {
        system.removeName(file);
        name.clear();
    }

    // Left on the disk under its name, for the user.
    void keep() { kept = true; }

    [[nodiscard]] SaveSystem::File id() const { return file; }
    [[nodiscard]] std::string shownPath() const { return system.shownPath(file); }

private:
    std::string nextUnique()
    {
        unique = system.uniquePart();
        return unique;
    }

    Made rename(std::string to, Naming naming)
    {
        const Made made = system.giveName(file, to, naming);
        if (made == Made::named)
            name = std::move(to);
        return made;
    }

    template <typename NameFor>
    Made claimName(NameFor nameFor, Naming naming)
    {
        for (int attempt = 0; attempt < nameAttempts; ++attempt) {
            const Made made = rename(nameFor(), naming);
            if (made != Made::taken)
                return made;
        }
        return Made::failed;
    }

    SaveSystem& system;
    std::string base;
    SaveSystem::File file = SaveSystem::noFile;
    std::string name;  // empty while it has none
    std::string unique;
    bool kept = false;
};

// The complete new text of source in a temporary file near the file,
// synced; false when it could not be written.
bool writeCompleteCopy(SaveSystem& system, Temporary& copy, const TextSource& source)
{
    return copy.makeNear(Purpose::keptCopy, [&] { return copy.write(source) && system.sync(copy.id()); });
}

// Copies the complete new text in newText over the file, the file itself
// kept (its names, owner, mode, links, access list and attributes), under a
// lock. First the space for the new text is reserved and a complete, synced
// copy of the old text is made near the file, readable by the user alone;
// from the moment the copy over the file begins until it is complete, both
// texts are on the disk under names that say which is which. Should the copy
// fail, the old text is put back; should even that fail, both copies stay and
// standard error names them.
FileResult writeOver(SaveSystem& system, Temporary& newText)
{
    switch (system.lockForWritingOver()) {
    case Lock::taken:
        break;
    case Lock::heldByAnother:
        system.tell("interpreter-interface: " + system.shownPath(theFile) + " stays locked by another program\n");
        return FileResult::cannotWrite;
    case Lock::failed:
        return FileResult::cannotWrite;
    }
    std::uint64_t newSize = 0;
    Temporary oldText(system, system.baseName());
    if (!system.size(newText.id(), newSize) ||
        !oldText.makeNear(Purpose::keptCopy, [&] { return system.copy(theFile, oldText.id()); }) ||
        !system.reserve(newSize) || !newText.giveTellingName(newTextSuffix) || !oldText.giveTellingName(oldTextSuffix))
        return FileResult::cannotWrite;
    if (system.copy(newText.id(), theFile)) {
        // Both names go before either file is closed, so that no copy
        // stays beside the file while the other's blocks are given back.
        newText.removeName();
        oldText.removeName();
        return FileResult::done;
    }
    if (system.copy(oldText.id(), theFile))
        return FileResult::cannotWrite;
    system.tell("interpreter-interface: " + system.shownPath(theFile) +
                " could not be written over; its old text is kept in " + oldText.shownPath() + " and its new text in " +
                newText.shownPath() + "\n");
    oldText.keep();
    newText.keep();
    return FileResult::cannotWrite;
}

// A file that cannot be replaced as a whole: the complete new text first,
// then the copy over it.
FileResult writeInPlace(SaveSystem& system, const TextSource& source)
{
    Temporary newText(system, system.baseName());
    if (!writeCompleteCopy(system, newText, source))
        return FileResult::cannotWrite;
    return writeOver(system, newText);
}

// A link to no file, or a new file where no temporary file can go beside
// it: the file is made once the new text is complete elsewhere, and the
// text copied into it as into a file written over.
FileResult createAndWriteOver(SaveSystem& system, const TextSource& source)
{
    Temporary newText(system, system.baseName());
    if (!writeCompleteCopy(system, newText, source))
        return FileResult::cannotWrite;
    if (!system.createTheFile())
        return FileResult::cannotOpen;
    return writeOver(system, newText);
}

// The new file complete with the access of a new file, synced, and then
// given the name by named().
template <typename Named>
FileResult completeNewFile(SaveSystem& system, Temporary& temp, const TextSource& source, Named named)
{
    if (!temp.write(source) || !system.carryAccessOver(temp.id()) || !system.sync(temp.id()) || !named())
        return FileResult::cannotWrite;
    return FileResult::done;
}

// A new file: a temporary file beside it that takes the name once it is
// complete. In a folder that keeps every name, only an unnamed one, which
// takes the name without a rename; where the system makes no unnamed file,
// the complete new text goes elsewhere first.
FileResult makeNewFile(SaveSystem& system, const TextSource& source)
{
    Temporary temp(system, system.baseName());
    if (!system.folderKeepsEveryName()) {
        if (const Made made = temp.make(Folder::ofTheFile, Purpose::replacement);
            made != Made::unnamed && made != Made::named)
            return FileResult::cannotOpen;
        return completeNewFile(system, temp, source, [&temp] { return temp.replaceTheFile() == Placed::done; });
    }
    switch (temp.make(Folder::ofTheFile, Purpose::replacement, false)) {
    case Made::unnamed:
        return completeNewFile(system, temp, source, [&temp] { return temp.takeTheNewName(); });
    case Made::unsupported:
        return createAndWriteOver(system, source);
    default:
        return FileResult::cannotOpen;
    }
}

// A file that a new file may replace: a new file with the same access
// replaces it, unless the folder takes no new file, the new file cannot have
// that access, or it cannot take the name; the file is then written over.
FileResult replaceWhole(SaveSystem& system, const TextSource& source)
{
    if (system.folderKeepsEveryName())
        return writeInPlace(system, source);
    Temporary temp(system, system.baseName());
    switch (temp.make(Folder::ofTheFile, Purpose::replacement)) {
    case Made::unnamed:
    case Made::named:
        break;
    case Made::refused:
        return writeInPlace(system, source);
    default:
        return FileResult::cannotWrite;
    }
    // The flags before the text: some (C, c) hold only for what is written
    // after them.
    if (!system.carryFlagsOver(temp.id())) {
        temp.discard();
        return writeInPlace(system, source);
    }
    if (!temp.write(source))
        return FileResult::cannotWrite;
    if (!system.carryAccessOver(temp.id()))
        return system.sync(temp.id()) ? writeOver(system, temp) : FileResult::cannotWrite;
    if (!system.sync(temp.id()))
        return FileResult::cannotWrite;
    switch (temp.replaceTheFile()) {
    case Placed::done:
        return FileResult::done;
    case Placed::refused:
        return writeOver(system, temp);
    case Placed::failed:
        break;
    }
    return FileResult::cannotWrite;
}

FileResult saveTo(SaveSystem& system, std::string_view fileName, const TextSource& source)
{
    switch (system.open(fileName)) {
    case Found::nothing:
        return makeNewFile(system, source);
    case Found::danglingLink:
        return createAndWriteOver(system, source);
    case Found::stream:
        return writeText(system, theFile, source) && system.sync(theFile) ? FileResult::done : FileResult::cannotWrite;
    case Found::replaceable:
        return replaceWhole(system, source);
    case Found::writtenInPlace:
        return writeInPlace(system, source);
    case Found::refused:
        break;
    }
    return FileResult::cannotOpen;
}

// The rescue copy in folder, written complete and synced first (unnamed,
// or under a hidden temporary name), and only then given the first free
// one of its names, which never replaces a file that is there, a link
// included. The path shown, else empty.
std::string rescueIn(SaveSystem& system, Folder folder, std::string_view baseName, const TextSource& source)
{
    Temporary copy(system, std::string(baseName));
    if (const Made made = copy.make(folder, Purpose::rescue); made != Made::unnamed && made != Made::named)
        return {};
    if (!copy.write(source) || !system.sync(copy.id()))
        return {};
    if (copy.giveFreeName([baseName](int number) { return rescueName(baseName, number); }).empty())
        return {};
    return copy.shownPath();
}

}  // namespace

FileResult saveFile(SaveSystem& system, std::string_view fileName, const TextSource& source)
{
    try {
        return saveTo(system, fileName, source);
    } catch (const std::bad_alloc&) {
        return FileResult::cannotWrite;
    }
}

std::string keepRescueCopy(SaveSystem& system, std::string_view baseName, const TextSource& source)
{
    try {
        for (const Folder folder : {Folder::current, Folder::home})
            if (std::string path = rescueIn(system, folder, baseName, source); !path.empty())
                return path;
    } catch (const std::bad_alloc&) {
    }
    return {};
}

}  // namespace files
