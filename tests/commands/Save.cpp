// S: every line, each followed by a line break, into the file named.

#include "commands/Command.h"

using namespace dialogue;
using testsupport::Files;
using testsupport::inDirectory;

namespace dialogue {

// This command's own texts (declared in Dialogue.h).
constinit const std::string_view savePrompt = "Name of file to save the program to (ex. file.txt): ";
constinit const std::string_view cannotWrite = "\nCannot write this file!\n\n";

}  // namespace dialogue

namespace commands {
namespace {

std::string onEmptyProgram(char key)
{
    return cat(choose(key), savePrompt, cannotOpen, trailer(commandFor('S').row.label));
}

std::vector<DialogueCase> cases()
{
    std::vector<DialogueCase> cases;
    {
        // Over a longer file, and into a new one: each line as it is held,
        // each followed by a line break.
        const Lines lines = {"10 let a = 1", "   indented", "\t", "cr at the end\r", "\xff\x80 high", " ."};
        Script script;
        script.append(lines).save(inDirectory("prog.txt")).save(inDirectory("new.txt")).quit();
        cases.push_back(
            posixOnly(scripted("SavedOverALongerFileAndNew", script,
                               {{"prog.txt", "something that was there before, longer than what replaces it\n"}},
                               Files{{"new.txt", typed(lines)}, {"prog.txt", typed(lines)}})));
    }
    {
        Script script;
        script.save(inDirectory("empty.txt")).quit();
        cases.push_back(scripted("EmptyProgramGivesEmptyNewFile", script, {}, Files{{"empty.txt", ""}}));
    }
    {
        Script script;
        script.save(inDirectory("prog.txt")).quit();
        cases.push_back(scripted("EmptyProgramTruncatesExistingFile", script, {{"prog.txt", "10 old\n20 contents\n"}},
                                 Files{{"prog.txt", ""}}));
    }
    return cases;
}

std::string check(std::string_view body, const Lines& before, const Lines& after)
{
    if (!take(body, savePrompt))
        return "save prompt";
    if (body != cannotOpen && body != cannotWrite && body != savedCount(after.size()))
        return "save report";
    return after == before ? "" : "the lines changed";
}

}  // namespace

extern constinit const CommandTests saveCommand{
    {'S', "[SAVE]:", "[SAVE CODE INTO A FILE]"}, onEmptyProgram, cases, check};

}  // namespace commands
