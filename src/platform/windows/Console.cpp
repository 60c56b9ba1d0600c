// The console on Windows: keys from the console's input events (CONIN$, so
// also when standard input is a file or a pipe), the console input mode, the
// console control events, and standard input and output.
//
// Text is UTF-8 inside the program. Where a handle is a console, the wide
// console functions carry it (converted to and from UTF-16), so the console's
// code pages play no part; files and pipes get and give the bytes as they are.
#include "platform/Console.h"
#include "platform/windows/Text.h"

#include <windows.h>

#include <csignal>
#include <cstring>
#include <string>
#include <string_view>

namespace platform {
namespace {

// What the process ends with when a console event ends it, as Windows' own
// handling of those events gives.
constexpr UINT controlExitCode = 0xC000013AU;  // STATUS_CONTROL_C_EXIT

// The request numbers pendingTermination reports, as on POSIX: a closed
// console, logoff and shutdown are the hang-up.
constexpr int hangUpRequest = 1;

// Shared with the console control handler, which Windows runs on a thread of
// its own.
HANDLE keyInput = INVALID_HANDLE_VALUE;  // CONIN$
KeyChannel channelState = KeyChannel::none;
DWORD keyModeSaved = 0;
volatile LONG inKeyMode = 0;
volatile LONG terminationRequest = 0;
HANDLE endingRequested = nullptr;  // set with terminationRequest, wakes the key wait
HANDLE mainThread = nullptr;

// While the main thread sits in a read or write that may block, the control
// handler cancels it; the lock makes sure it cancels nothing else (a rescue
// file being written, say).
CRITICAL_SECTION blockingLock;
bool inBlockingCall = false;

// The bytes of a key read as UTF-8 that are still to be delivered, one per
// readKeyCode, as a terminal delivers them.
std::string pendingKeyBytes;
wchar_t pendingHighSurrogate = 0;

// Standard input read from a console, converted, not yet taken.
std::string pendingInput;
wchar_t pendingInputSurrogate = 0;

// The end of a UTF-8 sequence that a write to the console split.
std::string pendingOutput;

void restoreConsole()
{
    if (InterlockedCompareExchange(&inKeyMode, 0, 0) != 0)
        SetConsoleMode(keyInput, keyModeSaved);
}

bool isConsole(HANDLE handle)
{
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

class BlockingCall {
public:
    BlockingCall()
    {
        EnterCriticalSection(&blockingLock);
        inBlockingCall = true;
        LeaveCriticalSection(&blockingLock);
    }
    BlockingCall(const BlockingCall&) = delete;
    BlockingCall& operator=(const BlockingCall&) = delete;
    ~BlockingCall()
    {
        EnterCriticalSection(&blockingLock);
        inBlockingCall = false;
        LeaveCriticalSection(&blockingLock);
    }
};

BOOL WINAPI onConsoleEvent(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        // As SIGINT on a terminal: the console as it was, and the end.
        restoreConsole();
        TerminateProcess(GetCurrentProcess(), controlExitCode);
        return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        break;
    default:
        return FALSE;
    }
    // The hang-up: the main thread gives up its read, keeps the lines and
    // ends the process through endBySignal. Windows ends the process when
    // this handler returns, so it does not return; a blocking read that
    // started just after a cancel is cancelled on the next round.
    InterlockedCompareExchange(&terminationRequest, hangUpRequest, 0);
    SetEvent(endingRequested);
    for (;;) {
        EnterCriticalSection(&blockingLock);
        if (inBlockingCall)
            CancelSynchronousIo(mainThread);
        LeaveCriticalSection(&blockingLock);
        Sleep(50);
    }
}

void onAbort(int /*signalNumber*/) { restoreConsole(); }

LONG WINAPI onCrash(EXCEPTION_POINTERS* /*exception*/)
{
    restoreConsole();
    return EXCEPTION_CONTINUE_SEARCH;
}

// Puts the console input in key mode (no line input, no echo) for the
// lifetime of the object and back exactly as it was found afterwards.
// Ctrl-C and Ctrl-Break stay console events.
class KeyMode {
public:
    KeyMode()
    {
        DWORD found = 0;
        if (GetConsoleMode(keyInput, &found) == 0)
            return;
        keyModeSaved = found;
        InterlockedExchange(&inKeyMode, 1);
        active = true;
        SetConsoleMode(keyInput, found & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT));
    }
    KeyMode(const KeyMode&) = delete;
    KeyMode& operator=(const KeyMode&) = delete;
    ~KeyMode()
    {
        if (!active)
            return;
        SetConsoleMode(keyInput, keyModeSaved);
        InterlockedExchange(&inKeyMode, 0);
    }

private:
    bool active = false;
};

// Adds the character of one key event (UTF-16, perhaps half of a surrogate
// pair) to the key bytes waiting to be delivered.
void takeKeyCharacter(wchar_t character, WORD repeatCount)
{
    std::wstring units;
    if (character >= 0xD800 && character < 0xDC00) {
        pendingHighSurrogate = character;
        return;
    }
    if (character >= 0xDC00 && character < 0xE000) {
        if (pendingHighSurrogate == 0)
            return;
        units = {pendingHighSurrogate, character};
    } else {
        units = {character};
    }
    pendingHighSurrogate = 0;
    const std::string bytes = windows::toUtf8(units);
    for (WORD count = 0; count < (repeatCount == 0 ? 1 : repeatCount); ++count)
        pendingKeyBytes += bytes;
}

// Waits for console input events or an ending; false for the ending.
bool waitForKeyEvent()
{
    const HANDLE handles[] = {endingRequested, keyInput};
    for (;;) {
        if (InterlockedCompareExchange(&terminationRequest, 0, 0) != 0)
            return false;
        const DWORD ready = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
        if (ready == WAIT_OBJECT_0)
            return false;
        if (ready == WAIT_OBJECT_0 + 1)
            return true;
        return true;  // let the read itself report the fault
    }
}

std::size_t takePending(std::string& pending, char* buffer, std::size_t size)
{
    const std::size_t count = pending.size() < size ? pending.size() : size;
    std::memcpy(buffer, pending.data(), count);
    pending.erase(0, count);
    return count;
}

// One read of a console in line mode, converted to UTF-8. A line that
// starts with Ctrl-Z is the end of input, reported to this read only.
std::size_t readConsoleInput(HANDLE input, char* buffer, std::size_t size)
{
    for (;;) {
        if (!pendingInput.empty())
            return takePending(pendingInput, buffer, size);
        if (InterlockedCompareExchange(&terminationRequest, 0, 0) != 0)
            return 0;
        wchar_t wide[4096];
        DWORD got = 0;
        BOOL read = FALSE;
        {
            const BlockingCall blocking;
            read = ReadConsoleW(input, wide, static_cast<DWORD>(std::size(wide)), &got, nullptr);
        }
        if (read == 0 || InterlockedCompareExchange(&terminationRequest, 0, 0) != 0)
            return 0;
        if (got == 0)
            continue;
        std::wstring units;
        if (pendingInputSurrogate != 0)
            units += pendingInputSurrogate;
        pendingInputSurrogate = 0;
        units.append(wide, got);
        if (units.front() == 0x1A)
            return 0;
        if (units.back() >= 0xD800 && units.back() < 0xDC00) {
            pendingInputSurrogate = units.back();
            units.pop_back();
        }
        pendingInput = windows::toUtf8(units);
    }
}

// The longest start of text that ends on a whole UTF-8 sequence.
std::size_t wholeSequences(std::string_view text)
{
    std::size_t back = 0;
    while (back < 3 && back < text.size() &&
           (static_cast<unsigned char>(text[text.size() - 1 - back]) & 0xC0U) == 0x80U)
        ++back;
    if (back == text.size())
        return text.size();
    const auto lead = static_cast<unsigned char>(text[text.size() - 1 - back]);
    std::size_t length = 1;
    if ((lead & 0xE0U) == 0xC0U)
        length = 2;
    else if ((lead & 0xF0U) == 0xE0U)
        length = 3;
    else if ((lead & 0xF8U) == 0xF0U)
        length = 4;
    return back + 1 < length ? text.size() - 1 - back : text.size();
}

bool writeConsoleText(HANDLE output, std::string_view text)
{
    pendingOutput.append(text);
    const std::size_t whole = wholeSequences(pendingOutput);
    std::wstring wide = windows::toUtf16(std::string_view(pendingOutput).substr(0, whole));
    pendingOutput.erase(0, whole);
    std::wstring_view rest = wide;
    while (!rest.empty()) {
        if (InterlockedCompareExchange(&terminationRequest, 0, 0) != 0)
            return false;
        DWORD written = 0;
        const DWORD chunk = rest.size() < 8192 ? static_cast<DWORD>(rest.size()) : 8192;
        BOOL done = FALSE;
        {
            const BlockingCall blocking;
            done = WriteConsoleW(output, rest.data(), chunk, &written, nullptr);
        }
        if (done == 0 || written == 0)
            return false;
        rest.remove_prefix(written);
    }
    return true;
}

bool writeBytes(HANDLE output, std::string_view text, bool interruptible)
{
    while (!text.empty()) {
        if (interruptible && InterlockedCompareExchange(&terminationRequest, 0, 0) != 0)
            return false;
        const DWORD chunk = text.size() < (1U << 20) ? static_cast<DWORD>(text.size()) : (1U << 20);
        DWORD written = 0;
        BOOL done = FALSE;
        if (interruptible) {
            const BlockingCall blocking;
            done = WriteFile(output, text.data(), chunk, &written, nullptr);
        } else {
            done = WriteFile(output, text.data(), chunk, &written, nullptr);
        }
        if (done == 0 || written == 0)
            return false;
        text.remove_prefix(written);
    }
    return true;
}

}  // namespace

