/*
 * Plays the web page of a hosted plug-in's editor from the test process. A shell script in a
 * copied bundle joins the editor's socket to two named pipes, and each pump finds new helpers,
 * reads their messages, answers them and runs the message loop. Opening a page claims a connection
 * whose editor has navigated; a native call then sends a message with an id and pumps until the
 * reply with that id arrives. Pumping must happen on the message thread, and the relay must
 * outlive its pages.
 */
#include "support/Vst3PageRelay.h"

#include "support/PluginTestSupport.h"
#include "support/TestEnvironment.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumivarex::test
{
namespace wire = platform::wire;

// One started helper, identified by its process id, with both pipe ends and the state of its
// conversation. It owns the two descriptors and closes those that were opened.
struct Vst3PageRelay::Connection
{
    int pid = 0;
    int fromHelper = -1, toHelper = -1;   // the helper's two named pipes
    wire::Reader reader;
    // The first flag is set by the editor's navigate message, the second when a page takes this
    // connection, so a later open does not take it again.
    bool navigated = false, claimed = false;
    std::string address;
    // Settled calls by id, held until the waiting call collects them.
    std::map<juce::String, juce::var> replies;

    ~Connection()
    {
        for (const int fd : { fromHelper, toHelper })
            if (fd >= 0)
                ::close (fd);
    }
};

Vst3PageRelay::Vst3PageRelay (const juce::String& folderName, const juce::File& builtBundle)
{
    const auto base = getTestHome().getChildFile (folderName);
    // Removing the earlier folder also removes its list of started helpers, whose process ids
    // would otherwise be taken for live ones.
    base.deleteRecursively();
    folder = base.getChildFile ("relay");
    folder.createDirectory();
    copy = base.getChildFile (builtBundle.getFileName());
    builtBundle.copyDirectoryTo (copy);
    // The framework's copy leaves out the programs' permission to run.
    for (const auto& program : copy.getChildFile ("Contents/x86_64-linux").findChildFiles (juce::File::findFiles, false))
        ::chmod (program.getFullPathName().toRawUTF8(), 0755);

    // Each start makes two named pipes of its own and joins the editor's socket (descriptor 3) to
    // them; the check a host's editor runs first passes at once.
    const auto helper = copy.getChildFile ("Contents/x86_64-linux/LumivarexWebView");
    // The process id is recorded after both pipes exist, so a listed helper can be opened straight
    // away. The background cat carries editor output to the test, and the final one carries
    // answers back. Line endings are forced to a plain newline, because a carriage return would
    // become part of the interpreter's name.
    helper.replaceWithText ("#!/bin/sh\n"
                            "[ \"$1\" = --check ] && exit 0\n"
                            "d='" + folder.getFullPathName() + "'\n"
                            "mkfifo \"$d/$$.out\" \"$d/$$.in\" || exit 1\n"
                            "echo $$ >> \"$d/started\"\n"
                            "cat <&3 > \"$d/$$.out\" &\n"
                            "exec cat \"$d/$$.in\" >&3\n",
                            false, false, "\n");
    ::chmod (helper.getFullPathName().toRawUTF8(), 0755);
}

// Defined here because destroying the connections needs their complete type, which the header only
// declares.
Vst3PageRelay::~Vst3PageRelay() = default;

// Reads the whole list on each pump: unknown ids gain a connection, and known ones without a
// writing end get another attempt to open it.
void Vst3PageRelay::acceptNewHelpers()
{
    const auto started = juce::StringArray::fromLines (folder.getChildFile ("started").loadFileAsString());
    for (const auto& line : started)
    {
        const int pid = line.getIntValue();
        if (pid <= 0)
            continue;
        auto known = std::find_if (connections.begin(), connections.end(), [pid] (const auto& c) { return c->pid == pid; });
        if (known == connections.end())
        {
            auto c = std::make_unique<Connection>();
            c->pid = pid;
            // A reading end opens at once; the writing end only once the helper reads.
            c->fromHelper = ::open (folder.getChildFile (juce::String (pid) + ".out").getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK);
            // Connections are appended and not removed while the relay lives, so a page's index
            // stays valid. Holding them by pointer also keeps references valid when the vector
            // grows during a pump.
            connections.push_back (std::move (c));
            known = connections.end() - 1;
        }
        auto& c = **known;
        if (c.toHelper < 0)
        {
            // Without a reader, a non-blocking open for writing fails at once instead of stalling
            // the message thread; the next pump tries again.
            c.toHelper = ::open (folder.getChildFile (juce::String (pid) + ".in").getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK);
            // Once connected, blocking mode returns so that a full pipe makes a write wait rather
            // than fail midway through a frame.
            if (c.toHelper >= 0)
                ::fcntl (c.toHelper, F_SETFL, ::fcntl (c.toHelper, F_GETFL) & ~O_NONBLOCK);
        }
    }
}

void Vst3PageRelay::send (Connection& c, const wire::Message& m)
{
    if (c.toHelper < 0)
        return;
    const auto frame = wire::encode (m);
    size_t sent = 0;
    // A write may accept part of a frame, so the loop resumes at the count already sent. An
    // interrupted write is retried.
    while (sent < frame.size())
    {
        const auto n = ::write (c.toHelper, frame.data() + sent, frame.size() - sent);
        if (n <= 0 && errno != EINTR)
            return;
        sent += n > 0 ? (size_t) n : 0;
    }
}

namespace
{
// The call id and the reply in a script that settles a call: resolve(id, json) or reject(id, text).
std::optional<std::pair<juce::String, juce::var>> settledCall (const juce::String& script)
{
    for (const char* how : { ".resolve(", ".reject(" })
    {
        const int at = script.indexOf (how);
        if (at < 0)
            continue;
        // Cutting at the last closing bracket keeps brackets inside the reply text intact. Square
        // brackets then turn the two arguments into a JSON array: resolve("t1", "{}") becomes
        // ["t1", "{}"].
        const auto inner = script.substring (at + (int) std::strlen (how)).upToLastOccurrenceOf (")", false, false);
        const auto pair = juce::JSON::parse ("[" + inner + "]");
        if (! pair.isArray() || pair.size() != 2)
            return std::nullopt;
        // The second argument is a string holding JSON, so it needs a second parse to become an
        // object.
        if (juce::String (how) == ".resolve(")
            return std::make_pair (pair[0].toString(), juce::JSON::parse (pair[1].toString()));
        // A rejection takes the shape of a failed reply, so callers can check "ok" in both cases.
        // The var returned below shares ownership of this reference-counted object.
        auto* refused = new juce::DynamicObject();
        refused->setProperty ("ok", false);
        refused->setProperty ("error", pair[1]);
        return std::make_pair (pair[0].toString(), juce::var (refused));
    }
    return std::nullopt;
}
} // namespace

void Vst3PageRelay::read (Connection& c)
{
    if (c.fromHelper < 0)
        return;
    char chunk[65536];
    for (;;)
    {
        // The pipe is non-blocking: an error ends the loop when nothing is waiting, and zero means
        // no writer is connected, which is also the case before the helper opens its end. The
        // descriptor therefore stays open for the next pump.
        const auto n = ::read (c.fromHelper, chunk, sizeof (chunk));
        if (n <= 0)
            break;
        c.reader.append (chunk, (size_t) n);
    }
    // The editor's messages for its page, answered as the page's helper answers them.
    while (auto m = c.reader.next())
    {
        switch (m->type)
        {
            // No page is loaded; reporting the same address as finished lets the editor carry on
            // as if it were.
            case wire::Type::navigate:
                c.navigated = true;
                c.address = m->field (0);
                send (c, { wire::Type::loadFinished, { c.address } });
                break;
            // The script is searched for a settled call instead of being run, and is acknowledged
            // even when it settles none.
            case wire::Type::reply:
                if (const auto settled = settledCall (juce::String::fromUTF8 (m->field (0).data(), (int) m->field (0).size())))
                    c.replies[settled->first] = settled->second;
                send (c, { wire::Type::evaluated, { "1" } });
                break;
            case wire::Type::script:
            case wire::Type::event:
                send (c, { wire::Type::evaluated, { "1" } });
                break;
            // These types need no answer here. Listing them instead of using a default lets
            // compiler warnings reveal a newly added type.
            case wire::Type::ready:
            case wire::Type::navigation:
            case wire::Type::loadFinished:
            case wire::Type::loadFailed:
            case wire::Type::resourceRequest:
            case wire::Type::call:
            case wire::Type::stopped:
            case wire::Type::evaluated:
            case wire::Type::listening:
            case wire::Type::navigationAnswer:
            case wire::Type::resource:
            case wire::Type::errorPage:
                break;
        }
    }
}

void Vst3PageRelay::pump()
{
    // New helpers are accepted before reading, so their first messages can be handled in the same
    // round. The short dispatch afterwards lets the editor act on the answers.
    acceptNewHelpers();
    for (auto& c : connections)
        read (*c);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (2);
}

std::unique_ptr<Vst3PageRelay::Page> Vst3PageRelay::open (juce::AudioPluginInstance& instance, int timeoutMs)
{
    auto page = std::make_unique<Page>();
    page->relay = this;
    page->editor.reset (instance.createEditorIfNeeded());
    if (page->editor == nullptr)
        return nullptr;
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    while (juce::Time::getMillisecondCounterHiRes() < deadline)
    {
        pump();
        for (size_t i = 0; i < connections.size(); ++i)
        {
            auto& c = *connections[i];
            // The first unclaimed connection is taken without checking which instance started it,
            // so editors should be opened one after another. With connection 0 claimed, the next
            // page takes 1. The writing end must be open because calls depend on it.
            if (c.navigated && ! c.claimed && c.toHelper >= 0)
            {
                c.claimed = true;
                page->connection = (int) i;
                return page;
            }
        }
    }
    // On timeout the page's destructor closes the editor.
    return nullptr;
}

juce::var Vst3PageRelay::Page::call (const juce::String& name, const juce::String& argumentObjectJson, int timeoutMs)
{
    if (relay == nullptr || connection < 0)
        return {};
    auto& c = *relay->connections[(size_t) connection];
    // The counter belongs to the relay, so ids such as t1 and t2 stay distinct across its pages. A
    // reply that arrives after its call timed out cannot be mistaken for a later one.
    const auto id = "t" + juce::String (relay->nextCallId++);
    juce::DynamicObject::Ptr call (new juce::DynamicObject());
    call->setProperty ("id", id);
    call->setProperty ("name", name);
    juce::Array<juce::var> args;
    args.add (juce::JSON::parse (argumentObjectJson));
    call->setProperty ("args", args);
    relay->send (c, { wire::Type::call, { juce::JSON::toString (juce::var (call.get()), true).toStdString() } });

    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    while (juce::Time::getMillisecondCounterHiRes() < deadline)
    {
        // The reply needs the message loop to run, so waiting must pump rather than sleep.
        relay->pump();
        if (const auto found = c.replies.find (id); found != c.replies.end())
        {
            auto reply = found->second;
            c.replies.erase (found);
            return reply;
        }
    }
    return {};
}

void Vst3PageRelay::Page::close()
{
    // The editor goes first, so the pump can process what its closing leaves behind. A second
    // close, as from the destructor, finds no editor and just pumps again.
    editor.reset();
    if (relay != nullptr)
        relay->pump();
}
} // namespace lumivarex::test
