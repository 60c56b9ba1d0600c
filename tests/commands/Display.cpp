// C: the numbered listing.

#include "commands/Command.h"

using namespace dialogue;

namespace commands {
namespace {

std::string onEmptyProgram(char key) { return display({}, key); }

std::vector<DialogueCase> cases()
{
    // The trailer of C takes one key, so the underscore gets no banner of its own. The second
    // session lists twice: once for the key under test, once for the C that edit adds.
    return {
        {"DisplayEmptyLower", "c_q", "", cat(display({}, 'c'), quit('q'))},
        edit("DisplayListsEveryLineFromZero", {"first", " second", "\tthird"}, 'C', "", "",
             {"first", " second", "\tthird"}),
    };
}

std::string check(std::string_view body, const Lines& before, const Lines& after)
{
    if (after != before)
        return "the lines changed";
    // The listing must be all of body, with nothing before or after it.
    return listingOf(after, body);
}

}  // namespace

extern constinit const CommandTests displayCommand{
    {'C', "[CODE DISPLAY]:", "[CODE DISPLAY]"}, onEmptyProgram, cases, check};

}  // namespace commands
