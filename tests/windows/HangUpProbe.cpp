// The real program (src/main.cpp, its main renamed interpreterMain) for the
// one ending no test can cause: the console closed under it (or logoff, or
// shutdown). Keys come from a function: A, then none. Once the event named
// on the command line is set, the console's close event is delivered through
// the program's own handler, on a thread of its own as Windows delivers it.
#include "console/ConsoleInput.h"
#include "platform/windows/ConsoleEvents.h"

#include <windows.h>

int interpreterMain();

namespace {

DWORD WINAPI closeWhenTold(void* event)
{
    WaitForSingleObject(static_cast<HANDLE>(event), INFINITE);
    return platform::windows::onConsoleEvent(CTRL_CLOSE_EVENT) != 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    const HANDLE told = OpenEventA(SYNCHRONIZE, FALSE, argv[1]);
    if (told == nullptr)
        return 2;
    CreateThread(nullptr, 0, closeWhenTold, told, 0, nullptr);
    bool pressed = false;
    console::setKeySource([&pressed]() -> int {
        if (pressed)
            return -1;
        pressed = true;
        return 'A';
    });
    return interpreterMain();
}
