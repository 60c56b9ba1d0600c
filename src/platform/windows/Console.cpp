// The console on Windows: keys from the console's input events (CONIN$, so
// also when standard input is a file or a pipe), the console input mode, the
// console control events, and standard input and output.
//
// Text is UTF-8 inside the program. Where a handle is a console, the wide
// console functions carry it (converted to and from UTF-16), so the console's
// code pages play no part; files and pipes get and give the bytes as they are.
#include "platform/Console.h"
#include "platform/windows/ConsoleEvents.h"
#include "platform/windows/Text.h"

#include <windows.h>

#include <csignal>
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
HANDLE endingRequested = nullptr;  // set with terminationRequest, wakes the waits

// The bytes of a key read as UTF-8 that are still to be delivered, one per
// readKeyCode, as a terminal delivers them.
std::string pendingKeyBytes;
wchar_t pendingHighSurrogate = 0;

// Standard input read, not yet taken.
std::string pendingInput;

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

}  // namespace

namespace windows {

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
    // The hang-up: the main thread gives up its wait, keeps the lines and
    // ends the process through endBySignal. Windows ends the process when
    // this handler returns, so it does not return.
    InterlockedCompareExchange(&terminationRequest, hangUpRequest, 0);
    SetEvent(endingRequested);
    Sleep(INFINITE);
    return TRUE;
}

}  // namespace windows

namespace {

void onAbort(int /*signalNumber*/) { restoreConsole(); }

LONG WINAPI onCrash(EXCEPTION_POINTERS* /*exception*/)
{
    restoreConsole();
    return EXCEPTION_CONTINUE_SEARCH;
}

// Puts the console input in key mode (no line input, no echo, no escape
// sequences for keys) for the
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
        // Without virtual-terminal input too, so that keys without a
        // character stay key events and do not become escape sequences.
        SetConsoleMode(keyInput, found & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT |
                                                             ENABLE_VIRTUAL_TERMINAL_INPUT));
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
    const unsigned repeats = repeatCount == 0 ? 1U : repeatCount;
    for (unsigned count = 0; count < repeats; ++count)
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
    pending.copy(buffer, count);
    pending.erase(0, count);
    return count;
}

// Standard input is read on a thread of its own, so that the program's wait
// for it can give up when the console is closed: a blocking read of a pipe
// or of the console cannot be broken off reliably everywhere. The thread
// reads only while the program waits for it.
class InputReader {
public:
    // The next bytes of standard input; false at end of input (not
    // remembered: the next call asks again) and when an ending is requested.
    bool read(std::string& bytes)
    {
        if (thread == nullptr && !start())
            return false;
        if (!busy) {
            busy = true;
            SetEvent(request);
        }
        const HANDLE handles[] = {done, endingRequested};
        if (WaitForMultipleObjects(2, handles, FALSE, INFINITE) != WAIT_OBJECT_0)
            return false;  // the thread is left in its read: the process ends
        busy = false;
        bytes = std::move(result);
        result.clear();
        return !ended;
    }

private:
    bool start()
    {
        input = GetStdHandle(STD_INPUT_HANDLE);
        if (input == nullptr || input == INVALID_HANDLE_VALUE)
            return false;
        console = isConsole(input);
        if (endingRequested == nullptr)
            endingRequested = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        request = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        thread = CreateThread(nullptr, 0, &InputReader::run, this, 0, nullptr);
        return thread != nullptr;
    }

    static DWORD WINAPI run(void* self)
    {
        auto& reader = *static_cast<InputReader*>(self);
        for (;;) {
            WaitForSingleObject(reader.request, INFINITE);
            reader.ended = !(reader.console ? reader.readConsole() : reader.readFile());
            SetEvent(reader.done);
        }
    }

    bool readFile()
    {
        char block[64 * 1024];
        DWORD got = 0;
        // A broken pipe is the end of input; any other failure is taken as such.
        if (ReadFile(input, block, sizeof block, &got, nullptr) == 0 || got == 0)
            return false;
        result.assign(block, got);
        return true;
    }

