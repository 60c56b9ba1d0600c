// E: runs nothing; its banner and its trailer.

#include "commands/Command.h"

using namespace dialogue;

namespace commands {
namespace {

std::vector<DialogueCase> cases()
{
    return {
        {"ExecuteUpper", "E Q", "", cat(inert('E'), quit())},
        {"ExecuteLower", "e Q", "", cat(inert('e'), quit())},
    };
}

}  // namespace

extern constinit const CommandTests executeCommand{
    {'E', "[EXECUTE TO RUN PROGRAM]:", "[EXECUTE TO RUN PROGRAM]"}, inert, cases, writesNothing};

}  // namespace commands
