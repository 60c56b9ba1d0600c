// The save policy (files/SavePolicy.h) over primitives held in memory
// (FakeSaveSystem.h): every way a save goes, with each primitive failing at
// each point where it can, and what then stays: the file's text, the copies,
// the message and the answer. Each case also runs with unnamed temporary
// files (as where the system makes them) and without, and every moment of
// every save is checked as a kill would leave it.

#include "files/SavePolicy.h"
#include "FakeSaveSystem.h"

#include <gtest/gtest.h>

#include <new>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using fakesave::FakeSaveSystem;
using fakesave::Picture;
using fakesave::Step;
using platform::FileResult;
using platform::Folder;
using platform::Found;
using platform::Lock;
using platform::Made;

const std::string oldText = "old 1\nold 2\n";
const std::string newText = "new line 1\nnew line 2\nnew line 3\n";

// The new text in two blocks, as the program's lines go out.
bool newTextSource(const platform::BlockWriter& write)
{
    return write("new line 1\nnew line 2\n") && write("new line 3\n");
}

struct Fault {
    Step step;
    int nth;
    Made made = Made::failed;
};

// What the file holds after the save.
// torn: neither text whole (the copy over the file failed, and putting the
// old text back failed too).
enum class Holds { oldText, newText, torn, nothing };

// Which file is under the file's name after the save.
enum class Under { theSameFile, aNewFile, noFile };

// Where temporary files are made unnamed: both, or only one of the two.
enum class Modes { both, unnamedOnly, namedOnly };

// What a save answers, and what is then under the file's name.
struct Expected {
    FileResult result;
    Holds holds;
    Under under;
};

constexpr Expected newFileMade{FileResult::done, Holds::newText, Under::aNewFile};
constexpr Expected replacedByANewFile{FileResult::done, Holds::newText, Under::aNewFile};
constexpr Expected writtenOver{FileResult::done, Holds::newText, Under::theSameFile};
constexpr Expected madeAndWrittenOver{FileResult::done, Holds::newText, Under::noFile};
constexpr Expected oldTextKept{FileResult::cannotWrite, Holds::oldText, Under::theSameFile};
constexpr Expected tornWithBothCopies{FileResult::cannotWrite, Holds::torn, Under::theSameFile};
constexpr Expected notMade{FileResult::cannotWrite, Holds::nothing, Under::noFile};
constexpr Expected notOpened{FileResult::cannotOpen, Holds::nothing, Under::noFile};

struct SaveCase {
    const char* name;
    Found found;
    std::vector<Fault> faults = {};
    Expected expected = {};
    Modes modes = Modes::both;
    // The names that stay in each folder but the file's own (copies left for
    // the user), with the text each holds.
    Picture left = {};
    std::string told = {};
    std::vector<Folder> refusing = {};  // folders that take no new file
    Lock lock = Lock::taken;
    bool keepsEveryName = false;  // the folder of the file lets no name go
};

void PrintTo(const SaveCase& save, std::ostream* stream) { *stream << save.name; }

std::string textOf(Holds holds)
{
    switch (holds) {
    case Holds::oldText:
        return oldText;
    case Holds::newText:
        return newText;
    case Holds::torn:
    case Holds::nothing:
        break;
    }
    return "";
}

bool isTemporaryOfTheFile(const std::string& name) { return name.starts_with(".notes.txt.") && name.ends_with(".tmp"); }

// What a kill at any moment of a save may leave: the file with its old text
// or the new text, complete, or else both texts complete beside it under the
// names that say which is which; a telling name only on a complete text; no
// other file but temporary ones, which a later save removes.
void expectEveryMomentKeepsATextWhole(const FakeSaveSystem& system, const std::string& before)
{
    for (std::size_t moment = 0; moment < system.pictures().size(); ++moment) {
        SCOPED_TRACE("moment " + std::to_string(moment));
        const Picture& picture = system.pictures()[moment];
        bool oldCopy = false;
        bool newCopy = false;
        std::optional<std::string> file;
        for (const auto& [folder, names] : picture) {
            for (const auto& [name, text] : names) {
                if (folder == Folder::ofTheFile && name == FakeSaveSystem::fileName) {
                    file = text;
                } else if (name.ends_with(".old-text")) {
                    EXPECT_EQ(text, before) << name << " is no complete copy of the old text";
                    oldCopy = oldCopy || text == before;
                } else if (name.ends_with(".new-text")) {
                    EXPECT_EQ(text, newText) << name << " is no complete copy of the new text";
                    newCopy = newCopy || text == newText;
                } else {
                    EXPECT_TRUE(isTemporaryOfTheFile(name) || name.starts_with("planted")) << name << " was left";
                }
            }
        }
        if (file.has_value() && *file != before && *file != newText) {
            EXPECT_TRUE(oldCopy && newCopy) << "the file is torn and not both texts are beside it";
        }
        if (!before.empty()) {
            EXPECT_TRUE(file.has_value()) << "the file is gone";
        }
    }
}

