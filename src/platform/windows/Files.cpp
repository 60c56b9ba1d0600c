// Loading, saving and the rescue copy on Windows: the reading of a file and
// the primitives of a save (WindowsSaveSystem), under the policy of
// files/SavePolicy.cpp. Names are UTF-8 in the program and go to the wide
// file functions converted to UTF-16.

#include "platform/Files.h"
#include "files/SavePolicy.h"
#include "platform/Console.h"
#include "platform/SaveSystem.h"
#include "platform/windows/Text.h"

#include <windows.h>

#include <sddl.h>

#include <algorithm>
#include <new>
#include <string>
#include <string_view>
#include <utility>

namespace platform {
namespace {

constexpr DWORD blockSize = 1 << 20;
constexpr DWORD shareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// ---- Names.

bool startsWith(std::wstring_view text, std::wstring_view start) { return text.substr(0, start.size()) == start; }

// Whether a name is written with the prefix that takes it to the system as
// it is (\\?\) or to the device namespace (\\.\).
bool hasSystemPrefix(std::wstring_view name)
{
    return startsWith(name, L"\\\\?\\") || startsWith(name, L"\\\\.\\") || startsWith(name, L"//?/") ||
           startsWith(name, L"//./");
}

bool isDriveStart(std::wstring_view name)
{
    return name.size() >= 2 && name[1] == L':' &&
           ((name[0] >= L'A' && name[0] <= L'Z') || (name[0] >= L'a' && name[0] <= L'z'));
}

// The part of a name after its prefix (\\?\, \\.\) and its drive (C:), or
// empty where the prefix leads elsewhere than to a file of a drive or of a
// share: only named pipes are taken from the device namespace, and every
// other device there (\\.\COM1, \\.\C:, \\.\PhysicalDrive0) is no file.
// Sets refused where so.
std::wstring_view pathAfterDrive(std::wstring_view name, bool& refused)
{
    refused = false;
    if (hasSystemPrefix(name)) {
        const bool device = name[2] == L'.';
        name.remove_prefix(4);
        const auto firstSeparator = name.find_first_of(L"\\/");
        const std::wstring_view first = name.substr(0, firstSeparator);
        const auto equalsIgnoringCase = [](std::wstring_view text, std::wstring_view word) {
            return text.size() == word.size() &&
                   std::equal(text.begin(), text.end(), word.begin(), [](wchar_t left, wchar_t right) {
                       return (left >= L'a' && left <= L'z' ? left - L'a' + L'A' : left) == right;
                   });
        };
        if (device) {
            refused = !equalsIgnoringCase(first, L"PIPE") || firstSeparator == std::wstring_view::npos;
            return refused ? std::wstring_view() : name.substr(firstSeparator + 1);
        }
        if (equalsIgnoringCase(first, L"UNC"))
            return firstSeparator == std::wstring_view::npos ? std::wstring_view() : name.substr(firstSeparator + 1);
        if (!isDriveStart(name)) {
            refused = true;
            return {};
        }
    }
    if (isDriveStart(name))
        name.remove_prefix(2);
    return name;
}

// The names Windows takes for devices in every folder (CON, PRN, AUX, NUL,
// COM1 to COM9 and LPT1 to LPT9, with ¹, ² and ³ as well, the console's
// CONIN$ and CONOUT$), in any case, with or without an extension, and with
// the spaces before the extension that Windows drops.
bool isDeviceName(std::wstring_view component)
{
    component = component.substr(0, component.find(L'.'));
    while (!component.empty() && component.back() == L' ')
        component.remove_suffix(1);
    std::wstring upper(component);
    std::transform(upper.begin(), upper.end(), upper.begin(), [](wchar_t character) {
        return character >= L'a' && character <= L'z' ? static_cast<wchar_t>(character - L'a' + L'A') : character;
    });
    static constexpr std::wstring_view devices[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"};
    if (std::find(std::begin(devices), std::end(devices), upper) != std::end(devices))
        return true;
    if (upper.size() != 4 || (!startsWith(upper, L"COM") && !startsWith(upper, L"LPT")))
        return false;
    const wchar_t number = upper[3];
    return (number >= L'1' && number <= L'9') || number == L'\u00B9' || number == L'\u00B2' || number == L'\u00B3';
}

// Whether a name may be loaded or saved: not a device's name, and no colon
// after the drive. Such a colon names a stream of a file (notes.txt:stream),
// which the save's new file beside it would not replace.
bool isFileName(std::wstring_view name)
{
    bool refused = false;
    const std::wstring_view path = pathAfterDrive(name, refused);
    if (refused || path.find(L':') != std::wstring_view::npos)
        return false;
    const auto separator = path.find_last_of(L"\\/");
    return !isDeviceName(separator == std::wstring_view::npos ? path : path.substr(separator + 1));
}

std::wstring fullPathOf(const std::wstring& path)
{
    const DWORD length = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (length == 0)
        return path;
    std::wstring full(length, L'\0');
    const DWORD written = GetFullPathNameW(path.c_str(), length, full.data(), nullptr);
    if (written == 0 || written >= length)
        return path;
    full.resize(written);
    return full;
}

// The name as the wide file functions take it at any length: its full path
// with the \\?\ prefix (\\?\UNC\ for a share), so that neither the length
// of the current folder's path nor the temporary name's suffix meets the
// old limit of MAX_PATH. A name with a prefix already stays as it is.
std::wstring systemPathOf(const std::wstring& name)
{
    if (hasSystemPrefix(name))
        return name;
    std::wstring full = fullPathOf(name);
    if (startsWith(full, L"\\\\") && !startsWith(full, L"\\\\?\\") && !startsWith(full, L"\\\\.\\"))
        return L"\\\\?\\UNC\\" + full.substr(2);
    if (isDriveStart(full) && full.size() > 2 && full[2] == L'\\')
        return L"\\\\?\\" + full;
    return full;
}

// A path as the user reads it in a message: without the \\?\ prefix.
std::string shownPath(const std::wstring& path)
{
    if (startsWith(path, L"\\\\?\\UNC\\"))
        return windows::toUtf8(L"\\\\" + path.substr(8));
    if (startsWith(path, L"\\\\?\\"))
        return windows::toUtf8(std::wstring_view(path).substr(4));
    return windows::toUtf8(path);
}

// The UTF-8 name typed, as a path for the wide file functions; false when
// it is no name of a file that may be loaded or saved.
bool filePathOf(std::string_view typed, std::wstring& path)
{
    std::wstring name;
    if (!windows::toUtf16Name(typed, name) || !isFileName(name))
        return false;
    path = systemPathOf(name);
    return true;
}

// Closes the handle it holds unless the owner closes it itself, checked.
class Handle {
public:
    explicit Handle(HANDLE handleToOwn) : handle(handleToOwn) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle()
    {
        if (valid())
            CloseHandle(handle);
    }
    void reset(HANDLE handleToOwn = INVALID_HANDLE_VALUE)
    {
        if (valid())
            CloseHandle(handle);
        handle = handleToOwn;
    }
    [[nodiscard]] HANDLE get() const { return handle; }
    [[nodiscard]] bool valid() const { return handle != INVALID_HANDLE_VALUE && handle != nullptr; }
    [[nodiscard]] bool close() { return CloseHandle(std::exchange(handle, INVALID_HANDLE_VALUE)) != 0; }

private:
    HANDLE handle;
};

// Security for a file that the user alone may read and write: a protected
// access list with one entry, full access for the user this process runs
// as. Empty where it cannot be made; the file then has what its directory
// gives.
class UserOnly {
public:
    UserOnly()
    {
        HANDLE token = nullptr;
        if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) == 0)
            return;
        DWORD size = 0;
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        std::string buffer(size, '\0');
        wchar_t* user = nullptr;
        if (size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size) != 0 &&
            ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &user) != 0) {
            const std::wstring sddl = L"D:P(A;;FA;;;" + std::wstring(user) + L")";
            if (ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor,
                                                                     nullptr) != 0)
                attributes = {sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
            LocalFree(user);
        }
        CloseHandle(token);
    }
    UserOnly(const UserOnly&) = delete;
    UserOnly& operator=(const UserOnly&) = delete;
    ~UserOnly()
    {
        if (descriptor != nullptr)
            LocalFree(descriptor);
    }
    [[nodiscard]] SECURITY_ATTRIBUTES* get() { return descriptor != nullptr ? &attributes : nullptr; }

