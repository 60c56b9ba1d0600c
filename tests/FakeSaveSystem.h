// The primitives of a save (platform/SaveSystem.h) over folders held in
// memory, for the tests of the save policy: any primitive can be made to
// fail at any of its calls, and every call leaves a picture of what a kill at
// that moment would leave on the disk. The steps are checked as the real
// systems need them: a file takes a name for good, or the file's place, only
// once it is synced and given the file's access; the new text goes over the
// file only under the lock, into reserved space, with both texts complete
// under their telling names.
#pragma once

#include "platform/SaveSystem.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace fakesave {

using platform::Folder;
using platform::Found;
using platform::Lock;
using platform::Made;
using platform::Naming;
using platform::Placed;
using platform::Purpose;
using platform::SaveSystem;

// A file's contents and what the save did to it.
struct Node {
    std::string text;
    std::string access;  // who may open it, as a word the tests compare
    std::string flags;   // its inode flags, likewise
    bool synced = false;
};

// The names of one folder, and the file each leads to.
using Listing = std::map<std::string, std::shared_ptr<Node>>;

// What stays on the disk in each folder: names and texts.
using Picture = std::map<Folder, std::map<std::string, std::string>>;

// The primitives that can be made to fail.
enum class Step {
    makeTemporary,
    giveName,
    write,
    sync,
    carryFlagsOver,
    carryAccessOver,
    replace,
    lock,
    size,
    reserve,
    copy,
    createTheFile,
};

class FakeSaveSystem : public SaveSystem {
public:
    static constexpr std::string_view fileName = "notes.txt";

    // Where the name leads, and the file's text where there is one.
    FakeSaveSystem(Found found, const std::string& oldText);

    // The nth call of step (from 1) fails, answering made where the step
    // answers a Made or a Placed (refused or failed).
    void failAt(Step step, int nth, Made made = Made::failed);
    // Every temporary file made in folder is answered with made.
    void answerIn(Folder folder, Made made) { folderAnswers[folder] = made; }
    // Whether temporary files are made unnamed where they can be.
    void makeUnnamedFiles(bool unnamed) { unnamedFiles = unnamed; }
    // Whether the file's folder takes new names but lets none go.
    void keepEveryName(bool keeps) { keepsEveryName = keeps; }
    // The answer of the lock.
    void answerLock(Lock lock) { lockAnswer = lock; }
    // A file that is there before the save.
    void plant(Folder folder, const std::string& name, const std::string& text);

    // What is on the disk now.
    [[nodiscard]] Picture picture() const;
    // What a kill would have left after each call, and in the middle of each
    // copy over the file.
    [[nodiscard]] const std::vector<Picture>& pictures() const { return kills; }
    [[nodiscard]] const std::string& told() const { return messages; }
    // The steps taken out of the order the systems need, in words.
    [[nodiscard]] const std::vector<std::string>& faults() const { return misuses; }
    // Whether a file of this object is still open.
    [[nodiscard]] bool anyOpen() const;
    // The file now under the file's name, and the one there before.
    [[nodiscard]] std::shared_ptr<Node> fileNow() const;
    [[nodiscard]] const std::shared_ptr<Node>& fileBefore() const { return original; }

    Found open(std::string_view name) override;
    [[nodiscard]] std::string baseName() const override { return std::string(fileName); }
    [[nodiscard]] bool folderKeepsEveryName() const override { return keepsEveryName; }
    bool createTheFile() override;
    Made makeTemporary(Folder folder, Purpose purpose, const std::string& name, File& made) override;
    Made giveName(File file, const std::string& name, Naming naming) override;
    void removeName(File file) override;
    void close(File file) override;
    bool write(File file, std::string_view block) override;
    bool sync(File file) override;
    bool carryFlagsOver(File file) override;
    bool carryAccessOver(File file) override;
    Placed replace(File file) override;
    Lock lockForWritingOver() override;
    bool size(File file, std::uint64_t& bytes) override;
    bool reserve(std::uint64_t bytes) override;
    bool copy(File from, File to) override;
    [[nodiscard]] std::string shownPath(File file) const override;
    std::string uniquePart() override;
    void tell(const std::string& message) override { messages += message; }

private:
    struct Opened {
        std::shared_ptr<Node> node;
        Folder folder = Folder::ofTheFile;
        std::string name;  // empty for an unnamed file
        Naming naming = Naming::temporary;
        Purpose purpose = Purpose::replacement;
        bool open = false;
        bool carried = false;
        bool flagged = false;
    };

    // Whether this call of step is one to fail.
    bool failing(Step step);
    bool valid(File file, bool temporary);
    void misuse(const std::string& what) { misuses.push_back(what); }
    void takePicture() { kills.push_back(picture()); }
    // A name made, changed or removed in folder, which may not be one that
    // keeps every name.
    void touchName(Folder folder, const std::string& name);

    Found found;
    std::shared_ptr<Node> original;
    std::map<Folder, Listing> folders;
    std::vector<Opened> files;
    std::map<Step, int> calls;
    std::map<Step, std::map<int, Made>> failures;
    std::map<Folder, Made> folderAnswers;
    bool unnamedFiles = false;
    bool keepsEveryName = false;
    Lock lockAnswer = Lock::taken;
    bool locked = false;
    bool opened = false;
    std::uint64_t reserved = 0;
    int uniques = 0;
    std::string messages;
    std::vector<std::string> misuses;
    std::vector<Picture> kills;
};

}  // namespace fakesave