Picture withoutTheFile(Picture picture)
{
    picture[Folder::ofTheFile].erase(std::string(FakeSaveSystem::fileName));
    for (auto at = picture.begin(); at != picture.end();)
        at = at->second.empty() ? picture.erase(at) : std::next(at);
    return picture;
}

class SavePolicy : public ::testing::TestWithParam<std::tuple<SaveCase, bool>> {};

TEST_P(SavePolicy, KeepsTheFileWhole)
{
    const auto& [save, unnamed] = GetParam();
    const bool fileThere =
        save.found == Found::replaceable || save.found == Found::writtenInPlace || save.found == Found::stream;
    FakeSaveSystem system(save.found, oldText);
    system.makeUnnamedFiles(unnamed);
    system.answerLock(save.lock);
    system.keepEveryName(save.keepsEveryName);
    for (const Fault& fault : save.faults)
        system.failAt(fault.step, fault.nth, fault.made);
    for (const Folder folder : save.refusing)
        system.answerIn(folder, Made::refused);

    EXPECT_EQ(files::saveFile(system, FakeSaveSystem::fileName, newTextSource), save.expected.result);

    EXPECT_EQ(system.faults(), std::vector<std::string>{});
    EXPECT_FALSE(system.anyOpen()) << "a temporary file was left open";
    const std::shared_ptr<fakesave::Node> now = system.fileNow();
    if (save.found == Found::stream) {
        ASSERT_NE(now, nullptr);
        // A write that fails part way took half of the second block.
        EXPECT_EQ(now->text,
                  oldText + (save.expected.holds == Holds::newText ? newText : "new line 1\nnew line 2\nnew l"));
    } else if (save.expected.holds == Holds::nothing) {
        EXPECT_EQ(now, nullptr) << "a file was made";
    } else if (save.expected.holds == Holds::torn) {
        ASSERT_NE(now, nullptr);
        EXPECT_NE(now->text, oldText);
        EXPECT_NE(now->text, newText);
    } else {
        ASSERT_NE(now, nullptr);
        EXPECT_EQ(now->text, textOf(save.expected.holds));
    }
    switch (save.expected.under) {
    case Under::theSameFile:
        EXPECT_EQ(now, system.fileBefore()) << "the file was not kept";
        break;
    case Under::aNewFile:
        ASSERT_NE(now, nullptr);
        EXPECT_NE(now, system.fileBefore()) << "the file was written over in place";
        EXPECT_EQ(now->access, fileThere ? "the file's own" : "a new file's");
        EXPECT_EQ(now->flags, fileThere ? "the file's flags" : "");
        break;
    case Under::noFile:
        break;
    }
    EXPECT_EQ(withoutTheFile(system.picture()), save.left);
    EXPECT_EQ(system.told(), save.told);
    if (save.found != Found::stream)
        expectEveryMomentKeepsATextWhole(system, fileThere ? oldText : "");
}

