#include "platform/ChildProcesses.h"

#include "platform/SystemText.h"

#include <cerrno>
#include <csignal>
#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

extern char** environ;

namespace lumivarex::platform
{
namespace
{
// What posix_spawn needs, released however the start ends.
struct SpawnSetup
{
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    std::vector<int> lifted;

    SpawnSetup()
    {
        posix_spawn_file_actions_init (&actions);
        posix_spawnattr_init (&attributes);
    }

    ~SpawnSetup()
    {
        posix_spawn_file_actions_destroy (&actions);
        posix_spawnattr_destroy (&attributes);
        for (const int fd : lifted)
            ::close (fd);
    }

    // A copy of `fd` at `lowest` or above, closed on exec: a descriptor handed over moves out of
    // the way of those it becomes first, so that no dup2 overwrites one still to be handed over,
    // and none is its own target (a dup2 onto itself would leave it closed on exec).
    int lift (int fd, int lowest)
    {
        const int copy = ::fcntl (fd, F_DUPFD_CLOEXEC, lowest);
        if (copy >= 0)
            lifted.push_back (copy);
        return copy;
    }
};

juce::String nameOf (const std::string& entry)
{
    return juce::String (entry.substr (0, entry.find ('=')));
}
} // namespace

juce::File findProgramBesideModule (const juce::String& name)
{
    // The dynamic loader names a module by the path it was loaded from. The program's own path may
    // be relative to the working folder it started in, which the process may have left since (the
    // framework moves it while it creates a plug-in, on another thread): the kernel's is taken then.
    Dl_info info {};
    const auto path = ::dladdr (reinterpret_cast<void*> (&findProgramBesideModule), &info) != 0 ? textFromSystem (info.dli_fname)
                                                                                                : juce::String();
    if (juce::File::isAbsolutePath (path))
    {
        const juce::File module (path);
        return (module.isSymbolicLink() ? module.getLinkedTarget() : module).getSiblingFile (name);
    }
    return juce::File ("/proc/self/exe").getLinkedTarget().getSiblingFile (name);
}

int startProgram (const juce::File& program, const ProgramStart& how, int& error)
{
    error = 0;
    SpawnSetup setup;
    const int firstUnused = STDERR_FILENO + 1 + (int) how.descriptors.size();

    const auto handOver = [&] (int fd, int as)
    {
        const int lifted = setup.lift (fd, firstUnused);
        if (lifted < 0)
            return false;
        posix_spawn_file_actions_adddup2 (&setup.actions, lifted, as);
        return true;
    };
    posix_spawn_file_actions_addopen (&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    bool handed = true;
    if (how.standardOutput >= 0)
        handed = handOver (how.standardOutput, STDOUT_FILENO);
    else
        posix_spawn_file_actions_addopen (&setup.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (handed && how.standardError >= 0)
        handed = handOver (how.standardError, STDERR_FILENO);
    for (size_t i = 0; handed && i < how.descriptors.size(); ++i)
        handed = handOver (how.descriptors[i], STDERR_FILENO + 1 + (int) i);
    if (! handed)
    {
        error = errno;
        return -1;
    }
    posix_spawn_file_actions_addclosefrom_np (&setup.actions, firstUnused);

    sigset_t none, all;
    sigemptyset (&none);
    sigfillset (&all);
    posix_spawnattr_setsigmask (&setup.attributes, &none);
    posix_spawnattr_setsigdefault (&setup.attributes, &all);
    posix_spawnattr_setpgroup (&setup.attributes, 0);
    posix_spawnattr_setflags (&setup.attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> strings { program.getFullPathName().toStdString() };
    for (const auto& a : how.arguments)
        strings.push_back (a.toStdString());
    std::vector<char*> argv;
    for (auto& s : strings)
        argv.push_back (s.data());
    argv.push_back (nullptr);

    juce::StringArray given;
    for (const auto& entry : how.environment)
        given.add (nameOf (entry));
    std::vector<std::string> entries;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e)
        if (! given.contains (nameOf (*e)))
            entries.emplace_back (*e);
    entries.insert (entries.end(), how.environment.begin(), how.environment.end());
    std::vector<char*> envp;
    for (auto& s : entries)
        envp.push_back (s.data());
    envp.push_back (nullptr);

    pid_t pid = -1;
    error = posix_spawn (&pid, argv[0], &setup.actions, &setup.attributes, argv.data(), envp.data());
    return error == 0 ? (int) pid : -1;
}
} // namespace lumivarex::platform
