// interpreter-interface: keeps the source text of a small program in memory
// as numbered lines and edits it through a menu of single-key commands.

#include "platform/Console.h"
#include "program/InterpreterInterface.h"

int main()
{
    platform::startConsole();
    InterpreterInterface myInterpreterInterface;
    myInterpreterInterface.runMenu();
    return myInterpreterInterface.endDialogue();
}
