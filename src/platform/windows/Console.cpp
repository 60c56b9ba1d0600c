// The console on Windows: keys from the console's input events (CONIN$, so
// also when standard input is a file or a pipe), the console input mode, the
// console control events, and standard input and output.
//
// Text is UTF-8 inside the program. Where a handle is a console, the wide
// console functions carry it (converted to and from UTF-16), so the console's
// code pages play no part; files and pipes get and give the bytes as they are.
#include "platform/Console.h"
#include "console/Keys.h"
#include "platform/windows/ConsoleEvents.h"
#include "platform/windows/Text.h"

#include <windows.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace platform {
namespace {

// What the process ends with when a console event ends it, as Windows' own
// handling of those events gives.
constexpr UINT controlExitCode = 0xC000013AU;  // STATUS_CONTROL_C_EXIT

// The request numbers takeEndingRequest reports, as on POSIX: a closed
// console, logoff and shutdown are the hang-up, Ctrl-C the interrupt and
// Ctrl-Break the break.
constexpr int hangUpRequest = 1;
constexpr int interruptRequest = SIGINT;
constexpr int breakRequest = SIGBREAK;

// Shared with the console control handler, which Windows runs on a thread of
// its own.
HANDLE keyInput = INVALID_HANDLE_VALUE;  // CONIN$
DWORD keyModeSaved = 0;
volatile LONG inKeyMode = 0;
volatile LONG terminationRequest = 0;

// Before startConsole there is no console to read keys from.
Ending firstEnding = Ending::noTerminal;

// The bytes of a key read as UTF-8 that are still to be delivered, one per
// readKeyCode, as a terminal delivers them.
std::string pendingKeyBytes;
wchar_t pendingHighSurrogate = 0;

// Standard input read, not yet taken.
std::string pendingInput;

// The end of a UTF-8 sequence that a write to the console split.
std::string pendingOutput;

void noteEnding(Ending ending)
{
    if (firstEnding == Ending::notYet)
        firstEnding = ending;
}

bool terminationRequested() { return InterlockedCompareExchange(&terminationRequest, 0, 0) != 0; }

// Set once a hang-up is requested; every wait of the program gives up on it.
HANDLE endingEvent()
{
    static const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return event;
}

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
    // The main thread gives up its wait (a save under way is finished
    // first), keeps the lines and ends the process through endBySignal.
    const auto request = [](int number) {
        InterlockedCompareExchange(&terminationRequest, number, 0);
        SetEvent(endingEvent());
    };
    switch (event) {
    case CTRL_C_EVENT:
        request(interruptRequest);
        return TRUE;  // taken: the process goes on to its end
    case CTRL_BREAK_EVENT:
        request(breakRequest);
        return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        // The hang-up. Windows ends the process when this handler returns,
        // so it does not return.
        request(hangUpRequest);
        Sleep(INFINITE);
        return TRUE;
    default:
        return FALSE;
    }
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
// sequences for keys) for the lifetime of the object and back exactly as it
// was found afterwards. Ctrl-C and Ctrl-Break stay console events.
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

// Keys that are no key of their own: the modifiers pressed alone (Shift,
// Ctrl, Alt and AltGr, the Windows keys, Caps Lock, Num Lock, Scroll Lock).
bool isModifier(WORD virtualKey)
{
    switch (virtualKey) {
    case VK_SHIFT:
    case VK_LSHIFT:
    case VK_RSHIFT:
    case VK_CONTROL:
    case VK_LCONTROL:
    case VK_RCONTROL:
    case VK_MENU:
    case VK_LMENU:
    case VK_RMENU:
    case VK_LWIN:
    case VK_RWIN:
    case VK_CAPITAL:
    case VK_NUMLOCK:
    case VK_SCROLL:
        return true;
    default:
        return false;
    }
}

// The keypad keys that type a character by its number while Alt is held:
// the character comes when Alt is let go.
bool isKeypadDigit(const KEY_EVENT_RECORD& key)
{
    const WORD virtualKey = key.wVirtualKeyCode;
    if (virtualKey >= VK_NUMPAD0 && virtualKey <= VK_NUMPAD9)
        return true;
    // With Num Lock off the keypad's digits are the movement keys, told
    // apart from the keys of their own by not being "enhanced".
    return (key.dwControlKeyState & ENHANCED_KEY) == 0 &&
           ((virtualKey >= VK_PRIOR && virtualKey <= VK_DOWN) || virtualKey == VK_INSERT || virtualKey == VK_CLEAR);
}

// Adds what one key event gives to the key bytes waiting to be delivered:
// its character; ESC (27) for a key that gives no character of its own (an
// arrow, Home, Delete, a function key, Alt with a letter), once as a
// terminal sends it; nothing for a modifier pressed alone, a dead key (its
// character comes with the next key) or a key let go, but for the character
// typed by number with Alt, which comes when Alt is let go.
void takeKeyEvent(const KEY_EVENT_RECORD& key)
{
    const DWORD state = key.dwControlKeyState;
    const bool alt = (state & (LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED)) != 0;
    // AltGr is Ctrl and the right Alt together; what it types is a character.
    const bool altAlone = alt && (state & (LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED)) == 0;
    const wchar_t character = key.uChar.UnicodeChar;
    if (key.bKeyDown == 0) {
        if (key.wVirtualKeyCode == VK_MENU && character != 0)
            takeKeyCharacter(character, 1);
        return;
    }
    if (character != 0 && !altAlone) {
        takeKeyCharacter(character, key.wRepeatCount);
        return;
    }
    if (character == 0 && (isModifier(key.wVirtualKeyCode) || (altAlone && isKeypadDigit(key)) ||
                           (MapVirtualKeyW(key.wVirtualKeyCode, MAPVK_VK_TO_CHAR) & 0x80000000U) != 0))
        return;
    pendingKeyBytes.append(key.wRepeatCount == 0 ? 1U : key.wRepeatCount, '\x1b');
}

// Waits for console input events or an ending; false for the ending.
bool waitForKeyEvent()
{
    if (terminationRequested())
        return false;
    const HANDLE handles[] = {endingEvent(), keyInput};
    // A failed wait is left to the read to report.
    return WaitForMultipleObjects(2, handles, FALSE, INFINITE) != WAIT_OBJECT_0;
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
            noteEnding(Ending::terminalLost);
            return false;
        }
        if (got == 1 && record.EventType == KEY_EVENT)
            takeKeyEvent(record.Event.KeyEvent);
    }
    return true;
}