    // One read of a console in line mode, converted to UTF-8. A line that
    // starts with Ctrl-Z is the end of input.
    bool readConsole()
    {
        wchar_t wide[4096];
        DWORD got = 0;
        if (ReadConsoleW(input, wide, static_cast<DWORD>(std::size(wide)), &got, nullptr) == 0)
            return false;
        std::wstring units;
        if (highSurrogate != 0)
            units += highSurrogate;
        highSurrogate = 0;
        units.append(wide, got);
        if (!units.empty() && units.front() == 0x1A)
            return false;
        if (!units.empty() && units.back() >= 0xD800 && units.back() < 0xDC00) {
            highSurrogate = units.back();
            units.pop_back();
        }
        result = windows::toUtf8(units);
        return true;
    }

    HANDLE input = INVALID_HANDLE_VALUE;
    bool console = false;
    HANDLE request = nullptr;
    HANDLE done = nullptr;
    HANDLE thread = nullptr;
    bool busy = false;
    // Written by the thread before it sets done, read after.
    std::string result;
    bool ended = false;
    wchar_t highSurrogate = 0;
};

InputReader inputReader;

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
        DWORD chunk = rest.size() < 8192 ? static_cast<DWORD>(rest.size()) : 8192;
        // A surrogate pair goes out whole.
        if (chunk < rest.size() && rest[chunk - 1] >= 0xD800 && rest[chunk - 1] < 0xDC00)
            --chunk;
        if (WriteConsoleW(output, rest.data(), chunk, &written, nullptr) == 0 || written == 0)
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
        if (WriteFile(output, text.data(), chunk, &written, nullptr) == 0 || written == 0)
            return false;
        text.remove_prefix(written);
    }
    return true;
}

// Reads key events until one gives a character; false when none can come.
bool readKeyEvents()
{
    const KeyMode keyMode;
    while (pendingKeyBytes.empty()) {
        if (!waitForKeyEvent())
            return false;
        INPUT_RECORD record{};
        DWORD got = 0;
        if (ReadConsoleInputW(keyInput, &record, 1, &got) == 0) {
            channelState = KeyChannel::lost;
            return false;
        }
        if (got == 1 && record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown != 0 &&
            record.Event.KeyEvent.uChar.UnicodeChar != 0)
            takeKeyCharacter(record.Event.KeyEvent.uChar.UnicodeChar, record.Event.KeyEvent.wRepeatCount);
    }
    return true;
}

}  // namespace

void startConsole()
{
    endingRequested = CreateEventW(nullptr, TRUE, FALSE, nullptr);

    keyInput = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    channelState = isConsole(keyInput) ? KeyChannel::open : KeyChannel::none;

    // Ctrl-C is taken even where the program that started this one had
    // the console ignore it.
    SetConsoleCtrlHandler(nullptr, FALSE);
    SetConsoleCtrlHandler(windows::onConsoleEvent, TRUE);
    SetUnhandledExceptionFilter(onCrash);
    std::signal(SIGABRT, onAbort);
}

KeyChannel keyChannel() { return channelState; }

int readKeyCode()
{
    if (channelState != KeyChannel::open || pendingTermination() != 0)
        return -1;
    // The bytes of a key beyond ASCII come one per read, as from a terminal.
    if (pendingKeyBytes.empty() && !readKeyEvents())
        return -1;
    const auto code = static_cast<unsigned char>(pendingKeyBytes.front());
    pendingKeyBytes.erase(0, 1);
    return code;
}

std::size_t readInput(char* buffer, std::size_t size)
{
    while (pendingInput.empty()) {
        if (size == 0 || pendingTermination() != 0 || !inputReader.read(pendingInput))
            return 0;
    }
    return takePending(pendingInput, buffer, size);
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

void writeError(std::string_view text)
{
    // The messages end in "\n"; on Windows a line ends in CR LF.
    std::string message;
    for (const char character : text) {
        if (character == '\n')
            message += '\r';
        message += character;
    }
    const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    if (error == nullptr || error == INVALID_HANDLE_VALUE)
        return;
    if (isConsole(error)) {
        const std::wstring wide = windows::toUtf16(message);
        DWORD written = 0;
        WriteConsoleW(error, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
        return;
    }
    static_cast<void>(writeBytes(error, message, false));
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
