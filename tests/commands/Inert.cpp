// The rows that run nothing: P and E (banner and trailer), T (banner only),
// and every key of no command (its banner only).

#include "commands/Command.h"

using namespace dialogue;
using namespace std::string_literals;

namespace commands {
namespace {

// P ends in a trailer that takes one key: the space is consumed there and is not run as a command.
std::vector<DialogueCase> parseCases()
{
    return {
        {"ParseUpper", "P Q", "", cat(inert('P'), quit())},
        {"ParseLower", "p Q", "", cat(inert('p'), quit())},
    };
}

std::vector<DialogueCase> executeCases()
{
    return {
        {"ExecuteUpper", "E Q", "", cat(inert('E'), quit())},
        {"ExecuteLower", "e Q", "", cat(inert('e'), quit())},
    };
}

std::vector<DialogueCase> toggleCases()
{
    // With no trailer to take a key, the t straight after T is a command itself and gives a second
    // banner.
    return {{"ToggleHasNoTrailer", "TtQ", "", cat(inert('T'), inert('t'), quit())}};
}

std::vector<DialogueCase> unknownCases()
{
    // The key is sent as a carriage return but expected as a line feed, a translation that a
    // terminal makes on input; hence terminalOnly.
    DialogueCase enter{"EnterIsUnknown", "\rQ", "", cat(inert('\n'), quit())};
    enter.terminalOnly = true;
    // The s suffix keeps the NUL bytes: as a plain C string those keys would end before the first
    // one. The first NUL is a command, the second is taken by the trailer of P.
    return {
        {"UnknownKeys", "1 xZ\x1b!Q", "",
         cat(inert('1'), inert(' '), inert('x'), inert('Z'), inert('\x1b'), inert('!'), quit())},
        {"HighCodeIsUnknown", "\xe9\xffQ", "", cat(inert('\xe9'), inert('\xff'), quit())},
        {"NulKeyIsUnknownAndSwallowedAtTheTrailer", "\0P\0Q"s, "", cat(inert('\0'), inert('P'), quit())},
        enter,
    };
}

}  // namespace

extern constinit const CommandTests parseCommand{
    {'P', "[PARSE AND INDENT SOURCE CODE]:", "[PARSE AND INDENT SOURCE CODE]"}, inert, parseCases, writesNothing};
extern constinit const CommandTests executeCommand{
    {'E', "[EXECUTE TO RUN PROGRAM]:", "[EXECUTE TO RUN PROGRAM]"}, inert, executeCases, writesNothing};
extern constinit const CommandTests toggleCommand{
    {'T', "[TOGGLE the debug mode]:", ""}, inert, toggleCases, writesNothing};
// This row must stay last in Registry.cpp's table: commandFor leaves it out of the search and
// falls back to it when no letter matches.
extern constinit const CommandTests unknownKey{{0, "[?? UNKNOWN COMMAND]:", ""}, inert, unknownCases, writesNothing};

}  // namespace commands