// Standard input and output are read and written on a thread of their own,
// so that the program's wait for them can give up when the console is
// closed: a blocking read or write of a pipe or of the console (held by a
// selection, say) cannot be broken off reliably everywhere. The thread works
// only while the program waits for it; what a job uses it owns.
class Worker {
public:
    // Runs job on the worker's thread and waits for it; false when a hang-up
    // came first (the job is then left to itself, and the worker to it) or
    // no thread could be had.
    bool run(std::function<void()> job)
    {
        if (abandoned || (thread == nullptr && !start()))
            return false;
        pending = std::move(job);
        SetEvent(request);
        const HANDLE handles[] = {done, endingEvent()};
        if (WaitForMultipleObjects(2, handles, FALSE, INFINITE) != WAIT_OBJECT_0) {
            abandoned = true;
            return false;
        }
        return true;
    }

private:
    bool start()
    {
        request = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        thread = CreateThread(nullptr, 0, &Worker::loop, this, 0, nullptr);
        return request != nullptr && done != nullptr && thread != nullptr;
    }

    static DWORD WINAPI loop(void* self)
    {
        auto& worker = *static_cast<Worker*>(self);
        for (;;) {
            WaitForSingleObject(worker.request, INFINITE);
            worker.pending();
            SetEvent(worker.done);
        }
    }

    HANDLE request = nullptr;
    HANDLE done = nullptr;
    HANDLE thread = nullptr;
    std::function<void()> pending;
    bool abandoned = false;
};

Worker standardStreams;

// The worker's side of standard input: what one read gave. Ctrl-Z at the
// start of a console line is the end of input, reported to that read only.
struct InputRead {
    std::string bytes;
    bool ended = false;
};

InputRead readFileOnce(HANDLE input)
{
    InputRead result;
    std::string block(std::size_t{64} * 1024, '\0');
    DWORD got = 0;
    // A broken pipe is the end of input; any other failure is taken as such.
    if (ReadFile(input, block.data(), static_cast<DWORD>(block.size()), &got, nullptr) == 0 || got == 0) {
        result.ended = true;
        return result;
    }
    block.resize(got);
    result.bytes = std::move(block);
    return result;
}

wchar_t inputHighSurrogate = 0;  // the worker's alone

InputRead readConsoleOnce(HANDLE input)
{
    InputRead result;
    std::wstring wide(4096, L'\0');
    DWORD got = 0;
    if (ReadConsoleW(input, wide.data(), static_cast<DWORD>(wide.size()), &got, nullptr) == 0) {
        result.ended = true;
        return result;
    }
    wide.resize(got);
    if (inputHighSurrogate != 0)
        wide.insert(wide.begin(), inputHighSurrogate);
    inputHighSurrogate = 0;
    if (!wide.empty() && wide.front() == 0x1A) {
        result.ended = true;
        return result;
    }
    if (!wide.empty() && wide.back() >= 0xD800 && wide.back() < 0xDC00) {
        inputHighSurrogate = wide.back();
        wide.pop_back();
    }
    result.bytes = windows::toUtf8(wide);
    return result;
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

bool writeConsoleText(HANDLE output, std::wstring_view text)
{
    while (!text.empty()) {
        DWORD written = 0;
        DWORD chunk = text.size() < 8192 ? static_cast<DWORD>(text.size()) : 8192;
        // A surrogate pair goes out whole.
        if (chunk < text.size() && text[chunk - 1] >= 0xD800 && text[chunk - 1] < 0xDC00)
            --chunk;
        if (WriteConsoleW(output, text.data(), chunk, &written, nullptr) == 0 || written == 0)
            return false;
        text.remove_prefix(written);
    }
    return true;
}

bool writeBytes(HANDLE output, std::string_view text)
{
    while (!text.empty()) {
        const DWORD chunk = text.size() < (1U << 20) ? static_cast<DWORD>(text.size()) : (1U << 20);
        DWORD written = 0;
        if (WriteFile(output, text.data(), chunk, &written, nullptr) == 0 || written == 0)
            return false;
        text.remove_prefix(written);
    }
    return true;
}

// Writes text to handle as the handle takes it: converted for a console,
// as it is for a file or a pipe.
bool writeTo(HANDLE handle, bool console, const std::string& text, const std::wstring& wide)
{
    return console ? writeConsoleText(handle, wide) : writeBytes(handle, text);
}

}  // namespace

