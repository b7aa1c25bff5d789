#!/usr/bin/env python3
"""Runs check-child-processes.py on small source trees: every way of running more than
async-signal-safe calls in a forked child, of copying the process, and of starting a process in the
plug-in's code outside its one place must fail it; a child that executes a program or only waits,
the one place, programs of their own, comments and strings must not."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from planted_tree import PlantedTree  # noqa: E402

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check-child-processes.py")

ONE_PLACE = """int startProgram (const juce::File& program, const ProgramStart& how, int& error)
{
    posix_spawn_file_actions_addclosefrom_np (&setup.actions, firstUnused);
    error = posix_spawn (&pid, argv[0], &setup.actions, &setup.attributes, argv.data(), envp.data());
    return error == 0 ? (int) pid : -1;
}
"""

HELPER = """int main (int argc, char** argv)
{
    started = g_spawn_async (nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &pid, nullptr);
}
"""

PROBE_USER = """// The probe is never a fork() of the host; "fork()" in a text neither.
const auto text = R"(if (::fork() == 0) run();)";
auto copy = node->clone();
auto other = block.clone();
"""

WAITING_COPY = """TEST (Editor, KilledHost)
{
    // The copy does nothing but wait.
    if (::fork() == 0)
        for (;;)
            ::pause();
}
"""

FORK_AND_EXEC = """int runTool (const char* path, char* const* argv, int fd)
{
    const pid_t pid = ::fork();
    if (pid < 0)
        return -1;
    if (pid == 0)
    {
        ::dup2 (fd, STDOUT_FILENO);
        ::execv (path, argv);
        ::_exit (127);
    }
    return pid;
}
"""

TOOLS = """void run()
{
    juce::ChildProcess cmake;
    cmake.start ("cmake --version");
    if (FILE* pipe = ::popen (command.c_str(), "r")) ::pclose (pipe);
}
"""

OLD_PROBE = """ProbeOutcome readPluginTypesInChildProcess (juce::AudioPluginFormat& format, const juce::String& file)
{
    pid_t pid = -1;
    {
        const std::lock_guard<std::recursive_mutex> sl (startLock);
        pid = ::fork();
    }
    if (pid == 0)
    {
        ::close (fds[0]);
        runProbeChild (format, file, fds[1]);
    }
    ::close (fds[1]);
}
"""

OLD_RUNNER = """std::optional<int> runInChildProcess (const std::function<int()>& body, int timeLimitMs)
{
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit (body());   // nothing of the parent's exit handlers runs in the child
    return wait (pid, timeLimitMs);
}
"""


class CheckChildProcessesTest(PlantedTree):
    CHECK = CHECK

    def setUp(self):
        super().setUp()
        self.write("plugins/synthesizer/platform/ChildProcesses.cpp", ONE_PLACE)
        self.write("plugins/synthesizer/platform/helper/Helper.cpp", HELPER)
        self.write("plugins/synthesizer/graph/Scan.cpp", PROBE_USER)
        self.write("tests/web/KilledHostTest.cpp", WAITING_COPY)
        self.write("tests/support/Tools.cpp", FORK_AND_EXEC + TOOLS)
        self.write("bench/Ratio.h", "if (FILE* pipe = ::popen (command.c_str(), \"r\")) read (pipe);\n")

    def fails_with(self, path, text, line=None):
        self.write(path, text)
        code, output = self.run_check()
        self.assertNotEqual(code, 0, output)
        self.assertIn(path + ":" + (str(line) + ":" if line else ""), output)
        os.remove(os.path.join(self.root, path))

    def test_children_that_execute_a_program_or_only_wait_pass(self):
        code, output = self.run_check()
        self.assertEqual(code, 0, output)

    def test_a_forked_child_that_runs_more_than_safe_calls_fails(self):
        cases = {
            "plugins/synthesizer/platform/PluginProbe.cpp": (OLD_PROBE, 6),
            "tests/support/PluginTestSupport.cpp": (OLD_RUNNER, 3),
            "tests/graph/Thread.cpp": ("void f()\n{\n    if (fork() == 0) { std::thread t (run); t.join(); ::_exit (0); }\n}\n", 3),
            "tests/graph/Member.cpp": ("pid_t p = fork();\nif (p == 0) { out.write (1); ::_exit (0); }\n", 1),
            "tests/graph/Allocates.cpp": ("pid_t p = vfork();\nif (0 == p) { auto* x = new int; ::execv (a, b); }\n", 1),
            "tests/graph/Prints.cpp": ("if (::vfork () == 0)\n{\n    std::printf (\"child\\n\");\n    ::_exit (0);\n}\n", 1),
            "tests/graph/GoesOn.cpp": ("pid_t p = ::fork();\nif (! p)\n{\n    ::close (fd);\n}\nrunTheRest();\n", 1),
            "tests/graph/Switch.cpp": ("switch (::fork())\n{\n    case 0: ::execv (a, b); ::_exit (1);\n}\n", 1),
            "tests/graph/Ignored.cpp": ("void f()\n{\n    ::fork();\n}\n", 3),
            "tests/graph/OtherTest.cpp": ("const pid_t pid = ::fork();\nif (pid > 0) wait();\n", 1),
            "bench/Nested.cpp": ("pid_t p = fork();\nif (p == 0) { if (x) ::execv (a, b); finish(); ::_exit (1); }\n", 1),
            "tools/render/Copy.cpp": ("::clone (run, stack + size, CLONE_VM | SIGCHLD, nullptr);\n", 1),
            "tools/render/Raw.cpp": ("const long pid = syscall (SYS_fork);\n", 1),
        }
        for path, (text, line) in cases.items():
            with self.subTest(path=path):
                self.fails_with(path, text, line)

    def test_a_process_started_in_the_plugin_outside_the_one_place_fails(self):
        cases = {
            "plugins/synthesizer/platform/WebViewHelperProcess.cpp":
                "error = posix_spawn (&pid, argv[0], &actions, &attributes, argv.data(), environ);\n",
            "plugins/synthesizer/graph/ByHand.cpp": FORK_AND_EXEC,
            "plugins/synthesizer/web/Tool.cpp": "juce::ChildProcess tool;\ntool.start (command);\n",
            "plugins/synthesizer/library/Shell.cpp": "std::system (\"ls\");\n",
            "plugins/synthesizer/library/Pipe.cpp": "FILE* f = ::popen (\"ls\", \"r\");\n",
            "plugins/synthesizer/samples/Exec.cpp": "execvp (argv[0], argv);\n",
            "plugins/synthesizer/ui/Link.cpp": "juce::URL (address).launchInDefaultBrowser();\n",
            "plugins/synthesizer/ui/Document.cpp": "juce::Process::openDocument (path, {});\n",
            "plugins/synthesizer/model/Glib.cpp": "g_spawn_async (nullptr, argv, nullptr, flags, nullptr, nullptr, &pid, nullptr);\n",
        }
        for path, text in cases.items():
            with self.subTest(path=path):
                self.fails_with(path, text, 1 if text != FORK_AND_EXEC else 3)

    def test_a_missing_one_place_fails(self):
        os.remove(os.path.join(self.root, "plugins/synthesizer/platform/ChildProcesses.cpp"))
        code, output = self.run_check()
        self.assertNotEqual(code, 0, output)


if __name__ == "__main__":
    unittest.main()
