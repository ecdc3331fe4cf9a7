// Starting the tests' programs in environments of their own.

#include "process.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>

namespace harness
{
namespace
{
// Reads errno at the time of the call, so it belongs straight after the call that failed, before
// another one can change errno. It only builds the exception; the caller throws it.
std::runtime_error systemError(const std::string& what)
{
    return std::runtime_error(what + ": " + std::strerror(errno));
}

ExitStatus decode(const siginfo_t& ended)
{
    // si_status holds the exit code only with CLD_EXITED; for a process ended by a signal it holds
    // the signal's number. An exit with 3 becomes {true, 3}, a SIGKILL {false, 9}.
    if (ended.si_code == CLD_EXITED)
        return {true, ended.si_status};
    return {false, ended.si_status};
}

// The temporary files and folders made and not yet removed, for a test
// ended where it stands. Never destroyed: a Process may outlive the other
// static objects.
struct Temporaries
{
    // Held for every change to `paths` and while removeTemporaries walks it.
    std::mutex mutex;
    std::set<std::string> paths;
};

Temporaries& temporaries()
{
    static Temporaries& made = *new Temporaries; // NOLINT(cppcoreguidelines-owning-memory): never destroyed, as above
    return made;
}

// Notes `path` for removeTemporaries and hands it back, so that a function that makes a file or
// folder can end with it. removeTemporary takes the note away again.
std::string kept(std::string path)
{
    Temporaries& made = temporaries();
    const std::lock_guard<std::mutex> lock(made.mutex);
    made.paths.insert(path);
    return path;
}

// The processes on the machine that `chosen` picks.
std::vector<pid_t> processesWhere(const std::function<bool(pid_t)>& chosen)
{
    // Stays empty where /proc cannot be opened. The list is a snapshot: a process in it may have
    // ended by the time the caller looks.
    std::vector<pid_t> picked;
    if (DIR* folder = opendir("/proc"))
    {
        while (const dirent* entry = readdir(folder))
        {
            // atoi gives 0 for entries that are not processes, such as "self" or "meminfo", and
            // the test for a positive pid drops them.
            const pid_t pid = std::atoi(entry->d_name);
            if (pid > 0 && chosen(pid))
                picked.push_back(pid);
        }
        closedir(folder);
    }
    return picked;
}

// The processes other than `leader` in the group that it leads.
std::vector<pid_t> othersInGroup(pid_t leader)
{
    // For a process that has just gone getpgid gives -1, which matches no leader. A member that
    // has ended but is not yet reaped still counts.
    return processesWhere([&](pid_t pid) { return pid != leader && getpgid(pid) == leader; });
}

// The processes whose parent is `parent`.
std::vector<pid_t> childrenOf(pid_t parent)
{
    return processesWhere([&](pid_t pid) {
        // After the name, which may hold spaces and parentheses: state ppid ...
        const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
        // The last parenthesis ends the name, whatever the name holds: in "12 (a) b) S 1 12" the
        // rest is " S 1 12", so the parent is 1. A process gone meanwhile reads as an empty text,
        // the extraction below fails, and it is not picked.
        const std::size_t close = stat.rfind(')');
        std::istringstream fields(close == std::string::npos ? std::string() : stat.substr(close + 1));
        std::string state;
        pid_t ppid = 0;
        return fields >> state >> ppid && ppid == parent;
    });
}

std::string firstLine(const std::string& path)
{
    // Without a newline find gives npos, and substr then returns the whole text; an unreadable
    // file gives an empty line.
    const std::string text = readFile(path);
    return text.substr(0, text.find('\n'));
}

// What the threads of a process are doing: for each kind of them (a name
// without its number), their state, the kernel function they wait in, the
// system call they are in, and the processor time they have had.
std::string threadsOf(pid_t pid)
{
    const std::string folder = "/proc/" + std::to_string(pid);
    // Its words, which the command line ends with a NUL each.
    std::string words = readFile(folder + "/cmdline");
    // The last NUL goes first, so that the words "a" and "b" become "a b" with no space at the
    // end.
    if (!words.empty() && words.back() == '\0')
        words.pop_back();
    std::replace(words.begin(), words.end(), '\0', ' ');
    std::string said = "process " + std::to_string(pid) + ": " + words + "\n";
    DIR* tasks = opendir((folder + "/task").c_str());
    // The process may end between being listed and being looked at; that is reported, not treated
    // as an error.
    if (tasks == nullptr)
        return said + "  gone\n";
    std::vector<pid_t> threads;
    while (const dirent* entry = readdir(tasks))
        if (std::atoi(entry->d_name) > 0)
            threads.push_back(std::atoi(entry->d_name));
    closedir(tasks);
    // Kinds are added as their first thread is met, so this order makes the report list them by
    // their lowest thread id.
    std::sort(threads.begin(), threads.end());
    struct Kind
    {
        // The whole description serves as the key: threads are counted together only where name,
        // state, wait and system call all agree.
        std::string what;
        int count = 0;
        unsigned long long ticks = 0;
    };
    std::vector<Kind> kinds;
    for (const pid_t thread : threads)
    {
        const std::string task = folder + "/task/" + std::to_string(thread);
        // After the name, which may hold spaces and parentheses: state ... utime stime (fields 3, 14, 15).
        const std::string stat = firstLine(task + "/stat");
        const std::size_t close = stat.rfind(')');
        std::istringstream fields(close == std::string::npos ? std::string() : stat.substr(close + 1));
        std::string state;
        std::string field;
        fields >> state;
        unsigned long long user = 0;
        unsigned long long system = 0;
        // The state was field 3, so these ten reads skip fields 4 to 13 and leave the stream at
        // utime, field 14.
        for (int i = 4; i <= 13; ++i)
            fields >> field;
        fields >> user >> system;
        std::string name = firstLine(task + "/comm");
        // Numbered threads of one pool fall together this way: "worker1" and "worker12" both
        // become "worker".
        while (!name.empty() && std::isdigit(static_cast<unsigned char>(name.back())))
            name.pop_back();
        // The system call's number is the first word, with its arguments after it; a line of one
        // word, such as "running", is kept whole.
        const std::string call = firstLine(task + "/syscall");
        const std::string what = name + ": state " + state + ", waiting in " + firstLine(task + "/wchan") +
                                 ", system call " + call.substr(0, call.find(' '));
        auto kind = std::find_if(kinds.begin(), kinds.end(), [&](const Kind& k) { return k.what == what; });
        // insert returns the new element's place, so `kind` is valid below even where the vector
        // had to grow.
        if (kind == kinds.end())
            kind = kinds.insert(kinds.end(), Kind{what});
        ++kind->count;
        kind->ticks += user + system;
    }
    for (const Kind& kind : kinds)
    {
        char time[32];
        // The times in stat are clock ticks: at 100 a second, 250 ticks print as 2.50.
        std::snprintf(time, sizeof time, "%.2f",
                      static_cast<double>(kind.ticks) / static_cast<double>(sysconf(_SC_CLK_TCK)));
        said += "  " + std::to_string(kind.count) + (kind.count == 1 ? " thread " : " threads ") + kind.what + ", " +
                time + " s of processor time\n";
    }
    return said;
}
std::string nameOf(const std::string& variable)
{
    return variable.substr(0, variable.find('='));
}

// What ties a program to a desktop session: where it draws, whom it talks
// to, and where it keeps its files.
bool belongsToTheSession(const std::string& name)
{
    static const char* const names[] = {"DISPLAY",        "XAUTHORITY", "WAYLAND_DISPLAY",
                                        "WAYLAND_SOCKET", "HOME",       "DBUS_SESSION_BUS_ADDRESS",
                                        "SESSION_MANAGER"};
    // rfind from position 0 can match only at the start, so this tests for the prefix; the other
    // names must match in full.
    return name.rfind("XDG_", 0) == 0 || std::find(std::begin(names), std::end(names), name) != std::end(names);
}

// Sets NAME=value in `environment`, in the place of any NAME already there.
void put(std::vector<std::string>& environment, const std::string& variable)
{
    const std::string name = nameOf(variable);
    // Drops every entry of that name, so the last put of a name wins and the list never holds it
    // twice.
    environment.erase(std::remove_if(environment.begin(), environment.end(),
                                     [&](const std::string& old) { return nameOf(old) == name; }),
                      environment.end());
    environment.push_back(variable);
}
} // namespace

std::vector<std::string> programEnvironment(const DisplayAccess& display, const std::vector<std::string>& added)
{
    // The order decides who wins: what is inherited, without the session's variables, then the
    // harness's folders, then the display, and `added` last, which can replace any of them.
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
    // With no name given the program has no DISPLAY at all, since the inherited one was left out
    // above.
    if (!display.name.empty())
        put(environment, "DISPLAY=" + display.name);
    if (!display.authority.empty())
        put(environment, "XAUTHORITY=" + display.authority);
    for (const std::string& variable : added)
        put(environment, variable);
    return environment;
}

std::string processesStartedHere()
{
    std::string said = threadsOf(getpid());
    for (const pid_t child : childrenOf(getpid()))
    {
        // A child started by Process leads a group of its own, so its group shows what it started
        // in turn.
        said += threadsOf(child);
        for (const pid_t other : othersInGroup(child))
            said += threadsOf(other);
    }
    return said;
}

void endProcessesStartedHere()
{
    const std::vector<pid_t> children = childrenOf(getpid());
    // Asked first, so that a server takes its lock file and socket with it.
    for (const pid_t child : children)
    {
        kill(-child, SIGTERM);
        kill(child, SIGTERM);
    }
    waitUntil(5s, [&] {
        return std::all_of(children.begin(), children.end(), [](pid_t child) {
            siginfo_t ended = {};
            // ECHILD: reaped already, by the Process that waited for it.
            const int asked = waitid(P_PID, static_cast<id_t>(child), &ended, WEXITED | WNOHANG | WNOWAIT);
            return (asked == 0 && ended.si_pid == child) || (asked != 0 && errno == ECHILD);
        });
    });
    for (const pid_t child : children)
    {
        kill(-child, SIGKILL);
        kill(child, SIGKILL);
    }
}

void removeTemporaries()
{
    Temporaries& made = temporaries();
    const std::lock_guard<std::mutex> lock(made.mutex);
    for (const std::string& path : made.paths)
    {
        // A path that cannot be removed does not throw, so the others still get their turn.
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    made.paths.clear();
}

std::string processesWith(const std::string& variable)
{
    const std::vector<pid_t> having = processesWhere([&](pid_t pid) {
        const std::string environment = readFile("/proc/" + std::to_string(pid) + "/environ");
        // Entries end with a NUL each: in "A=1\0B=2\0" the first spans 0 to 3, the second 4 to 7,
        // and the start at 8 ends the loop. The whole entry is compared, so `variable` is
        // NAME=value.
        for (std::size_t start = 0, end; start < environment.size(); start = end + 1)
        {
            end = environment.find('\0', start);
            if (end == std::string::npos)
                end = environment.size();
            if (environment.compare(start, end - start, variable) == 0)
                return true;
        }
        return false;
    });
    std::string said;
    for (const pid_t pid : having)
        said += threadsOf(pid);
    return said.empty() ? "no process has " + variable + "\n" : said;
}

std::vector<std::string> preloading(const std::string& library)
{
    const std::size_t slash = library.rfind('/');
    // Without a folder the loader searches for the name by itself, and the library path stays as
    // it is.
    if (slash == std::string::npos)
        return {"LD_PRELOAD=" + library};
    // LD_PRELOAD is split at spaces as well as colons, LD_LIBRARY_PATH not at spaces, so the
    // folder goes into the latter. "/b/lib/x.so" with a path of "/y" gives LD_PRELOAD=x.so and
    // LD_LIBRARY_PATH=/b/lib:/y. An empty old path is not appended, since an empty entry would
    // mean the current folder.
    const char* searched = std::getenv("LD_LIBRARY_PATH");
    std::string path = library.substr(0, slash);
    if (searched != nullptr && *searched != '\0')
        path += std::string(":") + searched;
    return {"LD_PRELOAD=" + library.substr(slash + 1), "LD_LIBRARY_PATH=" + path};
}

std::string temporaryFile(const char* stem)
{
    std::string path = std::string(P_tmpdir) + "/" + stem + "-XXXXXX";
    // mkstemp writes the chosen name over the X's in `path` itself and creates the file; only the
    // name is needed after that.
    const int fd = mkstemp(path.data());
    if (fd < 0)
        throw systemError("mkstemp");
    close(fd);
    return kept(path);
}

std::string temporaryFolder(const std::string& stem, const std::string& in)
{
    std::string path = in + "/" + stem + "-XXXXXX";
    if (mkdtemp(path.data()) == nullptr)
        throw systemError("mkdtemp " + path);
    return kept(path);
}

void removeTemporary(const std::string& path)
{
    {
        // The lock covers only the set and is released before the slower work on the disk.
        Temporaries& made = temporaries();
        const std::lock_guard<std::mutex> lock(made.mutex);
        made.paths.erase(path);
    }
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

std::string readFile(const std::string& path)
{
    // A file that cannot be opened gives an empty string, which the readers of /proc rely on for
    // processes that have gone.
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
    // The pointers lead into the strings of `environment`, which must stay unchanged until
    // posix_spawn has returned. The null pointer marks the end of the list.
    std::vector<char*> envp;
    envp.reserve(environment.size() + 1);
    for (std::string& variable : environment)
        envp.push_back(variable.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // No O_CREAT is needed: temporaryFile has already made both files.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, m_outPath.c_str(), O_WRONLY | O_TRUNC, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, m_errPath.c_str(), O_WRONLY | O_TRUNC, 0);
    // Nothing else of the test's, or of ctest's, reaches the program: a
    // descriptor limit it is given is then its own.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    // A copy, because argv wants pointers to writable characters and `command` is const.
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
    // Group 0 means a new group whose id is the program's own pid; each kill of -m_pid and
    // othersInGroup depend on it.
    posix_spawnattr_setpgroup(&attributes, 0);
    // posix_spawn does not search PATH, so the first word must be a path. It returns the error
    // instead of setting errno, hence no systemError below.
    const int error = posix_spawn(&pid, words.at(0).c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
    {
        // The destructor does not run for an object whose constructor throws, so the files are
        // removed here.
        removeTemporary(m_outPath);
        removeTemporary(m_errPath);
        throw std::runtime_error("cannot start " + command.at(0) + ": " + std::strerror(error));
    }
    m_pid = pid;
}

// The leader is reaped only here, after its group: until then its pid, and
// so the group's id, cannot be another process's.
Process::~Process()
{
    kill(-m_pid, SIGKILL);
    // Still finds the leader after running() has seen it end, since that look does not reap.
    waitpid(m_pid, nullptr, 0);
    removeTemporary(m_outPath);
    removeTemporary(m_errPath);
}

bool Process::running()
{
    // Once known, the status is kept and the system is not asked again.
    if (m_status)
        return false;
    siginfo_t ended = {};
    // Looks without waiting and without reaping, so the pid stays taken until the destructor.
    if (waitid(P_PID, static_cast<id_t>(m_pid), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 && ended.si_pid == m_pid)
        m_status = decode(ended);
    return !m_status;
}

std::optional<ExitStatus> Process::waitForExit(std::chrono::milliseconds timeout)
{
    // Each try calls running(), which fills m_status; it is still empty if the time runs out
    // first.
    waitUntil(timeout, [&] { return !running(); });
    return m_status;
}

void Process::terminate()
{
    // Only the leader is asked, and may end its own children in order. If it takes longer than 10
    // seconds, the whole group is killed.
    kill(m_pid, SIGTERM);
    if (!waitForExit(10s))
    {
        kill(-m_pid, SIGKILL);
        waitForExit();
    }
    // What the group started goes with it; the leader waits unreaped.
    waitUntil(10s, [&] { return othersInGroup(m_pid).empty(); });
}

std::string Process::standardOutput() const
{
    return readFile(m_outPath);
}

std::string Process::standardError() const
{
    return readFile(m_errPath);
}

std::string Process::state()
{
    // When running() returns false it has set m_status, so reading it here is valid.
    std::string said =
        running() ? threadsOf(m_pid) : "process " + std::to_string(m_pid) + ": ended, " + describe(*m_status) + "\n";
    // Listed even when the leader has ended, since members of its group may outlive it.
    for (const pid_t other : othersInGroup(m_pid))
        said += threadsOf(other);
    return said;
}
} // namespace harness