// The calls of each step in a save over a file written in place, in order:
// makeTemporary 1 the new text's copy beside the file (2 and 3 the next
// folders when it fails), then the old text's; giveName 1 the new text's
// telling name, 2 the old text's; copy 1 the old text to its copy, 2 the new
// text over the file, 3 the old text back.
const SaveCase saveCases[] = {
    // A new file.
    {"NewFile", Found::nothing, {}, newFileMade},
    {"NewFileNoTemporary", Found::nothing, {{Step::makeTemporary, 1}}, notOpened},
    {.name = "NewFileFolderRefuses", .found = Found::nothing, .expected = notOpened, .refusing = {Folder::ofTheFile}},
    {"NewFileWriteFails", Found::nothing, {{Step::write, 2}}, notMade},
    {"NewFileModeFails", Found::nothing, {{Step::carryAccessOver, 1}}, notMade},
    {"NewFileSyncFails", Found::nothing, {{Step::sync, 1}}, notMade},
    {"NewFileRenameFails", Found::nothing, {{Step::replace, 1}}, notMade},
    {"NewFileRenameRefused", Found::nothing, {{Step::replace, 1, Made::refused}}, notMade},
    {"NewFileNoTemporaryName", Found::nothing, {{Step::giveName, 1}}, notMade, Modes::unnamedOnly},

    // A file replaced by a new one.
    {"Replaced", Found::replaceable, {}, replacedByANewFile},
    {"ReplacedTemporaryFails", Found::replaceable, {{Step::makeTemporary, 1}}, oldTextKept},
    {"ReplacedWriteFailsPartWay", Found::replaceable, {{Step::write, 2}}, oldTextKept},
    {"ReplacedSyncFails", Found::replaceable, {{Step::sync, 1}}, oldTextKept},
    {"ReplacedRenameFails", Found::replaceable, {{Step::replace, 1}}, oldTextKept},
    {"ReplacedNoTemporaryName", Found::replaceable, {{Step::giveName, 1}}, oldTextKept, Modes::unnamedOnly},
    // The folder takes no new file, the file's access cannot be given to a
    // new one, or the new one cannot take the name: written over instead.
    {.name = "FolderTakesNoNewFile",
     .found = Found::replaceable,
     .expected = writtenOver,
     .refusing = {Folder::ofTheFile}},
    {.name = "FolderTakesNoNewFileNorAnyOther",
     .found = Found::replaceable,
     .expected = oldTextKept,
     .refusing = {Folder::ofTheFile, Folder::temporary, Folder::home}},
    {"AccessCannotBeCarriedOver", Found::replaceable, {{Step::carryAccessOver, 1}}, writtenOver},
    {"FlagsCannotBeCarriedOver", Found::replaceable, {{Step::carryFlagsOver, 1}}, writtenOver},
    {"AccessNotCarriedOverNorSynced", Found::replaceable, {{Step::carryAccessOver, 1}, {Step::sync, 1}}, oldTextKept},
    {"RenameRefused", Found::replaceable, {{Step::replace, 1, Made::refused}}, writtenOver},
    {"TemporaryNameRefused", Found::replaceable, {{Step::giveName, 1, Made::refused}}, writtenOver, Modes::unnamedOnly},
    {"RenameRefusedCopyOverFails",
     Found::replaceable,
     {{Step::replace, 1, Made::refused}, {Step::copy, 2}},
     oldTextKept},

    // A file written over in place.
    {"InPlace", Found::writtenInPlace, {}, writtenOver},
    {"InPlaceNewTextInTheTemporaryDirectory", Found::writtenInPlace, {{Step::makeTemporary, 1}}, writtenOver},
    {"InPlaceNoCopyAnywhere",
     Found::writtenInPlace,
     {{Step::makeTemporary, 1}, {Step::makeTemporary, 2}, {Step::makeTemporary, 3}},
     oldTextKept},
    // A copy that cannot be written whole in one place goes to the next.
    {"InPlaceNewTextWriteFailsBeside", Found::writtenInPlace, {{Step::write, 1}}, writtenOver},
    {"InPlaceNewTextWriteFailsEverywhere",
     Found::writtenInPlace,
     {{Step::write, 1}, {Step::write, 2}, {Step::write, 3}},
     oldTextKept},
    {"InPlaceNewTextSyncFailsBeside", Found::writtenInPlace, {{Step::sync, 1}}, writtenOver},
    {"InPlaceNewTextSyncFailsEverywhere",
     Found::writtenInPlace,
     {{Step::sync, 1}, {Step::sync, 2}, {Step::sync, 3}},
     oldTextKept},
    {.name = "InPlaceLockedByAnother",
     .found = Found::writtenInPlace,
     .expected = oldTextKept,
     .told = "interpreter-interface: dir/notes.txt stays locked by another program\n",
     .lock = Lock::heldByAnother},
    {.name = "InPlaceLockFails", .found = Found::writtenInPlace, .expected = oldTextKept, .lock = Lock::failed},
    {"InPlaceSizeUnknown", Found::writtenInPlace, {{Step::size, 1}}, oldTextKept},
    {"InPlaceOldTextCopyNowhere",
     Found::writtenInPlace,
     {{Step::makeTemporary, 2}, {Step::makeTemporary, 3}, {Step::makeTemporary, 4}},
     oldTextKept},
    {"InPlaceOldTextCopyInHome",
     Found::writtenInPlace,
     {{Step::makeTemporary, 2}, {Step::makeTemporary, 3}},
     writtenOver},
    {"InPlaceOldTextCopyFailsBeside", Found::writtenInPlace, {{Step::copy, 1}}, writtenOver},
    {"InPlaceOldTextCopyFailsEverywhere",
     Found::writtenInPlace,
     {{Step::copy, 1}, {Step::copy, 2}, {Step::copy, 3}},
     oldTextKept},
    {"InPlaceNoSpace", Found::writtenInPlace, {{Step::reserve, 1}}, oldTextKept},
    {"InPlaceNewTextNotNamed", Found::writtenInPlace, {{Step::giveName, 1}}, oldTextKept},
    {"InPlaceOldTextNotNamed", Found::writtenInPlace, {{Step::giveName, 2}}, oldTextKept},
    {"InPlaceCopyOverFailsPutBack", Found::writtenInPlace, {{Step::copy, 2}}, oldTextKept},
    // Putting the old text back fails too: both copies stay, named.
    {.name = "InPlacePuttingBackFails",
     .found = Found::writtenInPlace,
     .faults = {{Step::copy, 2}, {Step::copy, 3}},
     .expected = tornWithBothCopies,
     .modes = Modes::namedOnly,
     .left = {{Folder::ofTheFile, {{".notes.txt.u2.old-text", oldText}, {".notes.txt.u1.new-text", newText}}}},
     .told = "interpreter-interface: dir/notes.txt could not be written over; its old text is kept in "
             "dir/.notes.txt.u2.old-text and its new text in dir/.notes.txt.u1.new-text\n"},
    {.name = "InPlacePuttingBackFailsCopiesLinked",
     .found = Found::writtenInPlace,
     .faults = {{Step::copy, 2}, {Step::copy, 3}},
     .expected = tornWithBothCopies,
     .modes = Modes::unnamedOnly,
     .left = {{Folder::ofTheFile, {{".notes.txt.u4.old-text", oldText}, {".notes.txt.u3.new-text", newText}}}},
     .told = "interpreter-interface: dir/notes.txt could not be written over; its old text is kept in "
             "dir/.notes.txt.u4.old-text and its new text in dir/.notes.txt.u3.new-text\n"},
    {.name = "InPlacePuttingBackFailsCopiesElsewhere",
     .found = Found::writtenInPlace,
     .faults = {{Step::copy, 2}, {Step::copy, 3}},
     .expected = tornWithBothCopies,
     .modes = Modes::namedOnly,
     .left = {{Folder::temporary, {{".notes.txt.u4.old-text", oldText}, {".notes.txt.u2.new-text", newText}}}},
     .told = "interpreter-interface: dir/notes.txt could not be written over; its old text is kept in "
             "/tmp/.notes.txt.u4.old-text and its new text in /tmp/.notes.txt.u2.new-text\n",
     .refusing = {Folder::ofTheFile}},

    // A symbolic link to no file.
    {"LinkToNoFile", Found::danglingLink, {}, madeAndWrittenOver},
    {"LinkToNoFileCannotBeMade", Found::danglingLink, {{Step::createTheFile, 1}}, notOpened},
    {"LinkToNoFileNoCopy", Found::danglingLink, {{Step::write, 1}, {Step::write, 2}, {Step::write, 3}}, notMade},

    // A folder that takes new names but lets none go: nothing is left there
    // to rename or remove. A new file takes its name unnamed, once complete,
    // or else is made and written over from a complete copy elsewhere.
    {.name = "InAFolderThatKeepsEveryName",
     .found = Found::replaceable,
     .expected = writtenOver,
     .keepsEveryName = true},
    {.name = "InPlaceInAFolderThatKeepsEveryName",
     .found = Found::writtenInPlace,
     .expected = writtenOver,
     .keepsEveryName = true},
    {.name = "NewFileInAFolderThatKeepsEveryName",
     .found = Found::nothing,
     .expected = newFileMade,
     .modes = Modes::unnamedOnly,
     .keepsEveryName = true},
    {.name = "NewFileInAFolderThatKeepsEveryNameWithoutUnnamedFiles",
     .found = Found::nothing,
     .expected = madeAndWrittenOver,
     .modes = Modes::namedOnly,
     .keepsEveryName = true},
    {.name = "NewFileInAFolderThatKeepsEveryNameNameTaken",
     .found = Found::nothing,
     .faults = {{Step::giveName, 1}},
     .expected = notMade,
     .modes = Modes::unnamedOnly,
     .keepsEveryName = true},
    {.name = "NewFileInAFolderThatKeepsEveryNameNotMade",
     .found = Found::nothing,
     .faults = {{Step::createTheFile, 1}},
     .expected = notOpened,
     .modes = Modes::namedOnly,
     .keepsEveryName = true},

    // A stream, and a name that is no file.
    {"Stream", Found::stream, {}, writtenOver},
    {"StreamWriteFails", Found::stream, {{Step::write, 2}}, {FileResult::cannotWrite, Holds::torn, Under::theSameFile}},
    {"StreamSyncFails",
     Found::stream,
     {{Step::sync, 1}},
     {FileResult::cannotWrite, Holds::newText, Under::theSameFile}},
    {"Refused", Found::refused, {}, notOpened},
};

