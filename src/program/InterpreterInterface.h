// The program being edited, and one operation for each menu command.
#pragma once

#include "program/ProgramLine.h"

#include <string>
#include <string_view>
#include <vector>

class InterpreterInterface {
public:
    InterpreterInterface() = default;

    // Menu.cpp: the menu loop and its command table.
    void runMenu();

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
    // Keeps the lines in interpreter-interface.hup (in the current directory,
    // else in $HOME) when the program is told to end while it holds any.
    void saveRescueCopy();

    // The lines as they stand, for checks from outside the dialogue.
    [[nodiscard]] const std::vector<ProgramLine>& lines() const { return programLines; }

private:
    // Menu.cpp: the trailer that closes a finished command and waits for a
    // key.
    void reportDone(std::string_view label);

    std::vector<ProgramLine> programLines;
};
