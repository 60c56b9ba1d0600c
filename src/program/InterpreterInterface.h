// The program being edited, and one operation for each menu command.
#pragma once

#include "program/ProgramLines.h"

#include <csignal>
#include <string_view>

class InterpreterInterface {
public:
    InterpreterInterface() = default;

    // Menu.cpp: the menu and its command table. runChoice shows the menu,
    // reads one key and runs the command it selects; false once the dialogue
    // cannot go on: Q was chosen, or platform::ending() is past notYet (where
    // no terminal was started it always is, so there each choice is false).
    // runMenu runs choices until one is false.
    void runMenu();
    bool runChoice();

    // Ending.cpp: what follows the last choice, by how the dialogue ended:
    // the lines kept in the rescue copy on every way out but Q and having had
    // no terminal, the reason on standard error, and the exit status. Ended
    // by a signal, it ends the process as that signal would instead.
    [[nodiscard]] int endDialogue();

    // CodeDisplay.cpp: the numbered listing.
    void displayCode();

    // AppendInsert.cpp
    void appendLines();
    void insertLines();

    // DeleteReplace.cpp
    void deleteLines();
    void replaceOneLine();

    // ProgramFiles.cpp
    void loadProgram();
    void saveCode();
    // Keeps the lines, if there are any, in interpreter-interface.hup (.hup.1,
    // .hup.2, ... where that is taken; in the current directory, else in
    // $HOME, %USERPROFILE% on Windows) and says where on standard error.
    // endDialogue calls it for each ending that loses the user's session:
    // the terminal gone, standard output failed, and a request to end
    // (a hang-up, Ctrl-C, …). saveRescueCopyAfterCrash does the same from
    // a crash signal's handler (main has it called there): it takes no
    // memory and makes only async-signal-safe calls on POSIX systems. Of
    // all the calls, only the first makes a copy.
    void saveRescueCopy();
    void saveRescueCopyAfterCrash() noexcept;

    // The lines as they stand, for checks from outside the dialogue.
    [[nodiscard]] const ProgramLines& lines() const { return programLines; }

private:
    // Menu.cpp: the trailer that closes a finished command and waits for a
    // key.
    void reportDone(std::string_view label);

    ProgramLines programLines;
    volatile std::sig_atomic_t rescueTried = 0;
};