// Each case with unnamed temporary files and with named ones, where it
// applies.
std::vector<std::tuple<SaveCase, bool>> inBothModes()
{
    std::vector<std::tuple<SaveCase, bool>> runs;
    for (const SaveCase& save : saveCases) {
        if (save.modes != Modes::namedOnly)
            runs.emplace_back(save, true);
        if (save.modes != Modes::unnamedOnly)
            runs.emplace_back(save, false);
    }
    return runs;
}

template <typename Case>
std::string nameWithMode(const ::testing::TestParamInfo<std::tuple<Case, bool>>& info)
{
    return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "Unnamed" : "Named");
}

INSTANTIATE_TEST_SUITE_P(Saves, SavePolicy, ::testing::ValuesIn(inBothModes()), nameWithMode<SaveCase>);

// A temporary name that is taken is passed over for the next; the file
// that has it stays.
TEST(SavePolicyNames, TakenTemporaryNameIsPassedOver)
{
    FakeSaveSystem system(Found::replaceable, oldText);
    system.plant(Folder::ofTheFile, ".notes.txt.u1.tmp", "planted");
    EXPECT_EQ(files::saveFile(system, FakeSaveSystem::fileName, newTextSource), FileResult::done);
    EXPECT_EQ(system.fileNow()->text, newText);
    EXPECT_EQ(withoutTheFile(system.picture()), (Picture{{Folder::ofTheFile, {{".notes.txt.u1.tmp", "planted"}}}}));
    EXPECT_EQ(system.faults(), std::vector<std::string>{});
}

