/*
 * Builds the strace command line and reads the file it writes, in which each line begins with a
 * pid. The reader goes from top to bottom, joins calls that were recorded in two pieces, learns of
 * new pids from the results of the calls that make them, and keeps the first program each pid
 * executed. The first pid in the file is the run itself and is left out of the answer, as are
 * threads.
 */
#include "support/ProcessTrace.h"

#include <map>
#include <regex>
#include <set>
#include <string>

namespace lumivarex::test
{
juce::StringArray processTraceLauncher (const juce::File& traceFile)
{
    // Whole strings; no signals or exits, only the calls.
    return { "/usr/bin/strace", "-f", "-qq", "-e", "signal=none", "-s", "65536", "-e", "trace=execve,clone,clone3,fork,vfork",
             "-o", traceFile.getFullPathName() };
}

namespace
{
// The quoted strings of an execve's text: the path, then the argument list up to its bracket.
void readExecution (const std::string& text, TracedProcess& process)
{
    // Group 1 is the text between the quotes; an escaped quote does not end the string.
    static const std::regex quoted (R"re("((?:[^"\\]|\\.)*)")re");
    const auto unquote = [] (const std::string& s) { return juce::String::fromUTF8 (s.c_str()).replace ("\\\"", "\"").replace ("\\\\", "\\"); };
    auto it = std::sregex_iterator (text.begin(), text.end(), quoted);
    if (it == std::sregex_iterator())
        return;
    process.program = unquote ((*it)[1].str());
    auto last = (size_t) (it->position() + it->length());
    const auto listStart = text.find ('[', last);
    for (++it; it != std::sregex_iterator() && listStart != std::string::npos; ++it)
    {
        // Only the gap between two strings is searched for the closing bracket, so a bracket
        // inside an argument does not end the list. The text "/bin/sh", ["sh", "-c"] gives the
        // program /bin/sh and the arguments sh and -c.
        if (text.substr (last, (size_t) it->position() - last).find (']') != std::string::npos)
            break;
        process.arguments.add (unquote ((*it)[1].str()));
        last = (size_t) (it->position() + it->length());
    }
}
} // namespace

std::vector<TracedProcess> readProcessTrace (const juce::File& traceFile)
{
    static const std::regex callLine (R"(^(\d+)\s+(\w+)\((.*)$)");
    static const std::regex resumedLine (R"(^(\d+)\s+<\.\.\. (\w+) resumed>(.*)$)");
    // Anchored at the line's end to find the call's own result: ") = 34" gives 34 and ") = -1
    // ENOENT (...)" gives -1.
    static const std::regex result (R"(\)\s*=\s*(-?\d+)(\s.*)?$)");

    struct Call
    {
        std::string name, text;
    };
    struct Seen
    {
        TracedProcess process;
        bool onlyAttempts = true;   // nothing but failed executions so far
        bool done = false;          // executed a program, or made another call first
    };
    std::map<int, Call> unfinished;   // by pid: the call whose result is still to come
    std::map<int, Seen> seen;
    std::vector<int> order;
    std::set<int> threads;
    int first = 0;

    // A call of `pid` whose result is known.
    const auto finished = [&] (int pid, const Call& call, long value)
    {
        const bool makes = call.name == "clone" || call.name == "clone3" || call.name == "fork" || call.name == "vfork";
        // The result of a successful clone is the new id, and the CLONE_THREAD flag in the call's
        // text marks it as a thread.
        if (makes && value > 0 && call.text.find ("CLONE_THREAD") != std::string::npos)
            threads.insert ((int) value);
        else if (makes && value > 0 && seen.find ((int) value) == seen.end())
        {
            // A process that makes no traced call of its own still counts.
            seen[(int) value].process.pid = (int) value;
            // The child's own lines can come before its parent's result, so a pid already seen is
            // not added twice.
            order.push_back ((int) value);
        }
        auto& s = seen[pid];
        if (s.done)
            return;
        if (call.name == "execve" && value == 0)
        {
            // A failed execve leaves onlyAttempts set, so failed then successful gives true, while
            // a clone before the successful execve gives false.
            s.process.executedFirst = s.onlyAttempts;
            readExecution (call.text, s.process);
            s.done = true;
        }
        else if (call.name != "execve")
        {
            s.onlyAttempts = false;
        }
    };

    juce::StringArray lines;
    traceFile.readLines (lines);
    for (const auto& l : lines)
    {
        const auto line = l.toStdString();
        std::smatch m;
        int pid = 0;
        Call call;
        if (std::regex_match (line, m, resumedLine))
        {
            pid = std::stoi (m[1]);
            // The first piece holds the name and the opening arguments, the resumed piece the rest
            // and the result; joined, they read like a call written on one line.
            call = unfinished[pid];
            call.text += m[3].str();
            unfinished.erase (pid);
        }
        else if (std::regex_match (line, m, callLine))
        {
            pid = std::stoi (m[1]);
            call = { m[2].str(), m[3].str() };
        }
        else
        {
            continue;
        }
        if (first == 0)
            first = pid;
        if (seen.find (pid) == seen.end())
        {
            seen[pid].process.pid = pid;
            order.push_back (pid);
        }
        if (line.find ("<unfinished ...>") != std::string::npos)
            unfinished[pid] = call;
        else if (std::regex_search (call.text, m, result))
            finished (pid, call, std::stol (m[1]));
    }

    std::vector<TracedProcess> made;
    // Threads are dropped only now because a thread's own lines may precede the result that names
    // it as one.
    for (const int pid : order)
        if (pid != first && threads.count (pid) == 0)
            made.push_back (seen[pid].process);
    return made;
}
} // namespace lumivarex::test
