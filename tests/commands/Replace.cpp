// R: one existing line gets the next line typed as its text.

#include "commands/Command.h"

using namespace dialogue;

namespace dialogue {

// This command's own texts (declared in Dialogue.h).
constinit const std::string_view replaceQuestion = "Which lines do you want to replace ?";
// The line number follows this start, and check reads it from there.
constinit const std::string_view replaceAnnouncementStart = "Enter new contents into line ";
constinit const std::string_view replaceRefusal = "Unable to do it. Not a valid line number.\n";

}  // namespace dialogue

namespace commands {
namespace {

// With nothing to read, R refuses just as it does for a number out of range.
std::string onEmptyProgram(char key) { return command(key, replaceRefused(), {}); }

std::vector<DialogueCase> cases()
{
    return {
        edit("ReplaceMiddleLine", abc, 'R', "1\nnew\n", replaceSteps(1), {"a", "new", "c"}),
        edit("ReplaceFirstLine", abc, 'R', "0\nnew\n", replaceSteps(0), {"new", "b", "c"}),
        edit("ReplaceLastLine", abc, 'R', "2\nnew\n", replaceSteps(2), {"a", "b", "new"}),
        edit("ReplaceOnlyLine", {"a"}, 'R', "0\nz\n", replaceSteps(0), {"z"}),
        edit("ReplaceLowerCaseKey", abc, 'r', "2\nz\n", replaceSteps(2), {"a", "b", "z"}),
        // No terminator here: a single period is new contents like any other.
        edit("ReplaceWithPeriod", abc, 'R', "1\n.\n", replaceSteps(1), {"a", ".", "c"}),
        edit("ReplaceSkipsEmptyLines", abc, 'R', "1\n\n\n  new\n", replaceSteps(1), {"a", "  new", "c"}),
        edit("ReplaceWithSpaces", abc, 'R', "0\n  \n", replaceSteps(0), {"  ", "b", "c"}),
        edit("ReplaceOnePastEndRefused", abc, 'R', "3\n", replaceRefused(), abc),
        edit("ReplaceInEmptyRefused", {}, 'R', "0\n", replaceRefused(), {}),
    };
}

// The new text is not passed in, so the model cannot compare it with what was typed; it checks
// that the other lines stayed and that the listing shows the result.
std::string check(std::string_view body, const Lines& before, const Lines& after)
{
    if (!take(body, cat(replaceQuestion, "\n")))
        return "replace question";
    if (take(body, replaceRefusal)) {
        if (after != before)
            return "the lines changed";
        // A refusal is still followed by the listing, here of the unchanged lines.
        return listingOf(after, body);
    }
    std::size_t number = 0;
    std::string_view rest = body;
    // The number is read from a copy, then the whole announcement is rebuilt from it and matched
    // against body, which also checks the text after the number.
    if (!take(rest, replaceAnnouncementStart) || !takeNumber(rest, number) || !take(body, replaceAnnouncement(number)))
        return "replace announcement";
    // Equal sizes are needed before the loop below, which indexes before by positions in after. An
    // empty program fails here for any number, so it can only pass through the refusal.
    if (number >= before.size() || after.size() != before.size())
        return "replace line number";
    // The line at number is left out because it may hold anything, its old text included.
    for (std::size_t i = 0; i < after.size(); ++i)
        if (i != number && after[i] != before[i])
            return "replace changed another line";
    return listingOf(after, body);
}

}  // namespace

// The trailer's label differs from the banner here, so neither can be derived from the other.
extern constinit const CommandTests replaceCommand{
    {'R', "[REPLACE]:", "[REPLACE ONE LINE]"}, onEmptyProgram, cases, check};

}  // namespace commands
