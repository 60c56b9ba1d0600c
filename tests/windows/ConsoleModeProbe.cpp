// Runs the program on this process's console and then tells how the console
// input mode was before and after it, and how the program ended:
//   console mode before 1f7 after 1f7 exit c000013a
//
//   console_mode_probe [--interrupt-at-key | --modifiers-at-key] [--argument ARGUMENT] [--output OUTPUT_FILE]
//                      PROGRAM [INPUT_FILE]
//
// With INPUT_FILE, the program's standard input is that file; with
// OUTPUT_FILE, its standard output is that file, made anew. With
// --interrupt-at-key, the probe waits until the program has put the console
// in key mode (line input and echo off), says so ("key mode 1f1"), and then
// sends Ctrl-C to the console (GenerateConsoleCtrlEvent; Wine delivers no
// Ctrl-Break sent that way). The probe outlives Ctrl-C and Ctrl-Break,
// which reach every process on the console, so that it can look at the
// console once the program is gone. With --modifiers-at-key, it puts key
// events in the console's input once the program is in key mode: every
// modifier key pressed and let go alone (Shift, Ctrl, Alt, AltGr, Caps Lock,
// Num Lock, the Windows keys), then a capital A typed with Shift, as a
// keyboard gives them. ARGUMENT is given to the program.
#include <windows.h>

#include <cstdio>
#include <iterator>
#include <string>
#include <string_view>

namespace {

BOOL WINAPI outlive(DWORD event) { return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? TRUE : FALSE; }

constexpr DWORD lineModes = ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT;

// Waits for key mode while the program runs; false when it ends first or
// does not get there within a minute.
bool waitForKeyMode(HANDLE input, HANDLE program, DWORD& seen)
{
    for (int round = 0; round < 6000; ++round) {
        if (GetConsoleMode(input, &seen) != 0 && (seen & lineModes) == 0)
            return true;
        if (WaitForSingleObject(program, 10) == WAIT_OBJECT_0)
            return false;
    }
    return false;
}

KEY_EVENT_RECORD keyEvent(bool down, WORD virtualKey, wchar_t character, DWORD state)
{
    KEY_EVENT_RECORD key{};
    key.bKeyDown = down ? TRUE : FALSE;
    key.wRepeatCount = 1;
    key.wVirtualKeyCode = virtualKey;
    key.wVirtualScanCode = static_cast<WORD>(MapVirtualKeyW(virtualKey, MAPVK_VK_TO_VSC));
    key.uChar.UnicodeChar = character;
    key.dwControlKeyState = state;
    return key;
}

void typeModifiersThenShiftedA(HANDLE input)
{
    struct Modifier {
        WORD virtualKey;
        DWORD stateWhileDown;
    };
    const Modifier modifiers[] = {
        {VK_SHIFT, SHIFT_PRESSED},
        {VK_CONTROL, LEFT_CTRL_PRESSED},
        {VK_MENU, LEFT_ALT_PRESSED},
        // AltGr: the left Ctrl, then the right Alt with it.
        {VK_CONTROL, LEFT_CTRL_PRESSED},
        {VK_MENU, LEFT_CTRL_PRESSED | RIGHT_ALT_PRESSED | ENHANCED_KEY},
        {VK_CAPITAL, CAPSLOCK_ON},
        {VK_NUMLOCK, NUMLOCK_ON | ENHANCED_KEY},
        {VK_LWIN, ENHANCED_KEY},
        {VK_RWIN, ENHANCED_KEY},
    };
    INPUT_RECORD records[2 * std::size(modifiers) + 4]{};
    std::size_t count = 0;
    const auto add = [&](const KEY_EVENT_RECORD& key) {
        records[count].EventType = KEY_EVENT;
        records[count].Event.KeyEvent = key;
        ++count;
    };
    for (const Modifier& modifier : modifiers) {
        add(keyEvent(true, modifier.virtualKey, 0, modifier.stateWhileDown));
        add(keyEvent(false, modifier.virtualKey, 0, modifier.stateWhileDown & (CAPSLOCK_ON | NUMLOCK_ON)));
    }
    add(keyEvent(true, VK_SHIFT, 0, SHIFT_PRESSED));
    add(keyEvent(true, 'A', L'A', SHIFT_PRESSED));
    add(keyEvent(false, 'A', L'A', SHIFT_PRESSED));
    add(keyEvent(false, VK_SHIFT, 0, 0));
    DWORD written = 0;
    WriteConsoleInputW(input, records, static_cast<DWORD>(count), &written);
}

}  // namespace

int main(int argc, char** argv)
{
    int next = 1;
    const bool interruptAtKey = argc > next && std::string_view(argv[next]) == "--interrupt-at-key";
    if (interruptAtKey)
        ++next;
    const bool modifiersAtKey = argc > next && std::string_view(argv[next]) == "--modifiers-at-key";
    if (modifiersAtKey)
        ++next;
    std::string argument;
    if (argc > next + 1 && std::string_view(argv[next]) == "--argument") {
        argument = argv[next + 1];
        next += 2;
    }
    const char* outputFile = nullptr;
    if (argc > next + 1 && std::string_view(argv[next]) == "--output") {
        outputFile = argv[next + 1];
        next += 2;
    }
    if (argc - next != 1 && argc - next != 2)
        return 2;
    const char* program = argv[next];
    const char* inputFile = argc - next == 2 ? argv[next + 1] : nullptr;

    SetConsoleCtrlHandler(outlive, TRUE);
    const HANDLE input = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, 0, nullptr);
    DWORD before = 0;
    if (GetConsoleMode(input, &before) == 0)
        return 3;
    std::string commandLine = std::string("\"") + program + "\"" + (argument.empty() ? "" : " " + argument);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    if (inputFile != nullptr || outputFile != nullptr) {
        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = inputFile == nullptr ? GetStdHandle(STD_INPUT_HANDLE)
                                                 : CreateFileA(inputFile, GENERIC_READ, FILE_SHARE_READ, &inherit,
                                                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        startup.hStdOutput = outputFile == nullptr ? GetStdHandle(STD_OUTPUT_HANDLE)
                                                   : CreateFileA(outputFile, GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                                                                 CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (startup.hStdInput == INVALID_HANDLE_VALUE || startup.hStdOutput == INVALID_HANDLE_VALUE)
            return 5;
        startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    }
    PROCESS_INFORMATION child{};
    if (CreateProcessA(program, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &child) == 0)
        return 4;
    if (interruptAtKey || modifiersAtKey) {
        DWORD keyMode = 0;
        if (waitForKeyMode(input, child.hProcess, keyMode)) {
            if (interruptAtKey) {
                std::printf("\nkey mode %lx\n", static_cast<unsigned long>(keyMode));
                std::fflush(stdout);
                GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
            } else {
                typeModifiersThenShiftedA(input);
            }
        }
    }
    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD status = 0;
    GetExitCodeProcess(child.hProcess, &status);
    DWORD after = 0;
    GetConsoleMode(input, &after);
    std::printf("\nconsole mode before %lx after %lx exit %lx\n", static_cast<unsigned long>(before),
                static_cast<unsigned long>(after), static_cast<unsigned long>(status));
    std::fflush(stdout);
    return 0;
}
