// P: runs nothing; its banner and its trailer.

#include "commands/Command.h"

using namespace dialogue;

namespace commands {
namespace {

std::vector<DialogueCase> cases()
{
    return {
        {"ParseUpper", "P Q", "", cat(inert('P'), quit())},
        {"ParseLower", "p Q", "", cat(inert('p'), quit())},
    };
}

}  // namespace

extern constinit const CommandTests parseCommand{
    {'P', "[PARSE AND INDENT SOURCE CODE]:", "[PARSE AND INDENT SOURCE CODE]"}, inert, cases, writesNothing};

}  // namespace commands
