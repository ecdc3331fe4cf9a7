#pragma once

// Starting the programs that the tests drive, each in an environment built for
// it, with its standard output and error caught in files; waiting with a time
// limit; and the files that go with that.

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace harness
{
using namespace std::chrono_literals;

// Generous: one frame of the figure takes a few hundred milliseconds in software.
constexpr std::chrono::milliseconds defaultTimeout = 60s;
constexpr auto pollInterval = 10ms;

template <typename Predicate>
bool waitUntil(std::chrono::milliseconds timeout, Predicate done)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done())
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(pollInterval);
    }
    return true;
}

struct ExitStatus
{
    bool exited = false; // false: ended by a signal
    int code = 0;        // the exit code or the signal number
};

std::string describe(const ExitStatus& status);

// The X display a program is started on: its name, and the file of the cookie
// that its server asks for, where it asks for one. No name: no display.
struct DisplayAccess
{
    DisplayAccess() = default;
    DisplayAccess(std::string displayName, std::string cookieFile = {})
        : name(std::move(displayName)), authority(std::move(cookieFile))
    {
    }
    DisplayAccess(const char* displayName) : name(displayName) {}

    std::string name;
    std::string authority;
};

// The environment that a test's program starts with: the caller's, without
// anything that belongs to the caller's desktop session (its display, Wayland
// socket, session bus, runtime folder, home and XDG folders), with a home and
// XDG folders of the tests' own in the build tree instead; then the display
// given, then `added` (NAME=value entries), each of which replaces a variable
// of the same name.
std::vector<std::string> programEnvironment(const DisplayAccess& display, const std::vector<std::string>& added);

// One run of a program, in a process group of its own, which is killed with it.
class Process
{
  public:
    Process(const std::string& path, const DisplayAccess& display) : Process(std::vector<std::string>{path}, display) {}
    // The command's first word is the program's path.
    Process(const std::vector<std::string>& command, const DisplayAccess& display,
            const std::vector<std::string>& added = {});
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    std::optional<ExitStatus> waitForExit(std::chrono::milliseconds timeout = defaultTimeout);
    // Asks the program to end, which may then end what it started, and waits
    // for it; kills the whole group where it does not end.
    void terminate();
    bool running();
    // The process started: the program itself, where the command starts no shell.
    int pid() const { return m_pid; }
    std::string standardOutput() const;
    std::string standardError() const;
    // For a failure's message: what the program and each process it started
    // were doing, from /proc (each thread's state, where it waits, its
    // processor time), or how it ended.
    std::string state();

  private:
    int m_pid = -1;
    std::optional<ExitStatus> m_status;
    std::string m_outPath;
    std::string m_errPath;
};

// For a failure's message: what each process whose environment holds
// `variable` (NAME=value) is doing, as Process::state says it.
std::string processesWith(const std::string& variable);

// For a test that has run too long: what this process's threads, each
// process that it started and what those started are doing, as
// Process::state says it; the end of all those processes, asked first and
// then killed; and the removal of every temporary file and folder that is
// still there.
std::string processesStartedHere();
void endProcessesStartedHere();
void removeTemporaries();

// The variables that load `library` into a program before its own libraries.
// ld.so splits LD_PRELOAD at spaces, with no escaping, so that names the
// library alone, and its folder goes first in LD_LIBRARY_PATH, which is split
// only at colons and semicolons.
std::vector<std::string> preloading(const std::string& library);

// A new empty file, and a new empty folder (in the temporary folder unless
// `in` names another), of the caller's alone, named after `stem`; their
// removal, with all they hold; and what a file holds.
std::string temporaryFile(const char* stem);
std::string temporaryFolder(const std::string& stem, const std::string& in = P_tmpdir);
void removeTemporary(const std::string& path);
std::string readFile(const std::string& path);
} // namespace harness
