// Starting the tests' programs in environments of their own.

#include "process.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace harness
{
namespace
{
std::runtime_error systemError(const std::string& what)
{
    return std::runtime_error(what + ": " + std::strerror(errno));
}

ExitStatus decode(const siginfo_t& ended)
{
    if (ended.si_code == CLD_EXITED)
        return {true, ended.si_status};
    return {false, ended.si_status};
}

// Whether a process other than `leader` is still in the group that it leads.
bool othersInGroup(pid_t leader)
{
    bool found = false;
    if (DIR* folder = opendir("/proc"))
    {
        while (const dirent* entry = readdir(folder))
        {
            const pid_t pid = std::atoi(entry->d_name);
            if (pid > 0 && pid != leader && getpgid(pid) == leader)
            {
                found = true;
                break;
            }
        }
        closedir(folder);
    }
    return found;
}

std::string nameOf(const std::string& variable)
{
    return variable.substr(0, variable.find('='));
}

// What ties a program to a desktop session: where it draws, whom it talks
// to, and where it keeps its files.
bool belongsToTheSession(const std::string& name)
{
    static const char* const names[] = {"DISPLAY",          "XAUTHORITY", "WAYLAND_DISPLAY",
                                        "WAYLAND_SOCKET",   "HOME",       "DBUS_SESSION_BUS_ADDRESS",
                                        "SESSION_MANAGER"};
    return name.rfind("XDG_", 0) == 0 ||
           std::find(std::begin(names), std::end(names), name) != std::end(names);
}

// Sets NAME=value in `environment`, in the place of any NAME already there.
void put(std::vector<std::string>& environment, const std::string& variable)
{
    const std::string name = nameOf(variable);
    environment.erase(std::remove_if(environment.begin(), environment.end(),
                                     [&](const std::string& old) { return nameOf(old) == name; }),
                      environment.end());
    environment.push_back(variable);
}
} // namespace

std::vector<std::string> programEnvironment(const DisplayAccess& display, const std::vector<std::string>& added)
{
    std::vector<std::string> environment;
    for (char** variable = environ; *variable != nullptr; ++variable)
        if (!belongsToTheSession(nameOf(*variable)))
            environment.emplace_back(*variable);

    // Programs keep their caches (Mesa's shaders, openbox's sessions) and
    // settings here, not in the user's home.
    const std::string home = HARNESS_HOME;
    for (const std::string& variable :
         {"HOME=" + home, "XDG_CACHE_HOME=" + home + "/.cache", "XDG_CONFIG_HOME=" + home + "/.config",
          "XDG_DATA_HOME=" + home + "/.local/share", "XDG_STATE_HOME=" + home + "/.local/state"})
        put(environment, variable);
    if (!display.name.empty())
        put(environment, "DISPLAY=" + display.name);
    if (!display.authority.empty())
        put(environment, "XAUTHORITY=" + display.authority);
    for (const std::string& variable : added)
    {
        // The dynamic loader splits LD_PRELOAD at spaces: a library in a
        // folder whose path has one is named alone, and found in its folder.
        const std::string preload = "LD_PRELOAD=";
        const std::size_t folderEnd = variable.rfind('/');
        if (variable.rfind(preload, 0) != 0 || variable.find(' ') == std::string::npos || folderEnd == std::string::npos)
        {
            put(environment, variable);
            continue;
        }
        std::string folders = variable.substr(preload.size(), folderEnd - preload.size());
        for (const std::string& old : environment)
            if (nameOf(old) == "LD_LIBRARY_PATH")
                folders += ":" + old.substr(old.find('=') + 1);
        put(environment, preload + variable.substr(folderEnd + 1));
        put(environment, "LD_LIBRARY_PATH=" + folders);
    }
    return environment;
}

std::string temporaryFile(const char* stem)
{
    std::string path = std::string(P_tmpdir) + "/" + stem + "-XXXXXX";
    const int fd = mkstemp(path.data());
    if (fd < 0)
        throw systemError("mkstemp");
    close(fd);
    return path;
}

std::string readFile(const std::string& path)
{
    const std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string describe(const ExitStatus& status)
{
    return status.exited ? "exit status " + std::to_string(status.code) : "signal " + std::to_string(status.code);
}

Process::Process(const std::vector<std::string>& command, const DisplayAccess& display,
                 const std::vector<std::string>& added)
    : m_outPath(temporaryFile("osvinke-stdout")), m_errPath(temporaryFile("osvinke-stderr"))
{
    std::vector<std::string> environment = programEnvironment(display, added);
    std::vector<char*> envp;
    envp.reserve(environment.size() + 1);
    for (std::string& variable : environment)
        envp.push_back(variable.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, m_outPath.c_str(), O_WRONLY | O_TRUNC, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, m_errPath.c_str(), O_WRONLY | O_TRUNC, 0);
    // Nothing else of the test's, or of ctest's, reaches the program: a
    // descriptor limit it is given is then its own.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    std::vector<std::string> words = command;
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    const int error = posix_spawn(&pid, words.at(0).c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        throw std::runtime_error("cannot start " + command.at(0) + ": " + std::strerror(error));
    m_pid = pid;
}

// The leader is reaped only here, after its group: until then its pid, and
// so the group's id, cannot be another process's.
Process::~Process()
{
    kill(-m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
    std::remove(m_outPath.c_str());
    std::remove(m_errPath.c_str());
}

bool Process::running()
{
    if (m_status)
        return false;
    siginfo_t ended = {};
    if (waitid(P_PID, static_cast<id_t>(m_pid), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 && ended.si_pid == m_pid)
        m_status = decode(ended);
    return !m_status;
}

std::optional<ExitStatus> Process::waitForExit(std::chrono::milliseconds timeout)
{
    waitUntil(timeout, [&] { return !running(); });
    return m_status;
}

void Process::terminate()
{
    kill(m_pid, SIGTERM);
    if (!waitForExit(10s))
    {
        kill(-m_pid, SIGKILL);
        waitForExit();
    }
    // What the group started goes with it; the leader waits unreaped.
    waitUntil(10s, [&] { return !othersInGroup(m_pid); });
}

std::string Process::standardOutput() const
{
    return readFile(m_outPath);
}

std::string Process::standardError() const
{
    return readFile(m_errPath);
}
} // namespace harness