private:
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    SECURITY_ATTRIBUTES attributes{};
};

[[nodiscard]] bool writeAll(HANDLE file, std::string_view data)
{
    while (!data.empty()) {
        const DWORD chunk = data.size() < blockSize ? static_cast<DWORD>(data.size()) : blockSize;
        DWORD written = 0;
        if (WriteFile(file, data.data(), chunk, &written, nullptr) == 0 || written == 0)
            return false;
        data.remove_prefix(written);
    }
    return true;
}

// Devices and pipes take no flush; that is not a failure.
[[nodiscard]] bool flushToDisk(HANDLE file)
{
    return GetFileType(file) != FILE_TYPE_DISK || FlushFileBuffers(file) != 0;
}

// The directory part of a path, with its separator ("" for none).
std::wstring directoryOf(const std::wstring& path)
{
    const auto separator = path.find_last_of(L"\\/:");
    return separator == std::wstring::npos ? std::wstring() : path.substr(0, separator + 1);
}

std::wstring baseNameOf(const std::wstring& path)
{
    const auto separator = path.find_last_of(L"\\/:");
    return separator == std::wstring::npos ? path : path.substr(separator + 1);
}

// The folder that an environment variable names, with its separator; empty
// when it names none.
std::wstring folderOfVariable(const wchar_t* variable)
{
    std::wstring folder(GetEnvironmentVariableW(variable, nullptr, 0), L'\0');
    const DWORD length = folder.empty() ? 0 : GetEnvironmentVariableW(variable, folder.data(), folder.size());
    if (length == 0 || length >= folder.size())
        return {};
    folder.resize(length);
    if (folder.back() != L'\\' && folder.back() != L'/')
        folder += L'\\';
    return folder;
}

