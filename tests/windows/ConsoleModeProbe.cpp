// Runs the program on this process's console and then tells how the console
// input mode was before and after it, and how the program ended:
//   console mode before 1f7 after 1f7 exit c000013a
//
//   console_mode_probe [--interrupt-at-key] PROGRAM [INPUT_FILE]
//
// With INPUT_FILE, the program's standard input is that file. With
// --interrupt-at-key, the probe waits until the program has put the console
// in key mode (line input and echo off), says so ("key mode 1f1"), and then
// sends Ctrl-C to the console (GenerateConsoleCtrlEvent; Wine delivers no
// Ctrl-Break sent that way). The probe outlives Ctrl-C and Ctrl-Break,
// which reach every process on the console, so that it can look at the
// console once the program is gone.
#include <windows.h>

#include <cstdio>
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

}  // namespace

int main(int argc, char** argv)
{
    int next = 1;
    const bool interruptAtKey = argc > next && std::string_view(argv[next]) == "--interrupt-at-key";
    if (interruptAtKey)
        ++next;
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
    std::string commandLine = std::string("\"") + program + "\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    if (inputFile != nullptr) {
        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = CreateFileA(inputFile, GENERIC_READ, FILE_SHARE_READ, &inherit, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
        if (startup.hStdInput == INVALID_HANDLE_VALUE)
            return 5;
        startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
        startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    }
    PROCESS_INFORMATION child{};
    if (CreateProcessA(program, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &child) == 0)
        return 4;
    if (interruptAtKey) {
        DWORD keyMode = 0;
        if (waitForKeyMode(input, child.hProcess, keyMode)) {
            std::printf("\nkey mode %lx\n", static_cast<unsigned long>(keyMode));
            std::fflush(stdout);
            GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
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