void startConsole()
{
    static_cast<void>(endingEvent());
    keyInput = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    firstEnding = isConsole(keyInput) ? Ending::notYet : Ending::noTerminal;

    // Ctrl-C is taken even where the program that started this one had
    // the console ignore it.
    SetConsoleCtrlHandler(nullptr, FALSE);
    SetConsoleCtrlHandler(windows::onConsoleEvent, TRUE);
    SetUnhandledExceptionFilter(onCrash);
    std::signal(SIGABRT, onAbort);
}

Ending ending() { return terminationRequested() ? Ending::signal : firstEnding; }

int readKeyCode(std::string& character)
{
    character.clear();
    if (ending() != Ending::notYet)
        return -1;
    if (pendingKeyBytes.empty() && !readKeyEvents())
        return -1;
    // A character of several bytes is one key; the key events give its bytes
    // together.
    const std::size_t length = std::max<std::size_t>(console::utf8Length(pendingKeyBytes), 1);
    character = pendingKeyBytes.substr(0, length);
    pendingKeyBytes.erase(0, length);
    return static_cast<unsigned char>(character[0]);
}

std::size_t readInput(char* buffer, std::size_t size)
{
    while (pendingInput.empty()) {
        if (size == 0 || firstEnding == Ending::outputLost || terminationRequested())
            return 0;
        const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
        if (input == nullptr || input == INVALID_HANDLE_VALUE)
            return 0;
        const bool console = isConsole(input);
        auto result = std::make_shared<InputRead>();
        const bool finished = standardStreams.run(
            [input, console, result] { *result = console ? readConsoleOnce(input) : readFileOnce(input); });
        if (!finished || result->ended || terminationRequested())
            return 0;
        pendingInput = std::move(result->bytes);
    }
    const std::size_t count = pendingInput.size() < size ? pendingInput.size() : size;
    pendingInput.copy(buffer, count);
    pendingInput.erase(0, count);
    return count;
}

bool writeOutput(std::string_view text)
{
    if (firstEnding == Ending::outputLost || terminationRequested())
        return false;
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    const bool console = isConsole(output);
    std::string bytes;
    std::wstring wide;
    if (console) {
        pendingOutput.append(text);
        const std::size_t whole = wholeSequences(pendingOutput);
        wide = windows::toUtf16(std::string_view(pendingOutput).substr(0, whole));
        pendingOutput.erase(0, whole);
    } else {
        bytes.assign(text);
    }
    // The worker keeps its own copy of the text: it may outlive this wait.
    auto written = std::make_shared<bool>(false);
    const bool finished =
        standardStreams.run([output, console, bytes = std::move(bytes), wide = std::move(wide), written] {
            *written = output != nullptr && output != INVALID_HANDLE_VALUE && writeTo(output, console, bytes, wide);
        });
    if (!finished || terminationRequested())
        return false;
    if (!*written) {
        // A full disk, a closed pipe, no standard output at all: the
        // dialogue cannot be shown any more.
        noteEnding(Ending::outputLost);
        return false;
    }
    return true;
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
    // Standard error may be a pipe that nobody reads: the message is given
    // up after a second rather than keep the program from ending. The
    // thread owns what it writes.
    struct Job {
        HANDLE handle;
        bool console;
        std::string bytes;
        std::wstring wide;
    };
    const bool console = isConsole(error);
    auto* job = new Job{error, console, console ? std::string() : message,
                        console ? windows::toUtf16(message) : std::wstring()};
    const HANDLE thread = CreateThread(
        nullptr, 0,
        [](void* data) -> DWORD {
            const std::unique_ptr<Job> owned(static_cast<Job*>(data));
            return writeTo(owned->handle, owned->console, owned->bytes, owned->wide) ? 0 : 1;
        },
        job, 0, nullptr);
    if (thread == nullptr) {
        delete job;
        return;
    }
    WaitForSingleObject(thread, 1000);
    CloseHandle(thread);
}

void keepOnCrash(void (* /*rescue*/)()) {}

int takeEndingRequest() { return static_cast<int>(InterlockedCompareExchange(&terminationRequest, 0, 0)); }

void endBySignal(int /*signalNumber*/)
{
    restoreConsole();
    InterlockedExchange(&inKeyMode, 0);
    ExitProcess(controlExitCode);
}

bool outputIsTerminal()
{
    static const bool console = isConsole(GetStdHandle(STD_OUTPUT_HANDLE));
    return console;
}

}  // namespace platform
