// The real program, as src/main.cpp runs it, for the one ending no test can
// cause: the console closed under it (or logoff, or shutdown). Keys come
// from a function: A, then none; the A is the one choice. Once the event named
// on the command line is set, the console event given after it (2: close,
// 5: logoff, 6: shutdown) is delivered through the program's own handler, on
// a thread of its own as Windows delivers it.
#include "console/ConsoleInput.h"
#include "platform/Console.h"
#include "platform/windows/ConsoleEvents.h"
#include "program/InterpreterInterface.h"

#include <windows.h>

#include <cstdlib>

namespace {

HANDLE told = nullptr;
DWORD consoleEvent = CTRL_CLOSE_EVENT;

DWORD WINAPI deliverWhenTold(void* /*unused*/)
{
    WaitForSingleObject(told, INFINITE);
    return platform::windows::onConsoleEvent(consoleEvent) != 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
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
