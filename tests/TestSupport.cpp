/*
 * Gives tests temporary directories that remove themselves, byte-exact reading and writing of
 * files, sorted directory listings that can be compared directly, and failure reports that stay
 * readable for long texts. TempDirectory owns its directory from construction to destruction, so
 * whatever is read from it must be read while the object lives. The listings build on readFile,
 * and expectSameText cuts its report down through excerpt.
 */
#include "TestSupport.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace testsupport {

TempDirectory::TempDirectory()
{
    // Shared by all instances and atomic, so that directories made at the same time in one process
    // get different numbers; the random part tells processes apart.
    static std::atomic<unsigned> counter{0};
    std::random_device random;
    const auto stamp = static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count());
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::ostringstream name;
        // The hex setting stays on for the counter too: a random part of 0x1a2b and a counter of
        // 10 give "dialogue-test-1a2b-a".
        name << "dialogue-test-" << std::hex << (random() ^ stamp) << '-' << counter++;
        const fs::path candidate = fs::temp_directory_path() / name.str();
        std::error_code error;
        // This is false when the name is already taken as well as on an error; either way the next
        // attempt uses a new name.
        if (fs::create_directory(candidate, error)) {
            // Every user may enter it, whatever the umask: some tests run
            // the program as another user in it.
            fs::permissions(candidate,
                            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec,
                            error);
            root = candidate;
            return;
        }
    }
    // The destructor does not run for an object whose constructor threw, so nothing is removed in
    // this case.
    throw std::runtime_error("cannot make a temporary directory in " + fs::temp_directory_path().string());
}

TempDirectory::~TempDirectory()
{
    // Errors go into this code instead of being thrown, since an exception must not leave a
    // destructor; what cannot be removed stays behind.
    std::error_code ignored;
    // Directories a test made read-only must be writable to be emptied.
    for (auto it = fs::recursive_directory_iterator(root, ignored); it != fs::recursive_directory_iterator();
         it.increment(ignored)) {
        // The permission is added before the iterator moves on, because moving on is what opens
        // the directory. Links are left out: the change would follow them to a target that may lie
        // outside the tree.
        if (it->is_directory(ignored) && !it->is_symlink(ignored))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::remove_all(root, ignored);
}

void writeFile(const fs::path& path, std::string_view content)
{
    // Binary mode keeps line breaks as given on platforms that would otherwise convert them.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!file.good())
        throw std::runtime_error("cannot write " + path.string());
}

std::optional<std::string> readFile(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    // Only a file that cannot be opened gives nullopt; an empty one gives an empty string.
    if (!file.is_open())
        return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

Files filesIn(const fs::path& directory)
{
    Files files;
    for (const auto& entry : fs::recursive_directory_iterator(directory)) {
        // Names are relative with forward slashes, and directories end in one: a file b.txt in a
        // directory a gives "a/" and "a/b.txt".
        std::string name = entry.path().lexically_relative(directory).generic_string();
        std::error_code error;
        if (entry.is_directory(error) && !entry.is_symlink(error))
            files.push_back({name + "/", ""});
        else
            files.push_back({name, readFile(entry.path()).value_or("<unreadable>")});
    }
    // Directory iteration has no fixed order, so without sorting two equal trees could compare as
    // different.
    std::sort(files.begin(), files.end(), [](const FileEntry& a, const FileEntry& b) { return a.name < b.name; });
    return files;
}

std::vector<std::string> namesIn(const fs::path& directory)
{
    std::vector<std::string> names;
    // Only the top level is listed; subdirectories appear by name and are not entered.
    std::transform(fs::directory_iterator(directory), fs::directory_iterator(), std::back_inserter(names),
                   [](const fs::directory_entry& entry) { return entry.path().filename().string(); });
    std::sort(names.begin(), names.end());
    return names;
}

std::string withPlatformLineBreaks(std::string_view text)
{
#ifdef _WIN32
    std::string converted;
    // Leaves room for one line break in eight characters (800 bytes reserve 900); a text with more
    // of them just grows the string.
    converted.reserve(text.size() + text.size() / 8);
    for (const char character : text) {
        if (character == '\n')
            converted += '\r';
        converted += character;
    }
    return converted;
#else
    return std::string(text);
#endif
}

void PrintTo(const FileEntry& entry, std::ostream* out)
{
    *out << testing::PrintToString(entry.name) << " holding ";
    // Keeps a failed comparison of file lists short: content above 200 bytes is shown by its size
    // alone.
    if (entry.content.size() > 200)
        *out << entry.content.size() << " bytes";
    else
        *out << testing::PrintToString(entry.content);
}

namespace {

// Limit for both texts together, up to which a failure also prints them whole.
constexpr std::size_t wholeTextLimit = 4096;
constexpr std::size_t context = 80;

// The bytes from `from` on, escaped, with "..." where the text goes on.
std::string excerpt(const std::string& text, std::size_t from, std::size_t length, bool markMore = true)
{
    // Reached when one text is the beginning of the other, so that the difference lies at its end.
    if (from >= text.size())
        return "(the text ends here)";
    // For "abcdef", from 2 and length 3 give "cde" in quotes followed by "...", as 5 is less than
    // 6.
    return testing::PrintToString(text.substr(from, length)) + (markMore && from + length < text.size() ? "..." : "");
}

}  // namespace

void expectSameText(const std::string& actual, const std::string& expected, std::string_view what)
{
    if (actual == expected)
        return;
    // With both ends given, the search stops at the end of the shorter text: "abc" against "abcd"
    // differs at byte 3.
    const auto mismatch = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
    const auto at = static_cast<std::size_t>(mismatch.first - actual.begin());
    const auto line = 1 + std::count(actual.begin(), actual.begin() + static_cast<std::ptrdiff_t>(at), '\n');
    // A difference at byte 200 shows the text from byte 120; one at byte 30 starts at 0, as the
    // unsigned subtraction would wrap around.
    const std::size_t from = at < context ? 0 : at - context;
    std::ostringstream report;
    report << what << ": " << actual.size() << " bytes where " << expected.size()
           << " were expected; the first difference is at byte " << at << " (line " << line << ")"
           << "\n  the same before it: " << (from > 0 ? "..." : "") << excerpt(expected, from, at - from, false)
           << "\n  then got:      " << excerpt(actual, at, 2 * context)
           << "\n  then expected: " << excerpt(expected, at, 2 * context);
    if (actual.size() + expected.size() <= wholeTextLimit)
        EXPECT_EQ(actual, expected) << report.str();
    else
        ADD_FAILURE() << report.str();
}

}  // namespace testsupport