// Running out of memory while the text goes out is a failure to write; the
// file keeps its old text and nothing is left.
TEST(SavePolicyNames, MemoryRunningOutFailsTheSave)
{
    for (const Found found : {Found::replaceable, Found::writtenInPlace, Found::nothing}) {
        FakeSaveSystem system(found, oldText);
        EXPECT_EQ(files::saveFile(system, FakeSaveSystem::fileName,
                                  [](const platform::BlockWriter& write) {
                                      if (!write("new line 1\n"))
                                          return false;
                                      throw std::bad_alloc();
                                  }),
                  FileResult::cannotWrite);
        EXPECT_EQ(withoutTheFile(system.picture()), Picture{});
        const auto now = system.fileNow();
        EXPECT_EQ(now == nullptr ? std::string("none") : now->text, found == Found::nothing ? "none" : oldText);
        EXPECT_FALSE(system.anyOpen());
    }
}

TEST(SavePolicyNames, HiddenNames)
{
    EXPECT_EQ(files::hiddenName("notes.txt", "ab12cd34", files::temporarySuffix), ".notes.txt.ab12cd34.tmp");
    EXPECT_EQ(files::hiddenName("a", "x", files::oldTextSuffix), ".a.x.old-text");
    constexpr std::string_view letters = "abc123";
    EXPECT_TRUE(files::isTemporaryName(".notes.txt.ab12.tmp", "notes.txt", 4, letters));
    for (const char* other : {".notes.txt.ab12.old-text", ".notes.txt.ab1.tmp", ".notes.txt.abz2.tmp",
                              ".notes.tx.ab12.tmp", "notes.txt.ab12.tmp", ".notes.txt_ab12.tmp", ".notes.txt.ab12.tmq"})
        EXPECT_FALSE(files::isTemporaryName(other, "notes.txt", 4, letters)) << other;
    EXPECT_EQ(files::rescueName("interpreter-interface.hup", 0), "interpreter-interface.hup");
    EXPECT_EQ(files::rescueName("interpreter-interface.hup", 12), "interpreter-interface.hup.12");
}

