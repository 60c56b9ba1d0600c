// Loading, saving and the rescue copy on Windows. Names are UTF-8 in the
// program and go to the wide file functions converted to UTF-16.

#include "platform/Files.h"
#include "platform/Console.h"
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

[[nodiscard]] bool writeText(HANDLE file, const TextSource& source)
{
    return source([file](std::string_view block) { return writeAll(file, block); });
}

// Devices and pipes take no flush; that is not a failure.
[[nodiscard]] bool flushToDisk(HANDLE file)
{
    return GetFileType(file) != FILE_TYPE_DISK || FlushFileBuffers(file) != 0;
}

// Devices and pipes (NUL, CON, a named pipe) are written to as they are.
FileResult writeToStream(HANDLE file, const TextSource& source)
{
    return writeText(file, source) && flushToDisk(file) ? FileResult::done : FileResult::cannotWrite;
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

// The names of a save's files beside the file named BASE:
//
//   .BASE.RANDOM           a temporary file, which takes the file's place
//                          once the new text is complete in it
//   .BASE.RANDOM.new-text  the complete new text and the complete old text
//   .BASE.RANDOM.old-text  of a file being written over; they stay whatever
//                          ends the program meanwhile
//
// RANDOM is sixteen hexadecimal digits.
constexpr std::wstring_view newTextSuffix = L".new-text";
constexpr std::wstring_view oldTextSuffix = L".old-text";

// A new, empty file beside target, named .BASE.RANDOM, opened for reading
// and writing with the sharing given and of the security given (nullptr:
// what its folder gives); its name in temporary.
HANDLE createTemporary(const std::wstring& target, std::wstring& temporary, DWORD& error, DWORD share = 0,
                       SECURITY_ATTRIBUTES* security = nullptr)
{
    static unsigned counter = 0;
    const std::wstring stem = directoryOf(target) + L"." + baseNameOf(target) + L".";
    for (int attempt = 0; attempt < 100; ++attempt) {
        const unsigned long long unique = (static_cast<unsigned long long>(GetCurrentProcessId()) << 32) ^
                                          GetTickCount64() ^ (++counter * 0x9E3779B9ULL);
        wchar_t suffix[17];
        for (int digit = 0; digit < 16; ++digit)
            suffix[digit] = L"0123456789abcdef"[(unique >> (4 * (15 - digit))) & 0xFU];
        suffix[16] = L'\0';
        temporary = stem + suffix;
        const HANDLE file = CreateFileW(temporary.c_str(), GENERIC_READ | GENERIC_WRITE, share, security, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE)
            return file;
        error = GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS)
            return INVALID_HANDLE_VALUE;
    }
    return INVALID_HANDLE_VALUE;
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

// One of the two copies that a file written over keeps while the new text
// goes over it: the user's alone, beside the file, else in the user's
// temporary folder, else in the user's profile. Removed when the object
// goes, unless it is left for the user.
class KeptCopy {
public:
    KeptCopy() = default;
    KeptCopy(const KeptCopy&) = delete;
    KeptCopy& operator=(const KeptCopy&) = delete;
    ~KeptCopy()
    {
        if (valid())
            CloseHandle(handle);
        if (!name.empty())
            DeleteFileW(name.c_str());
    }

    // A new, empty copy for the file of the name given, under a temporary
    // name; false when no folder takes it.
    bool create(const std::wstring& fileName)
    {
        UserOnly security;
        DWORD error = 0;
        // The copy takes its telling name while it is open: others may
        // rename it meanwhile, as only the user may open it at all.
        handle = createTemporary(fileName, name, error, FILE_SHARE_DELETE, security.get());
        for (const std::wstring& folder : {temporaryFolder(), folderOfVariable(L"USERPROFILE")}) {
            if (valid() || folder.empty())
                continue;
            handle = createTemporary(systemPathOf(folder + baseNameOf(fileName)), name, error, FILE_SHARE_DELETE,
                                     security.get());
        }
        if (!valid())
            name.clear();
        return valid();
    }

    // Gives the complete copy the name that says what it holds (suffix
    // newTextSuffix or oldTextSuffix), never over a file that is there:
    // from now on it stays whatever ends the program, until it is removed.
    bool giveTellingName(std::wstring_view suffix)
    {
        std::wstring telling = name + std::wstring(suffix);
        if (MoveFileExW(name.c_str(), telling.c_str(), MOVEFILE_WRITE_THROUGH) == 0)
            return false;
        name = std::move(telling);
        return true;
    }

    // Left on the disk under its name, for the user, whom standard error
    // tells of it.
    void leaveForTheUser()
    {
        if (valid())
            CloseHandle(std::exchange(handle, INVALID_HANDLE_VALUE));
        name.clear();
    }

    [[nodiscard]] HANDLE get() const { return handle; }
    [[nodiscard]] bool valid() const { return handle != INVALID_HANDLE_VALUE; }
    [[nodiscard]] const std::wstring& path() const { return name; }

private:
    HANDLE handle = INVALID_HANDLE_VALUE;
    std::wstring name;
};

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

// Copies the complete new text in newText over the file open as target,
// which the caller has locked. First the space for the new text is reserved
// and a complete, flushed copy of the old text is made; from the moment the
// copy over the file begins until it is complete, both texts are on the disk
// under names that say which is which. Should the copy fail, the old text is
// put back; should even that fail, both copies stay and standard error names
// them.
FileResult copyOverKeepingTheOldText(HANDLE target, const std::wstring& name, KeptCopy& newText)
{
    KeptCopy oldText;
    LARGE_INTEGER newSize{};
    if (GetFileSizeEx(newText.get(), &newSize) == 0 || !oldText.create(name) || !copyOver(target, oldText.get()) ||
        !reserve(target, newSize.QuadPart) || !newText.giveTellingName(newTextSuffix) ||
        !oldText.giveTellingName(oldTextSuffix))
        return FileResult::cannotWrite;
    if (copyOver(newText.get(), target))
        return FileResult::done;
    if (copyOver(oldText.get(), target))
        return FileResult::cannotWrite;
    writeError("interpreter-interface: " + shownPath(name) + " could not be written over; its old text is kept in " +
               shownPath(oldText.path()) + " and its new text in " + shownPath(newText.path()) + "\n");
    oldText.leaveForTheUser();
    newText.leaveForTheUser();
    return FileResult::cannotWrite;
}

// Writes the new text over the file open as opened, the file itself kept
// (its names, attributes and security): for a file of several names and for
// a folder that takes no new file. The text is first made complete and
// flushed in a copy of the user's alone, and then copied over the file under
// a lock that keeps other programs from writing meanwhile, its old text kept
// until the new one is wholly on the file.
FileResult writeOverFromCopy(HANDLE opened, const std::wstring& name, const TextSource& source)
{
    // The file open for reading too: with the lock held, Windows lets no
    // other handle read it.
    const Handle target(ReOpenFile(opened, GENERIC_READ | GENERIC_WRITE, shareAll, 0));
    KeptCopy newText;
    if (!target.valid() || !newText.create(name) || !writeText(newText.get(), source) ||
        FlushFileBuffers(newText.get()) == 0)
        return FileResult::cannotWrite;
    OVERLAPPED whole{};
    if (LockFileEx(target.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole) ==
        0) {
        writeError("interpreter-interface: " + shownPath(name) + " stays locked by another program\n");
        return FileResult::cannotWrite;
    }
    const FileResult result = copyOverKeepingTheOldText(target.get(), name, newText);
    UnlockFileEx(target.get(), 0, MAXDWORD, MAXDWORD, &whole);
    return result;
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

// The lines go to a new file beside the target, which replaces the target
// only once all of it is on the disk; whatever fails, the old file is left as
// it was and the new one removed.
FileResult writeProgramFile(const std::wstring& name, const TextSource& source)
{
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) != 0)
        return FileResult::cannotOpen;

    // Opening the file that is there for writing, sharing everything, shows
    // whether it may be written at all: refused by its permissions, or held
    // open by a program that shares it with nobody.
    Handle existing(
        CreateFileW(name.c_str(), GENERIC_WRITE, shareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    bool exists = existing.valid();
    if (!exists) {
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND)
            return FileResult::cannotOpen;
    }

    std::wstring target = name;
    if (exists) {
        if (GetFileType(existing.get()) != FILE_TYPE_DISK)
            return writeToStream(existing.get(), source);
        BY_HANDLE_FILE_INFORMATION information{};
        if (GetFileInformationByHandle(existing.get(), &information) != 0 && information.nNumberOfLinks > 1)
            return writeOverFromCopy(existing.get(), name, source);
        // A link stays a link: the file it leads to is replaced. That is the
        // path the system resolved for the open file, whatever the name's
        // attributes say: under Wine a Unix symbolic link shows as a plain
        // file, and ReplaceFileW on its name would remove the file it leads
        // to and leave a plain file in the link's place.
        target = finalPathOf(existing.get(), name);
    }

    std::wstring temporary;
    DWORD error = 0;
    Handle temp(createTemporary(target, temporary, error));
    if (!temp.valid()) {
        if (exists && error == ERROR_ACCESS_DENIED)
            return writeOverFromCopy(existing.get(), name, source);
        return exists ? FileResult::cannotWrite : FileResult::cannotOpen;
    }
    if (exists)
        static_cast<void>(existing.close());  // nothing was written through it

    const bool written = writeText(temp.get(), source) && FlushFileBuffers(temp.get()) != 0 && temp.close() &&
                         putInPlace(temporary, target, exists);
    if (!written) {
        if (temp.valid())
            static_cast<void>(temp.close());
        DeleteFileW(temporary.c_str());
        return FileResult::cannotWrite;
    }
    // The file stays hidden, a system file or out of the index as it was,
    // also where the replacement did not carry that over (MoveFileExW).
    constexpr DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    if (exists && (attributes & kept) != 0)
        SetFileAttributesW(target.c_str(), GetFileAttributesW(target.c_str()) | (attributes & kept));
    return FileResult::done;
}

// A new file for the rescue copy, of the user alone: never over a file that
// is there (taken is then true). Written and flushed whole, or removed.
bool writeNewFile(const std::wstring& name, const TextSource& source, bool& taken)
{
    taken = false;
    UserOnly security;
    const std::wstring path = systemPathOf(name);
    Handle file(
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, security.get(), CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        const DWORD error = GetLastError();
        taken = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
        return false;
    }
    if (writeText(file.get(), source) && FlushFileBuffers(file.get()) != 0 && file.close())
        return true;
    if (file.valid())
        static_cast<void>(file.close());
    DeleteFileW(path.c_str());
    return false;
}

// The rescue copy in one directory ("" for the current one): baseName, or
// the first of baseName.1, baseName.2, … that is free. Empty when none.
std::wstring rescueIn(const std::wstring& directory, const std::wstring& baseName, const TextSource& source)
{
    constexpr int maxNumber = 1000;
    for (int number = 0; number <= maxNumber; ++number) {
        std::wstring name = directory + baseName + (number == 0 ? std::wstring() : L"." + std::to_wstring(number));
        bool taken = false;
        if (writeNewFile(name, source, taken))
            return name;
        if (!taken)
            return {};
    }
    return {};
}

// Reads file block by block through take.
FileResult readBlocks(HANDLE file, const BlockSink& take)
{
    std::string block(blockSize, '\0');
    bool anyRead = false;
    for (;;) {
        if (pendingTermination() != 0)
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
    try {
        std::wstring name;
        if (!filePathOf(fileName, name))
            return FileResult::cannotOpen;
        return writeProgramFile(name, source);
    } catch (const std::bad_alloc&) {
        return FileResult::cannotWrite;
    }
}

std::string saveRescueFile(std::string_view baseName, const TextSource& source)
{
    try {
        std::wstring base;
        if (!windows::toUtf16Name(baseName, base))
            return {};
        std::wstring path = rescueIn(L"", base, source);
        if (const std::wstring profile = folderOfVariable(L"USERPROFILE"); path.empty() && !profile.empty())
            path = rescueIn(profile, base, source);
        return windows::toUtf8(path);
    } catch (const std::bad_alloc&) {
        return {};
    }
}

}  // namespace platform