void startConsole()
{
    InitializeCriticalSection(&blockingLock);
    endingRequested = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &mainThread, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);

    keyInput = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    channelState = isConsole(keyInput) ? KeyChannel::open : KeyChannel::none;

    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
    SetUnhandledExceptionFilter(onCrash);
    std::signal(SIGABRT, onAbort);
}

KeyChannel keyChannel() { return channelState; }

int readKeyCode()
{
    if (!pendingKeyBytes.empty()) {
        const auto code = static_cast<unsigned char>(pendingKeyBytes.front());
        pendingKeyBytes.erase(0, 1);
        return code;
    }
    if (channelState != KeyChannel::open || pendingTermination() != 0)
        return -1;
    const KeyMode keyMode;
    while (pendingKeyBytes.empty()) {
        if (!waitForKeyEvent())
            return -1;
        INPUT_RECORD record{};
        DWORD got = 0;
        if (ReadConsoleInputW(keyInput, &record, 1, &got) == 0) {
            channelState = KeyChannel::lost;
            return -1;
        }
        if (got == 1 && record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown != 0 &&
            record.Event.KeyEvent.uChar.UnicodeChar != 0)
            takeKeyCharacter(record.Event.KeyEvent.uChar.UnicodeChar, record.Event.KeyEvent.wRepeatCount);
    }
    const auto code = static_cast<unsigned char>(pendingKeyBytes.front());
    pendingKeyBytes.erase(0, 1);
    return code;
}