// ---- The rescue copy.

constexpr const char* rescueBase = "interpreter-interface.hup";

struct RescueCase {
    const char* name;
    const char* path;  // the path answered; empty for none
    Folder folder = Folder::current;
    std::vector<Fault> faults = {};
    std::vector<Folder> failingFolders = {};
    std::vector<std::string> taken = {};  // names in the current directory before
};

void PrintTo(const RescueCase& rescue, std::ostream* stream) { *stream << rescue.name; }

class RescuePolicy : public ::testing::TestWithParam<std::tuple<RescueCase, bool>> {};

// The copy takes the first free name only once it is complete, never in
// place of a file that is there; the current directory first, else the
// home directory; nothing else is left.
TEST_P(RescuePolicy, TakesAFreeNameOnceComplete)
{
    const auto& [rescue, unnamed] = GetParam();
    FakeSaveSystem system(Found::nothing, "");
    system.makeUnnamedFiles(unnamed);
    for (const Fault& fault : rescue.faults)
        system.failAt(fault.step, fault.nth, fault.made);
    for (const Folder folder : rescue.failingFolders)
        system.answerIn(folder, Made::failed);
    Picture expected;
    for (const std::string& name : rescue.taken) {
        system.plant(Folder::current, name, "someone's");
        expected[Folder::current][name] = "someone's";
    }

    const std::string path = files::keepRescueCopy(system, rescueBase, newTextSource);

    EXPECT_EQ(path, rescue.path);
    if (!path.empty()) {
        const std::string shown = rescue.folder == Folder::home ? "/home/user/" : "";
        expected[rescue.folder][path.substr(shown.size())] = newText;
    }
    EXPECT_EQ(system.picture(), expected);
    EXPECT_EQ(system.faults(), std::vector<std::string>{});
    EXPECT_FALSE(system.anyOpen());
    for (const Picture& moment : system.pictures())
        for (const auto& [folder, names] : moment)
            for (const auto& [name, text] : names)
                if (name.starts_with(rescueBase)) {
                    EXPECT_TRUE(text == newText || text == "someone's") << name << " holds an incomplete copy";
                }
}

constexpr const char* inHome = "/home/user/interpreter-interface.hup";

const RescueCase rescueCases[] = {
    {"CurrentDirectory", rescueBase},
    {.name = "NameTaken", .path = "interpreter-interface.hup.1", .taken = {rescueBase}},
    {.name = "TwoNamesTaken",
     .path = "interpreter-interface.hup.2",
     .taken = {rescueBase, "interpreter-interface.hup.1"}},
    {"CurrentDirectoryTakesNone", inHome, Folder::home, {}, {Folder::current}},
    {"WriteFailsInTheCurrentDirectory", inHome, Folder::home, {{Step::write, 1}}},
    {"SyncFailsInTheCurrentDirectory", inHome, Folder::home, {{Step::sync, 1}}},
    {"NameFailsInTheCurrentDirectory", inHome, Folder::home, {{Step::giveName, 1}}},
    {"Nowhere", "", Folder::current, {}, {Folder::current, Folder::home}},
    {"WritesFailEverywhere", "", Folder::current, {{Step::write, 1}, {Step::write, 3}}},
};

INSTANTIATE_TEST_SUITE_P(Rescue, RescuePolicy, ::testing::Combine(::testing::ValuesIn(rescueCases), ::testing::Bool()),
                         nameWithMode<RescueCase>);

}  // namespace
