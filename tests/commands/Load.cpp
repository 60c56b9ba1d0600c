// L: the lines of a file, echoed as they are read, in place of the program.

#include "commands/Command.h"

using namespace dialogue;
using namespace std::string_literals;

namespace dialogue {

// This command's own texts (declared in Dialogue.h).
constinit const std::string_view loadPrompt = "Name of file to upload program from (ex. file.txt): ";
constinit const std::string_view cannotRead = "\nCannot read this file!\n";

}  // namespace dialogue

namespace commands {
namespace {

std::string onEmptyProgram(char key)
{
    return cat(choose(key), loadPrompt, cannotOpen, trailer(commandFor('L').row.label));
}

// The program held before is replaced by what the file holds, echoed line by
// line as it is read; the listing afterwards shows the same lines, and the
// file is as it was.
std::vector<DialogueCase> cases()
{
    struct Content {
        const char* name;
        std::string text;
        Lines lines;
        bool posixOnly = false;
    };
    const Content contents[] = {
        {"ThreeLines",
         "10 let a = 1\n20 let b = 2\n30 print a + b\n",
         {"10 let a = 1", "20 let b = 2", "30 print a + b"}},
        {"EmptyLinesBetweenStatementsAreSkipped", "one\n\n\ntwo\n\nthree\n", {"one", "two", "three"}},
        {"EmptyLinesAtStartAndEnd", "\n\nfirst\nlast\n\n\n", {"first", "last"}},
        {"EmptyFileEmptiesTheProgram", "", {}},
        {"OnlyEmptyLinesEmptiesTheProgram", "\n\n\n", {}},
        {"LastLineWithoutLineBreakIsKept", "first\nlast", {"first", "last"}},
        {"SingleLineWithoutLineBreak", "only", {"only"}},
        {"CarriageReturnsStayInTheLine", "a\r\n\r\nb\r\nc\r", {"a\r", "\r", "b\r", "c\r"}, true},
        {"SpacesAndTabsAreLines", "  \n\t\n x \n", {"  ", "\t", " x "}},
        {"BytesUnchanged",
         "caf\xc3\xa9\n\xff\x80\x01\x7f\nnul\0byte\n"s,
         {"caf\xc3\xa9", "\xff\x80\x01\x7f", "nul\0byte"s}},
    };
    std::vector<DialogueCase> cases;
    for (const Content& content : contents) {
        Script script;
        script.append({"old line 1", "old line 2"}).load(testsupport::inDirectory("prog.txt"), content.lines);
        script.display().quit();
        DialogueCase entry = scripted(cat("Load", content.name), script, {{"prog.txt", content.text}});
        entry.posixOnly = content.posixOnly;
        cases.push_back(std::move(entry));
    }
    return cases;
}

// A file whose text turns out not to be valid (UTF-16 that is not) is
// refused after the lines before the fault were echoed, numbered from 0.
bool isRefusedLoad(std::string_view body, std::string& fault)
{
    if (body.size() < cannotRead.size() || body.substr(body.size() - cannotRead.size()) != cannotRead)
        return false;
    std::string_view echoed = body.substr(0, body.size() - cannotRead.size());
    for (std::size_t echo = 0; !echoed.empty(); ++echo) {
        std::size_t number = 0;
        if (!take(echoed, "Line[") || !takeNumber(echoed, number) || number != echo || !take(echoed, "] read:") ||
            echoed.find('\n') == std::string_view::npos) {
            fault = "echoes before a refused load";
            return true;
        }
        echoed.remove_prefix(echoed.find('\n') + 1);
    }
    return true;
}

std::string check(std::string_view body, const Lines& before, const Lines& after)
{
    if (!take(body, loadPrompt))
        return "load prompt";
    std::string fault;
    if (body == cannotOpen || isRefusedLoad(body, fault)) {
        if (!fault.empty())
            return fault;
        return after == before ? "" : "the lines changed";
    }
    return body == echoes(after) ? "" : "load echoes";
}

}  // namespace

extern constinit const CommandTests loadCommand{
    {'L', "[LOAD PROGRAM]:", "[LOAD PROGRAM]"}, onEmptyProgram, cases, check};

}  // namespace commands
