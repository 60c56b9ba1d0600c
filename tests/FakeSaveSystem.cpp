/*
 * Imitates the disk with shared nodes: a listing maps a name to a node, and an open file holds the
 * same node, so text written through the file shows under its name at once. A primitive typically
 * checks its file number, then asks whether this call is planned to fail, then changes nodes or
 * listings and records a picture. A step taken out of order is written down as a misuse and,
 * unless the file number itself is bad, the call still goes on, so one run can gather several.
 * Tests set the answers and failures before the save runs and read pictures, faults and messages
 * after it.
 */
#include "FakeSaveSystem.h"

#include <algorithm>

namespace fakesave {

namespace {

std::string shownFolder(Folder folder)
{
    switch (folder) {
    case Folder::ofTheFile:
        return "dir/";
    case Folder::temporary:
        return "/tmp/";
    case Folder::home:
        return "/home/user/";
    case Folder::current:
        break;
    }
    return "";
}

}  // namespace

FakeSaveSystem::FakeSaveSystem(Found found, const std::string& oldText) : found(found)
{
    // Slot 0 stands for the file itself, so temporary files get numbers from 1 up.
    files.resize(1);
    // In the other cases there is no node yet, and calls on the file itself are turned down until
    // createTheFile makes one.
    if (found == Found::replaceable || found == Found::writtenInPlace || found == Found::stream) {
        original = std::make_shared<Node>(Node{oldText, "the file's own", "the file's flags", true});
        folders[Folder::ofTheFile][std::string(fileName)] = original;
    }
}

// Several calls of one step can be planned; planning the same call twice keeps the later answer.
void FakeSaveSystem::failAt(Step step, int nth, Made made) { failures[step][nth] = made; }

void FakeSaveSystem::plant(Folder folder, const std::string& name, const std::string& text)
{
    // A planted name makes a later makeTemporary or giveName for that name answer taken.
    folders[folder][name] = std::make_shared<Node>(Node{text, "someone's", "", true});
}

Picture FakeSaveSystem::picture() const
{
    Picture shown;
    // Texts are copied, so later writes don't change pictures already taken. An unnamed file is in
    // no listing and is missing here, as a kill would lose it. A folder whose listing is empty
    // leaves no entry, so it compares equal to one never used.
    for (const auto& [folder, listing] : folders)
        for (const auto& [name, node] : listing)
            shown[folder][name] = node->text;
    return shown;
}

bool FakeSaveSystem::anyOpen() const
{
    // The first slot is skipped: it is the file itself, whose open flag is never set.
    return std::any_of(files.begin() + 1, files.end(), [](const Opened& file) { return file.open; });
}

std::shared_ptr<Node> FakeSaveSystem::fileNow() const
{
    const auto folder = folders.find(Folder::ofTheFile);
    if (folder == folders.end())
        return nullptr;
    const auto named = folder->second.find(std::string(fileName));
    return named == folder->second.end() ? nullptr : named->second;
}

bool FakeSaveSystem::failing(Step step)
{
    // Counts every call, failing or not, so a primitive must ask exactly once. The count then
    // still names the current call, which is how callers look up the planned answer: with
    // failAt(Step::giveName, 2, Made::taken), the first call passes and the second finds taken
    // under 2. Calls turned down by valid are not counted.
    const int call = ++calls[step];
    const auto planned = failures.find(step);
    return planned != failures.end() && planned->second.contains(call);
}

bool FakeSaveSystem::valid(File file, bool temporary)
{
    // The range is tested before the slot is read. The file itself needs only a node, while a
    // temporary file must also still be open; with temporary set, the file itself is turned down.
    if (file < 0 || file >= static_cast<File>(files.size()) || (temporary && file == theFile) ||
        (file != theFile && !files[file].open) || !files[file].node) {
        misuse("a call on file " + std::to_string(file) + ", which is not open");
        return false;
    }
    return true;
}

Found FakeSaveSystem::open(std::string_view name)
{
    if (opened)
        misuse("the file opened twice");
    if (name != fileName)
        misuse("opened " + std::string(name));
    opened = true;
    files[theFile].node = original;
    return found;
}

void FakeSaveSystem::touchName(Folder folder, const std::string& name)
{
    if (folder == Folder::ofTheFile && keepsEveryName)
        misuse(name + " made, renamed or removed in a folder that keeps every name");
}

bool FakeSaveSystem::createTheFile()
{
    // Making the file directly is in order only behind a dangling link, or where nothing is there
    // and the folder lets no name go.
    if (found != Found::danglingLink && !(found == Found::nothing && keepsEveryName))
        misuse("the file made where a temporary file could have taken the name");
    if (failing(Step::createTheFile))
        return false;
    Listing& listing = folders[Folder::ofTheFile];
    if (listing.contains(std::string(fileName)))
        return false;
    original = std::make_shared<Node>(Node{"", "a new file's", "", true});
    files[theFile].node = original;
    listing[std::string(fileName)] = original;
    takePicture();
    return true;
}

Made FakeSaveSystem::makeTemporary(Folder folder, Purpose purpose, const std::string& name, File& made)
{
    if (failing(Step::makeTemporary))
        return failures[Step::makeTemporary][calls[Step::makeTemporary]];
    if (const auto answer = folderAnswers.find(folder); answer != folderAnswers.end())
        return answer->second;
    // Without unnamed files an empty name cannot be served; with them, the name passed in is
    // ignored.
    if (!unnamedFiles && name.empty())
        return Made::unsupported;
    Listing& listing = folders[folder];
    if (!unnamedFiles && listing.contains(name))
        return Made::taken;
    // The node starts as synced because it is empty; the first write takes that away.
    Opened file{
        std::make_shared<Node>(Node{"", "the user's alone", "", true}), folder, "", Naming::temporary, purpose, true};
    if (!unnamedFiles) {
        touchName(folder, name);
        file.name = name;
        listing[name] = file.node;
    }
    made = static_cast<File>(files.size());
    files.push_back(file);
    takePicture();
    return unnamedFiles ? Made::unnamed : Made::named;
}

Made FakeSaveSystem::giveName(File file, const std::string& name, Naming naming)
{
    if (!valid(file, true))
        return Made::failed;
    if (failing(Step::giveName))
        return failures[Step::giveName][calls[Step::giveName]];
    Opened& entry = files[file];
    if (naming == Naming::final && !entry.node->synced)
        misuse("a name for good given to " + name + " before it was synced");
    Listing& listing = folders[entry.folder];
    // Tested before the old name is erased, so a refused rename leaves the file under its old
    // name.
    if (listing.contains(name))
        return Made::taken;
    // An unnamed file that takes the file's own name for good adds one name and removes none, so
    // even a folder that keeps every name allows it.
    if (!(naming == Naming::final && entry.name.empty() && name == fileName))
        touchName(entry.folder, name);
    if (!entry.name.empty())
        listing.erase(entry.name);
    listing[name] = entry.node;
    entry.name = name;
    entry.naming = naming;
    takePicture();
    return Made::named;
}

void FakeSaveSystem::removeName(File file)
{
    if (!valid(file, true) || files[file].name.empty())
        return;
    Opened& entry = files[file];
    touchName(entry.folder, entry.name);
    folders[entry.folder].erase(entry.name);
    // The node stays reachable through the open file, which can still be written and read without
    // a name.
    entry.name.clear();
    takePicture();
}

void FakeSaveSystem::close(File file)
{
    if (!valid(file, true))
        return;
    // A name stays in its listing after the close; only later calls on this number are turned
    // down.
    files[file].open = false;
    takePicture();
}

bool FakeSaveSystem::write(File file, std::string_view block)
{
    if (!valid(file, false))
        return false;
    if (file == theFile && found != Found::stream)
        misuse("the file itself written to");
    Node& node = *files[file].node;
    // Cleared before the failure is decided, since a failed write also leaves unsynced text: of a
    // 5-byte block, 2 bytes are kept.
    node.synced = false;
    if (failing(Step::write)) {
        node.text += block.substr(0, block.size() / 2);
        takePicture();
        return false;
    }
    node.text += block;
    takePicture();
    return true;
}

bool FakeSaveSystem::sync(File file)
{
    if (!valid(file, false) || failing(Step::sync))
        return false;
    files[file].node->synced = true;
    return true;
}

bool FakeSaveSystem::carryFlagsOver(File file)
{
    if (!valid(file, true))
        return false;
    if (!files[file].node->text.empty())
        misuse("inode flags carried over after the text");
    if (failing(Step::carryFlagsOver))
        return false;
    files[file].node->flags = original ? original->flags : "";
    files[file].flagged = true;
    return true;
}

bool FakeSaveSystem::carryAccessOver(File file)
{
    if (!valid(file, true))
        return false;
    if (files[file].purpose != Purpose::replacement)
        misuse("access carried over to a copy that is the user's alone");
    if (failing(Step::carryAccessOver))
        return false;
    // With no earlier file the access is the same word createTheFile gives, so both ways of making
    // a new file compare equal.
    files[file].node->access = original ? original->access : "a new file's";
    files[file].carried = true;
    takePicture();
    return true;
}

Placed FakeSaveSystem::replace(File file)
{
    if (!valid(file, true))
        return Placed::failed;
    Opened& entry = files[file];
    if (entry.name.empty() || entry.naming != Naming::temporary)
        misuse("a file without a temporary name put in the file's place");
    // Flags are asked for only where there was a file to take them from.
    if (!entry.node->synced || !entry.carried || (original && !entry.flagged))
        misuse("a file put in the file's place before it was synced and given the file's access and flags");
    if (entry.folder != Folder::ofTheFile)
        misuse("a file from another folder put in the file's place");
    // Any planned answer other than refused counts as failed.
    if (failing(Step::replace))
        return failures[Step::replace][calls[Step::replace]] == Made::refused ? Placed::refused : Placed::failed;
    Listing& listing = folders[Folder::ofTheFile];
    touchName(Folder::ofTheFile, entry.name);
    // Both listing changes come before the picture, so no picture shows the file missing. The
    // earlier node lives on in original for comparison.
    listing.erase(entry.name);
    listing[std::string(fileName)] = entry.node;
    // With its name gone, a later removeName on this number does nothing and cannot take away the
    // new file; the number still has to be closed.
    entry.name.clear();
    takePicture();
    return Placed::done;
}

Lock FakeSaveSystem::lockForWritingOver()
{
    if (!files[theFile].node)
        misuse("a lock on a file that is not there");
    if (failing(Step::lock))
        return Lock::failed;
    // Only the answer taken counts as holding the lock; reserve and copy report a misuse
    // otherwise.
    locked = lockAnswer == Lock::taken;
    return lockAnswer;
}

bool FakeSaveSystem::size(File file, std::uint64_t& bytes)
{
    if (!valid(file, false) || failing(Step::size))
        return false;
    bytes = files[file].node->text.size();
    return true;
}

bool FakeSaveSystem::reserve(std::uint64_t bytes)
{
    if (!locked)
        misuse("space reserved without the lock");
    if (failing(Step::reserve))
        return false;
    reserved = bytes;
    return true;
}

bool FakeSaveSystem::copy(File from, File to)
{
    if (!valid(from, false) || !valid(to, false))
        return false;
    Node& source = *files[from].node;
    Node& target = *files[to].node;
    if (to == theFile) {
        if (!locked)
            misuse("the file written over without the lock");
        if (!source.synced)
            misuse("the file written over from a copy that is not synced");
        // Space the file already fills needs no reservation: 3 bytes over 4 pass with nothing
        // reserved, 10 bytes over 4 need 10 reserved.
        if (source.text.size() > reserved && source.text.size() > target.text.size())
            misuse("the file written over past the space reserved");
        // Closed copies are passed over; each one still open must have its telling name before the
        // old text is touched.
        for (std::size_t at = 1; at < files.size(); ++at)
            if (files[at].open && files[at].naming != Naming::telling)
                misuse("the file written over while a copy has no telling name");
    }
    const std::string text = source.text;
    const std::size_t torn = text.size() / 2;
    // The state halfway through: new "WXYZ" over old "abcdef" gives "WXcdef", and over old "a"
    // gives "WX". A failing copy leaves the target like this and unsynced.
    target.text = text.substr(0, torn) + (target.text.size() > torn ? target.text.substr(torn) : "");
    target.synced = false;
    takePicture();
    if (failing(Step::copy))
        return false;
    target.text = text;
    // A finished copy counts as synced, without a separate call of sync.
    target.synced = true;
    takePicture();
    return true;
}

std::string FakeSaveSystem::shownPath(File file) const
{
    if (file == theFile)
        return shownFolder(Folder::ofTheFile) + std::string(fileName);
    // The number is not checked here, so it must be one that was handed out. A file without a name
    // shows as its folder alone.
    return shownFolder(files[file].folder) + files[file].name;
}

// The parts run u1, u2 and so on for each object, so the names a save will try are known
// beforehand and can be planted.
std::string FakeSaveSystem::uniquePart() { return "u" + std::to_string(++uniques); }

}  // namespace fakesave