// The user's temporary folder (TMP, TEMP, as GetTempPathW finds it), with
// its separator; empty when there is none.
std::wstring temporaryFolder()
{
    wchar_t folder[MAX_PATH + 2];
    const DWORD length = GetTempPathW(MAX_PATH + 2, folder);
    return length == 0 || length > MAX_PATH + 1 ? std::wstring() : std::wstring(folder, length);
}

// An OVERLAPPED that names the offset of a read or a write on a handle
// opened for synchronous use.
OVERLAPPED atOffset(ULONGLONG offset)
{
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFULL);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return at;
}

// Writes all of data to file from offset on.
[[nodiscard]] bool writeAllAt(HANDLE file, std::string_view data, ULONGLONG offset)
{
    while (!data.empty()) {
        const DWORD chunk = data.size() < blockSize ? static_cast<DWORD>(data.size()) : blockSize;
        OVERLAPPED at = atOffset(offset);
        DWORD written = 0;
        if (WriteFile(file, data.data(), chunk, &written, &at) == 0 || written == 0)
            return false;
        data.remove_prefix(written);
        offset += written;
    }
    return true;
}

// Copies the whole of from over to, from the start, then ends to there and
// flushes it. The reads and writes name their offsets: what either handle
// read or wrote before does not matter.
bool copyOver(HANDLE from, HANDLE to)
{
    std::string block(blockSize, '\0');
    ULONGLONG offset = 0;
    for (;;) {
        OVERLAPPED at = atOffset(offset);
        DWORD got = 0;
        if (ReadFile(from, block.data(), blockSize, &got, &at) == 0) {
            if (GetLastError() == ERROR_HANDLE_EOF)
                break;
            return false;
        }
        if (got == 0)
            break;
        if (!writeAllAt(to, std::string_view(block.data(), got), offset))
            return false;
        offset += got;
    }
    LARGE_INTEGER end{};
    end.QuadPart = static_cast<LONGLONG>(offset);
    return SetFilePointerEx(to, end, nullptr, FILE_BEGIN) != 0 && SetEndOfFile(to) != 0 && FlushFileBuffers(to) != 0;
}

// Reserves the disk space for size bytes of the file open as file, its
// length kept, where the file system can; false when the space is not
// there. Only a file that grows needs it (and an allocation below a file's
// length would cut the file).
bool reserve(HANDLE file, LONGLONG size)
{
    LARGE_INTEGER length{};
    if (GetFileSizeEx(file, &length) == 0)
        return false;
    if (size <= length.QuadPart)
        return true;
    FILE_ALLOCATION_INFO allocation{};
    allocation.AllocationSize.QuadPart = size;
    if (SetFileInformationByHandle(file, FileAllocationInfo, &allocation, sizeof allocation) != 0)
        return true;
    // The file system takes no reservation (as Wine's does not).
    const DWORD error = GetLastError();
    return error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED || error == ERROR_CALL_NOT_IMPLEMENTED ||
           error == ERROR_INVALID_PARAMETER;
}

// The file a name leads to through links (reparse points), as the system
// resolves it for the open handle.
std::wstring finalPathOf(HANDLE file, const std::wstring& name)
{
    std::wstring path(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        const DWORD length = GetFinalPathNameByHandleW(file, path.data(), static_cast<DWORD>(path.size()),
                                                       FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0)
            return name;
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(length + 1);
    }
    return name;
}

