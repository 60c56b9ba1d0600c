// Runs the program given on its command line on this process's console
// (with standard input from the file named after it, if any) and then tells
// how the console input mode was before and after it, and how the program
// ended:
//   console mode before 1f7 after 1f7 exit c000013a
// The probe outlives Ctrl-C and Ctrl-Break, which reach every process on the
// console, so that it can look at the console once the program is gone.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

BOOL WINAPI outlive(DWORD event) { return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? TRUE : FALSE; }

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2 && argc != 3)
        return 2;
    SetConsoleCtrlHandler(outlive, TRUE);
    const HANDLE input = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, 0, nullptr);
    DWORD before = 0;
    if (GetConsoleMode(input, &before) == 0)
        return 3;
    std::string commandLine = std::string("\"") + argv[1] + "\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    if (argc == 3) {
        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = CreateFileA(argv[2], GENERIC_READ, FILE_SHARE_READ, &inherit, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
        if (startup.hStdInput == INVALID_HANDLE_VALUE)
            return 5;
        startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
        startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    }
    PROCESS_INFORMATION child{};
    if (CreateProcessA(argv[1], commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &child) == 0)
        return 4;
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