std::size_t readInput(char* buffer, std::size_t size)
{
    if (size == 0 || pendingTermination() != 0)
        return 0;
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    if (input == nullptr || input == INVALID_HANDLE_VALUE)
        return 0;
    if (isConsole(input))
        return readConsoleInput(input, buffer, size);
    const DWORD chunk = size < (1U << 30) ? static_cast<DWORD>(size) : (1U << 30);
    DWORD got = 0;
    BOOL read = FALSE;
    {
        const BlockingCall blocking;
        read = ReadFile(input, buffer, chunk, &got, nullptr);
    }
    // A broken pipe is the end of input; any other failure is taken as such.
    if (read == 0 || pendingTermination() != 0)
        return 0;
    return got;
}

bool writeOutput(std::string_view text)
{
    if (pendingTermination() != 0)
        return false;
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    if (output == nullptr || output == INVALID_HANDLE_VALUE)
        return false;
    if (isConsole(output))
        return writeConsoleText(output, text);
    return writeBytes(output, text, true);
}

void writeError(std::string_view message)
{
    // The messages end in "\n"; on Windows a line ends in CR LF.
    std::string text;
    for (const char character : message) {
        if (character == '\n')
            text += '\r';
        text += character;
    }
    const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    if (error == nullptr || error == INVALID_HANDLE_VALUE)
        return;
    if (isConsole(error)) {
        const std::wstring wide = windows::toUtf16(text);
        DWORD written = 0;
        WriteConsoleW(error, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
        return;
    }
    static_cast<void>(writeBytes(error, text, false));
}

int pendingTermination() { return static_cast<int>(InterlockedCompareExchange(&terminationRequest, 0, 0)); }

bool keysEnded() { return channelState != KeyChannel::open || pendingTermination() != 0; }

void endBySignal(int /*signalNumber*/)
{
    restoreConsole();
    InterlockedExchange(&inKeyMode, 0);
    ExitProcess(controlExitCode);
}

}  // namespace platform