// Moves the finished temporary file to the target: ReplaceFileW where a file
// is there (it keeps that file's attributes, security and creation time),
// MoveFileExW written through otherwise or where ReplaceFileW cannot be used.
bool putInPlace(const std::wstring& temporary, const std::wstring& target, bool exists)
{
    if (exists) {
        // A program that holds the file open without letting others remove
        // or rename it keeps it in place: then nothing is tried (ReplaceFileW
        // could leave a file of its own beside it).
        if (!Handle(
                 CreateFileW(target.c_str(), DELETE, shareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr))
                 .valid())
            return false;
        if (ReplaceFileW(target.c_str(), temporary.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                         nullptr) != 0)
            return true;
        const DWORD error = GetLastError();
        // The old file could not be removed (held open, say) or the new one
        // not moved: both are still as they were.
        if (error == ERROR_UNABLE_TO_REMOVE_REPLACED || error == ERROR_UNABLE_TO_MOVE_REPLACEMENT ||
            error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2 || error == ERROR_SHARING_VIOLATION ||
            error == ERROR_ACCESS_DENIED || error == ERROR_LOCK_VIOLATION)
            return false;
    }
    return MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

// Reads file block by block through take.
FileResult readBlocks(HANDLE file, const BlockSink& take)
{
    std::string block(blockSize, '\0');
    bool anyRead = false;
    for (;;) {
        if (takeEndingRequest() != 0)
            return FileResult::cannotRead;
        DWORD got = 0;
        if (ReadFile(file, block.data(), blockSize, &got, nullptr) == 0) {
            if (GetLastError() == ERROR_BROKEN_PIPE)
                return FileResult::done;
            return anyRead ? FileResult::cannotRead : FileResult::cannotOpen;
        }
        if (got == 0)
            return FileResult::done;
        anyRead = true;
        take(std::string_view(block.data(), got));
    }
}

// The primitives of a save on Windows. Temporary files are always named
// (.NAME.UNIQUE.tmp, CREATE_NEW); a file written over is open a second time
// for reading and writing under a lock (LockFileEx) that keeps other
// programs from writing meanwhile; a new file takes the place of the old one
// with ReplaceFileW, or MoveFileExW where there is none.
class WindowsSaveSystem final : public SaveSystem {
public:
    WindowsSaveSystem() = default;
    ~WindowsSaveSystem() override
    {
        for (File file = 1; file <= temporaries; ++file)
            if (slot(file).inUse)
                close(file);
        if (lockHeld)
            UnlockFileEx(locked.get(), 0, MAXDWORD, MAXDWORD, &whole);
    }

    Found open(std::string_view typed) override
    {
        if (!filePathOf(typed, name))
            return Found::refused;
        target = name;
        attributes = GetFileAttributesW(name.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES &&
            (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) != 0)
            return Found::refused;
        // Opening the file that is there for writing, sharing everything,
        // shows whether it may be written at all: refused by its
        // permissions, or held open by a program that shares it with nobody.
        existing.reset(
            CreateFileW(name.c_str(), GENERIC_WRITE, shareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!existing.valid())
            return GetLastError() == ERROR_FILE_NOT_FOUND ? Found::nothing : Found::refused;
        exists = true;
        if (GetFileType(existing.get()) != FILE_TYPE_DISK)
            return Found::stream;
        BY_HANDLE_FILE_INFORMATION information{};
        if (GetFileInformationByHandle(existing.get(), &information) != 0 && information.nNumberOfLinks > 1)
            return Found::writtenInPlace;
        // A link stays a link: the file it leads to is replaced. That is the
        // path the system resolved for the open file, whatever the name's
        // attributes say: under Wine a Unix symbolic link shows as a plain
        // file, and ReplaceFileW on its name would remove the file it leads
        // to and leave a plain file in the link's place.
        target = finalPathOf(existing.get(), name);
        return Found::replaceable;
    }

    [[nodiscard]] std::string baseName() const override { return windows::toUtf8(baseNameOf(target)); }

    // Every folder lets names go here.
    [[nodiscard]] bool folderKeepsEveryName() const override { return false; }
    // Neither danglingLink is answered here nor a folder that keeps every
    // name, after which the policy makes the file itself.
    bool createTheFile() override { return false; }

    Made makeTemporary(Folder folder, Purpose purpose, const std::string& utf8Name, File& made) override
    {
        File file = 1;
        while (file <= temporaries && slot(file).inUse)
            ++file;
        if (utf8Name.empty())
            return Made::unsupported;  // no file here is made without a name
        std::wstring wideName;
        if (file > temporaries || !windows::toUtf16Name(utf8Name, wideName))
            return Made::failed;
        Temporary& temporary = slot(file);
        if (!enter(temporary, folder, purpose))
            return Made::failed;
        temporary.path = systemPathOf(temporary.folder + wideName);
        // The copies take their telling names while they are open: others
        // may rename them meanwhile, as only the user may open them at all.
        UserOnly security;
        const bool userOnly = purpose != Purpose::replacement;
        temporary.handle.reset(CreateFileW(temporary.path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                           userOnly ? FILE_SHARE_DELETE : 0, userOnly ? security.get() : nullptr,
                                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!temporary.handle.valid()) {
            const DWORD error = GetLastError();
            return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? Made::taken
                   : error == ERROR_ACCESS_DENIED                              ? Made::refused
                                                                               : Made::failed;
        }
        temporary.shownName = wideName;
        temporary.inUse = true;
        made = file;
        return Made::named;
    }

    Made giveName(File file, const std::string& utf8Name, Naming /*naming*/) override
    {
        Temporary& temporary = slot(file);
        std::wstring wideName;
        if (!windows::toUtf16Name(utf8Name, wideName))
            return Made::failed;
        std::wstring renamed = directoryOf(temporary.path) + wideName;
        if (MoveFileExW(temporary.path.c_str(), renamed.c_str(), MOVEFILE_WRITE_THROUGH) == 0) {
            const DWORD error = GetLastError();
            return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? Made::taken
                   : error == ERROR_ACCESS_DENIED                              ? Made::refused
                                                                               : Made::failed;
        }
        temporary.path = std::move(renamed);
        temporary.shownName = std::move(wideName);
        return Made::named;
    }

    // Windows removes the name of an open file only once it is closed: the
    // file goes with close.
    void removeName(File file) override
    {
        Temporary& temporary = slot(file);
        if (temporary.path.empty())
            return;
        if (temporary.handle.valid())
            temporary.removedOnClose = true;
        else
            removeNow(temporary);
    }

    void close(File file) override
    {
        Temporary& temporary = slot(file);
        temporary.handle.reset();
        if (temporary.removedOnClose)
            removeNow(temporary);
        temporary.path.clear();
        temporary.removedOnClose = false;
        temporary.inUse = false;
    }

    bool write(File file, std::string_view block) override { return writeAll(handleOf(file), block); }

    bool sync(File file) override
    {
        if (file == theFile)
            return flushToDisk(existing.get());
        return FlushFileBuffers(handleOf(file)) != 0;
    }

    // ReplaceFileW carries the old file's attributes and security over.
    bool carryFlagsOver(File /*file*/) override { return true; }
    bool carryAccessOver(File /*file*/) override { return true; }

    Placed replace(File file) override
    {
        Temporary& temporary = slot(file);
        if (!temporary.handle.close())
            return Placed::failed;
        if (existing.valid())
            static_cast<void>(existing.close());  // nothing was written through it
        if (!putInPlace(temporary.path, target, exists))
            return Placed::failed;
        temporary.path.clear();
        // The file stays hidden, a system file or out of the index as it
        // was, also where the replacement did not carry that over
        // (MoveFileExW).
        constexpr DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
        if (exists && (attributes & kept) != 0)
            SetFileAttributesW(target.c_str(), GetFileAttributesW(target.c_str()) | (attributes & kept));
        return Placed::done;
    }

    Lock lockForWritingOver() override
    {
        // The file open for reading too: with the lock held, Windows lets
        // no other handle read it.
        locked.reset(ReOpenFile(existing.get(), GENERIC_READ | GENERIC_WRITE, shareAll, 0));
        if (!locked.valid())
            return Lock::failed;
        if (LockFileEx(locked.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD,
                       &whole) == 0)
            return Lock::heldByAnother;
        lockHeld = true;
        return Lock::taken;
    }

    bool size(File file, std::uint64_t& bytes) override
    {
        LARGE_INTEGER length{};
        if (GetFileSizeEx(handleOf(file), &length) == 0)
            return false;
        bytes = static_cast<std::uint64_t>(length.QuadPart);
        return true;
    }

    bool reserve(std::uint64_t bytes) override { return platform::reserve(locked.get(), static_cast<LONGLONG>(bytes)); }

    bool copy(File from, File to) override
    {
        return copyOver(from == theFile ? locked.get() : handleOf(from), to == theFile ? locked.get() : handleOf(to));
    }

    [[nodiscard]] std::string shownPath(File file) const override
    {
        if (file == theFile)
            return platform::shownPath(name);
        const Temporary& temporary = slots[file - 1];
        return platform::shownPath(temporary.shownFolder + temporary.shownName);
    }

    std::string uniquePart() override
    {
        static unsigned counter = 0;
        const unsigned long long unique = (static_cast<unsigned long long>(GetCurrentProcessId()) << 32) ^
                                          GetTickCount64() ^ (++counter * 0x9E3779B9ULL);
        std::string part(16, '0');
        for (int digit = 0; digit < 16; ++digit)
            part[digit] = "0123456789abcdef"[(unique >> (4 * (15 - digit))) & 0xFU];
        return part;
    }

    void tell(const std::string& message) override { writeError(message); }

private:
    static constexpr File temporaries = 2;

    struct Temporary {
        Handle handle{INVALID_HANDLE_VALUE};
        std::wstring folder;       // with its separator; empty for the current one
        std::wstring shownFolder;  // as the user is shown it
        std::wstring path;         // the system's path of it, empty once it is gone
        std::wstring shownName;
        bool removedOnClose = false;
        bool inUse = false;
    };

    Temporary& slot(File file) { return slots[file - 1]; }
    HANDLE handleOf(File file) { return file == theFile ? existing.get() : slot(file).handle.get(); }

    // The folder of a temporary file; false where there is none.
    bool enter(Temporary& temporary, Folder folder, Purpose purpose)
    {
        switch (folder) {
        case Folder::ofTheFile:
            // A new file goes beside the file it replaces, a copy beside the
            // name.
            temporary.folder = directoryOf(purpose == Purpose::replacement ? target : name);
            temporary.shownFolder = temporary.folder;
            break;
        case Folder::current:
            temporary.folder.clear();
            temporary.shownFolder.clear();
            break;
        case Folder::temporary:
            temporary.folder = temporaryFolder();
            temporary.shownFolder = directoryOf(systemPathOf(temporary.folder + L"x"));
            break;
        case Folder::home:
            temporary.folder = folderOfVariable(L"USERPROFILE");
            temporary.shownFolder =
                purpose == Purpose::rescue ? temporary.folder : directoryOf(systemPathOf(temporary.folder + L"x"));
            break;
        }
        return folder == Folder::ofTheFile || folder == Folder::current || !temporary.folder.empty();
    }

    static void removeNow(Temporary& temporary)
    {
        DeleteFileW(temporary.path.c_str());
        temporary.path.clear();
    }

    std::wstring name;    // the system's path of the name given
    std::wstring target;  // the file a new file replaces: where the name leads
    DWORD attributes = INVALID_FILE_ATTRIBUTES;
    Handle existing{INVALID_HANDLE_VALUE};
    bool exists = false;
    Handle locked{INVALID_HANDLE_VALUE};
    OVERLAPPED whole{};
    bool lockHeld = false;
    Temporary slots[temporaries];
};

}  // namespace

FileResult readFile(const char* fileName, const BlockSink& take)
{
    std::wstring name;
    if (!filePathOf(fileName, name))
        return FileResult::cannotOpen;
    Handle file(CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid())
        return FileResult::cannotOpen;

    try {
        return readBlocks(file.get(), take);
    } catch (const std::bad_alloc&) {
        return FileResult::cannotRead;  // a file that does not fit in memory
    }
}

// Memory that runs out in a save (the names, the copies' paths) is a file
// that cannot be written, and in the rescue copy one that could not be made:
// the program keeps its lines either way.
FileResult replaceFile(const char* fileName, const TextSource& source)
{
    WindowsSaveSystem system;
    return files::saveFile(system, fileName, source);
}

std::string saveRescueFile(std::string_view baseName, const TextSource& source)
{
    WindowsSaveSystem system;
    return files::keepRescueCopy(system, baseName, source);
}

// No crash makes the rescue copy on Windows: this is the ordinary one, which
// takes memory for its names.
bool saveRescueFileNow(std::string_view baseName, const TextSource& source, char* path, std::size_t pathSize)
{
    const std::string written = saveRescueFile(baseName, source);
    if (written.empty())
        return false;
    if (pathSize > 0) {
        const std::size_t size = std::min(written.size(), pathSize - 1);
        written.copy(path, size);
        path[size] = '\0';
    }
    return true;
}

}  // namespace platform
