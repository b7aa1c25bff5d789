#include "platform/WebViewHelperProcess.h"

#include "platform/ChildProcesses.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace lumivarex::platform
{
namespace
{
constexpr int helperSocketFd = 3;

juce::String systemError (int code)
{
    return juce::String (std::strerror (code));
}

// Waits up to `timeoutMs` for the process to end, leaving it unreaped so its id (and its
// group's) cannot be taken by another process meanwhile. False when it still runs; true when
// it ended, or when someone else already reaped it (then `reaped` is set).
bool waitForEnd (int pid, int timeoutMs, bool& reaped)
{
    reaped = false;
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    for (;;)
    {
        siginfo_t info {};
        const int result = ::waitid (P_PID, (id_t) pid, &info, WEXITED | WNOHANG | WNOWAIT);
        if (result < 0 && errno == ECHILD)
        {
            reaped = true;
            return true;
        }
        if (result == 0 && info.si_pid == pid)
            return true;
        if (juce::Time::getMillisecondCounter() >= deadline)
            return false;
        ::usleep (2000);
    }
}

// Ends stopped helpers on a thread of its own, so that no caller waits for one. Each gets its grace
// to end by itself (ending WebKit's processes with it); then whatever is left of its group is
// killed, and the helper reaped. Left unreaped until then, its id (and its group's) cannot be taken
// by another process meanwhile. At unload, what is still in its grace is killed at once.
class HelperReaper
{
public:
    static HelperReaper& get()
    {
        static HelperReaper reaper;
        return reaper;
    }

    void add (int pid, int graceMs)
    {
        const std::lock_guard<std::mutex> guard (lock);
        pending.push_back ({ pid, juce::Time::getMillisecondCounterHiRes() + graceMs });
        if (! thread.joinable())
            thread = std::thread ([this] { run(); });
        changed.notify_one();
    }

    ~HelperReaper()
    {
        {
            const std::lock_guard<std::mutex> guard (lock);
            quitting = true;
            changed.notify_one();
        }
        if (thread.joinable())
            thread.join();
    }

private:
    struct Helper
    {
        int pid;
        double deadline;
    };

    void run()
    {
        std::unique_lock<std::mutex> guard (lock);
        for (;;)
        {
            const auto now = juce::Time::getMillisecondCounterHiRes();
            for (auto it = pending.begin(); it != pending.end();)
            {
                bool reaped = false;
                const bool ended = waitForEnd (it->pid, 0, reaped);
                const bool due = ended || quitting || now >= it->deadline;
                if (due && ! reaped)
                    end (it->pid, ended);
                it = due ? pending.erase (it) : std::next (it);
            }
            if (pending.empty())
            {
                if (quitting)
                    return;
                changed.wait (guard);
            }
            else
            {
                changed.wait_for (guard, std::chrono::milliseconds (5));
            }
        }
    }

    static void end (int pid, bool ended)
    {
        // Whatever is left in its group goes too: still unreaped, the group's id is ours alone.
        ::kill (-pid, SIGKILL);
        if (! ended)
            ::kill (pid, SIGKILL);
        ::waitpid (pid, nullptr, 0);
    }

    std::mutex lock;
    std::condition_variable changed;
    std::vector<Helper> pending;
    bool quitting = false;
    std::thread thread;
};
} // namespace

std::unique_ptr<WebViewHelperProcess> WebViewHelperProcess::start (const juce::File& helper, const juce::StringArray& arguments,
                                                                   juce::String& error)
{
    if (! helper.existsAsFile())
    {
        error = "the web view helper is missing (" + helper.getFullPathName() + ")";
        return nullptr;
    }

    int pair[2];
    if (::socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
    {
        error = "no socket for the web view helper: " + systemError (errno);
        return nullptr;
    }
    const int wake = ::eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0)
    {
        error = "no event descriptor for the web view helper: " + systemError (errno);
        ::close (pair[0]);
        ::close (pair[1]);
        return nullptr;
    }

    // The helper's end becomes its descriptor 3, its only one besides the standard three.
    ProgramStart how;
    how.descriptors = { pair[1] };
    how.arguments = { "--fd", juce::String (helperSocketFd) };
    how.arguments.addArray (arguments);

    int spawnError = 0;
    const int pid = startProgram (helper, how, spawnError);
    ::close (pair[1]);
    if (pid < 0)
    {
        error = "cannot start the web view helper: " + systemError (spawnError);
        ::close (pair[0]);
        ::close (wake);
        return nullptr;
    }

    ::fcntl (pair[0], F_SETFL, ::fcntl (pair[0], F_GETFL) | O_NONBLOCK);
    std::unique_ptr<WebViewHelperProcess> process (new WebViewHelperProcess (pid, pair[0], wake));
    process->io = std::thread ([p = process.get()] { p->run(); });
    return process;
}

WebViewHelperProcess::WebViewHelperProcess (int p, int s, int w) : pid (p), socket (s), wakeFd (w) {}

WebViewHelperProcess::~WebViewHelperProcess()
{
    stop();
}

void WebViewHelperProcess::send (const wire::Message& message)
{
    if (disconnected.load())
        return;

    auto frame = wire::encode (message);
    bool overflow = false;
    {
        const std::lock_guard<std::mutex> guard (outLock);
        // Written at once when nothing waits before it; the thread takes over what is left.
        if (outgoing.empty() && threadUnsent.load() == 0)
        {
            const auto n = ::send (socket, frame.data(), frame.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0)
            {
                bytesSent += (std::uint64_t) n;
                frame.erase (0, (std::size_t) n);
            }
            if (frame.empty())
                return;
        }
        outgoing += frame;
        overflow = outgoing.size() + threadUnsent.load() > maxUnsentBytes;
    }

    if (overflow)
        markDisconnected();
    wake();
}

bool WebViewHelperProcess::writeSome (const std::string& sending, std::size_t& sent)
{
    // Outside the lock: a page that reads as fast as the editor writes never holds up a sender.
    while (sent < sending.size())
    {
        const auto n = ::send (socket, sending.data() + sent, sending.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0)
        {
            sent += (std::size_t) n;
            bytesSent += (std::uint64_t) n;
            threadUnsent = sending.size() - sent;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
    return true;
}

void WebViewHelperProcess::wake()
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write (wakeFd, &one, sizeof (one));
}

void WebViewHelperProcess::run()
{
    wire::Reader reader;
    std::vector<char> buffer (65536);
    // What the thread took of `outgoing` to write, and how much of it is written.
    std::string sending;
    std::size_t sent = 0;

    while (! stopping.load() && ! disconnected.load())
    {
        if (sent == sending.size())
        {
            const std::lock_guard<std::mutex> guard (outLock);
            sending.clear();
            sending.swap (outgoing);
            sent = 0;
            threadUnsent = sending.size();
        }
        const bool wantsWrite = sent < sending.size();

        pollfd fds[2] = { { socket, (short) (POLLIN | (wantsWrite ? POLLOUT : 0)), 0 }, { wakeFd, POLLIN, 0 } };
        if (::poll (fds, 2, -1) < 0)
        {
            if (errno == EINTR)
                continue;
            markDisconnected();
            break;
        }

        if ((fds[1].revents & POLLIN) != 0)
        {
            std::uint64_t count = 0;
            [[maybe_unused]] const auto drained = ::read (wakeFd, &count, sizeof (count));
        }

        bool ended = false;
        if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0)
        {
            for (;;)
            {
                const auto n = ::recv (socket, buffer.data(), buffer.size(), MSG_DONTWAIT);
                if (n > 0)
                {
                    bytesReceived += (std::uint64_t) n;
                    reader.append (buffer.data(), (std::size_t) n);
                    continue;
                }
                if (n < 0 && errno == EINTR)
                    continue;
                ended = ! (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
                break;
            }

            bool received = false;
            {
                const std::lock_guard<std::mutex> guard (inLock);
                while (auto message = reader.next())
                {
                    incoming.push_back (std::move (*message));
                    received = true;
                }
            }
            if (received)
                triggerAsyncUpdate();
        }

        if (ended || reader.failed() || ((fds[0].revents & POLLOUT) != 0 && ! writeSome (sending, sent)))
            markDisconnected();
    }
}

void WebViewHelperProcess::markDisconnected()
{
    if (disconnected.exchange (true))
        return;
    {
        const std::lock_guard<std::mutex> guard (inLock);
        disconnectPending = true;
    }
    triggerAsyncUpdate();
    wake();
}

void WebViewHelperProcess::handleAsyncUpdate()
{
    // message thread
    {
        const std::lock_guard<std::mutex> guard (inLock);
        for (auto& message : incoming)
            delivering.push_back (std::move (message));
        incoming.clear();
        ended = ended || std::exchange (disconnectPending, false);
    }
    // A slice that waits for its turn comes first.
    if (! isTimerRunning())
        deliver();
}

void WebViewHelperProcess::timerCallback()
{
    stopTimer();
    deliver();
}

void WebViewHelperProcess::deliver()
{
    // A handler may close the editor, and this object with it. Calls that take long are handed
    // on a slice at a time, and the next slice waits for a timer: the framework runs every message
    // posted meanwhile before it looks at the host's window again.
    const std::weak_ptr<bool> stillHere = alive;
    const auto sliceEnds = juce::Time::getMillisecondCounterHiRes() + sliceMs;
    while (! delivering.empty())
    {
        if (stopped)
            return;
        if (juce::Time::getMillisecondCounterHiRes() >= sliceEnds)
        {
            startTimer (1);
            return;
        }
        const auto message = std::move (delivering.front());
        delivering.pop_front();
        if (onMessage)
            onMessage (message);
        if (stillHere.expired())
            return;
    }
    if (std::exchange (ended, false) && ! stopped && onDisconnected)
        onDisconnected();
}

void WebViewHelperProcess::stop()
{
    if (stopped)
        return;
    stopped = true;
    alive.reset();

    stopping = true;
    wake();
    if (io.joinable())
        io.join();
    cancelPendingUpdate();
    stopTimer();
    disconnected = true;

    // The closed socket is the helper's signal to end; it then ends WebKit's processes itself. The
    // caller (an editor closing on the message thread) does not wait for that.
    ::close (socket);
    ::close (wakeFd);

    constexpr int graceMs = 3000;
    HelperReaper::get().add (pid, graceMs);
}

//==============================================================================
juce::String checkWebViewHelper (const juce::File& helper)
{
    if (! helper.existsAsFile())
        return "the web view helper is missing (" + helper.getFullPathName() + ")";

    int pipeFds[2];
    if (::pipe2 (pipeFds, O_CLOEXEC) != 0)
        return "cannot check the web view helper: " + systemError (errno);

    ProgramStart how;
    how.arguments = { "--check" };
    how.standardError = pipeFds[1];
    int spawnError = 0;
    const int pid = startProgram (helper, how, spawnError);
    ::close (pipeFds[1]);
    if (pid < 0)
    {
        ::close (pipeFds[0]);
        return "cannot start the web view helper: " + systemError (spawnError);
    }

    // What it says on its error output explains a failure (a missing library, most often).
    std::string said;
    constexpr int timeoutMs = 10000;
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    for (;;)
    {
        const auto now = juce::Time::getMillisecondCounter();
        if (now >= deadline)
            break;
        pollfd p { pipeFds[0], POLLIN, 0 };
        if (::poll (&p, 1, (int) (deadline - now)) <= 0)
            continue;
        char chunk[1024];
        const auto n = ::read (pipeFds[0], chunk, sizeof (chunk));
        if (n <= 0)
            break;
        if (said.size() < 4096)
            said.append (chunk, (std::size_t) n);
    }
    ::close (pipeFds[0]);

    bool reaped = false;
    if (! waitForEnd (pid, (int) juce::jmax<juce::int64> (0, (juce::int64) deadline - juce::Time::getMillisecondCounter()), reaped))
    {
        ::kill (-pid, SIGKILL);
        ::waitpid (pid, nullptr, 0);
        return "the web view helper did not answer its check";
    }

    int status = 0;
    if (! reaped)
        ::waitpid (pid, &status, 0);
    if (reaped || (WIFEXITED (status) && WEXITSTATUS (status) == 0))
        return {};

    constexpr int noDisplay = 3;
    if (WIFEXITED (status) && WEXITSTATUS (status) == noDisplay)
        return "no display for the web view";

    const auto firstLine = juce::StringArray::fromLines (juce::String (said)).joinIntoString (" ").trim();
    return "the web view helper cannot run"
           + (firstLine.isNotEmpty() ? ": " + firstLine.substring (0, 300) : juce::String());
}
} // namespace lumivarex::platform
