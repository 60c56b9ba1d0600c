// The real program, as src/main.cpp runs it, for the one ending no test can
// cause: the console closed under it (or logoff, or shutdown). Keys come
// from a function: A, then none; the A is the one choice. Once the event named
// on the command line is set, the console event given after it (2: close,
// 5: logoff, 6: shutdown) is delivered through the program's own handler, on
// a thread of its own as Windows delivers it.
//
// With the one argument --break-at-key, keys come from the console, and
// Ctrl-Break is delivered through the handler (Wine delivers none) once the
// program waits for a key in key mode. Where the handler does not take it,
// the process ends as Windows' own handling of Ctrl-Break ends it.
#include "console/ConsoleInput.h"
#include "platform/Console.h"
#include "platform/windows/ConsoleEvents.h"
#include "program/InterpreterInterface.h"

#include <windows.h>

#include <cstdlib>
#include <string_view>

namespace {

HANDLE told = nullptr;
DWORD consoleEvent = CTRL_CLOSE_EVENT;

DWORD WINAPI deliverWhenTold(void* /*unused*/)
{
    WaitForSingleObject(told, INFINITE);
    return platform::windows::onConsoleEvent(consoleEvent) != 0 ? 0 : 1;
}

constexpr UINT controlExitCode = 0xC000013AU;  // STATUS_CONTROL_C_EXIT

DWORD WINAPI breakAtKeyMode(void* /*unused*/)
{
    const HANDLE input = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, 0, nullptr);
    DWORD mode = ENABLE_LINE_INPUT;
    while (GetConsoleMode(input, &mode) == 0 || (mode & (ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT)) != 0)
        Sleep(10);
    if (platform::windows::onConsoleEvent(CTRL_BREAK_EVENT) == 0)
        ExitProcess(controlExitCode);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::string_view(argv[1]) == "--break-at-key") {
        CreateThread(nullptr, 0, breakAtKeyMode, nullptr, 0, nullptr);
        platform::startConsole();
        InterpreterInterface interpreter;
        interpreter.runMenu();
        return interpreter.endDialogue();
    }
    if (argc != 3)
        return 2;
    told = OpenEventA(SYNCHRONIZE, FALSE, argv[1]);
    if (told == nullptr)
        return 2;
    consoleEvent = static_cast<DWORD>(std::atoi(argv[2]));
    CreateThread(nullptr, 0, deliverWhenTold, nullptr, 0, nullptr);
    bool pressed = false;
    console::setKeySource([&pressed]() -> int {
        if (pressed)
            return -1;
        pressed = true;
        return 'A';
    });
    platform::startConsole();
    InterpreterInterface interpreter;
    interpreter.runChoice();
    return interpreter.endDialogue();
}
