// The tests' own X servers and window managers.

#include "display_servers.hpp"
#include "x_windows.hpp"

#include <X11/Xlib.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>

namespace harness
{
namespace
{
// The program's window may go away between two requests; a failed request must
// fail that call, not end the test process as Xlib's default handler would.
int ignoreXError(Display*, XErrorEvent*)
{
    return 0;
}

std::runtime_error systemError(const std::string& what)
{
    return std::runtime_error(what + ": " + std::strerror(errno));
}

// XOpenDisplay reads the cookie's file from XAUTHORITY, so it is set for that
// call alone, and what was there before is put back.
Display* openDisplay(const DisplayAccess& access)
{
    if (access.authority.empty())
        return XOpenDisplay(access.name.c_str());
    const char* before = std::getenv("XAUTHORITY");
    const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
    setenv("XAUTHORITY", access.authority.c_str(), 1);
    Display* display = XOpenDisplay(access.name.c_str());
    if (saved)
        setenv("XAUTHORITY", saved->c_str(), 1);
    else
        unsetenv("XAUTHORITY");
    return display;
}

// A compliant manager names its check window on the root once it manages the screen.
bool waitUntilManaged(Display* display, Process& manager)
{
    const bool managing = waitUntil(defaultTimeout, [&] {
        return managerRunning(display) || !manager.running();
    });
    return managing && manager.running();
}
} // namespace

bool resetsWhenItsLastClientLeaves(const DisplayAccess& access)
{
    Display* first = openDisplay(access);
    if (first == nullptr)
        return false;
    XInternAtom(first, "OSVINKE_RESET_PROBE", False);
    XSync(first, False);
    XCloseDisplay(first);
    return waitUntil(defaultTimeout, [&] {
        Display* next = openDisplay(access);
        if (next == nullptr)
            return false; // refused while it resets
        const Atom probe = XInternAtom(next, "OSVINKE_RESET_PROBE", True);
        XCloseDisplay(next);
        return probe == None;
    });
}

XServer::~XServer()
{
    disconnect();
}

void XServer::disconnect()
{
    if (m_display != nullptr)
        XCloseDisplay(m_display);
    m_display = nullptr;
    m_errorHandlerScope.reset();
}

void XServer::connect(const DisplayAccess& access)
{
    m_access = access;
    const XErrorHandler previous = XSetErrorHandler(ignoreXError);
    m_errorHandlerScope = std::shared_ptr<void>(nullptr, [previous](void*) { XSetErrorHandler(previous); });
    m_display = openDisplay(access);
    if (m_display == nullptr)
    {
        m_errorHandlerScope.reset();
        throw std::runtime_error("cannot connect to the X server on " + access.name);
    }
}

bool XServer::wmctrl(const std::vector<std::string>& arguments, std::string& error) const
{
    std::vector<std::string> command{WMCTRL_EXECUTABLE, "-i"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    Process control(command, m_access);
    const std::optional<ExitStatus> status = control.waitForExit();
    error = status ? control.standardError() : "wmctrl did not finish";
    return status && status->exited && status->code == 0;
}

Xvfb::Xvfb(int width, int height, const XvfbScreen& screen)
{
    const std::string size =
        std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(screen.depth);
    // -displayfd: the server picks a free display number and writes it to its standard output.
    // -r: no auto-repeat, so that a key held down is one press, wherever the focus goes.
    // -noreset: the server outlives its last client, unless the test asks otherwise.
    std::vector<std::string> words{XVFB_EXECUTABLE, "-displayfd", "1", "-screen", "0", size, "-nolisten", "tcp", "-r"};
    if (!screen.resets)
        words.push_back("-noreset");
    if (!screen.glx)
        words.insert(words.end(), {"-extension", "GLX"});
    if (screen.second)
        words.insert(words.end(), {"-screen", "1", size});
    if (!screen.composite)
        words.insert(words.end(), {"-extension", "Composite"});
    m_process = std::make_unique<Process>(words, DisplayAccess{});

    std::string number;
    waitUntil(defaultTimeout, [&] {
        const std::string said = m_process->standardOutput();
        const std::size_t end = said.find('\n');
        if (end != std::string::npos)
            number = said.substr(0, end);
        return !number.empty() || !m_process->running();
    });
    if (number.empty())
        throw std::runtime_error("Xvfb (" XVFB_EXECUTABLE ") did not start: " + m_process->standardError());
    const std::string name = ":" + number + (screen.second ? ".1" : "");
    // A connection of the tests' would keep a resetting server from ever resetting.
    if (screen.resets)
        setAccess(name);
    else
        connect(name);
}

// Asked to end, so that it takes its lock file and socket with it.
Xvfb::~Xvfb()
{
    disconnect();
    m_process->terminate();
}

Openbox::Openbox(const XServer& server)
    : m_server(server), m_process(std::string(OPENBOX_EXECUTABLE), server.access())
{
    if (!waitUntilManaged(server.display(), m_process))
        throw std::runtime_error("openbox (" OPENBOX_EXECUTABLE ") did not start managing " + server.name() + ": " +
                                 m_process.standardError());
}

class Mutter::Xwayland : public XServer
{
  public:
    explicit Xwayland(const DisplayAccess& access) { connect(access); }
};

Mutter::Mutter(int width, int height, const std::string& folder)
{
    // A runtime folder must be the user's alone.
    const std::string runtime = folder + "/run";
    const std::string home = folder + "/home";
    for (const std::string& path : {folder, runtime, home})
        if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
            throw systemError("mkdir " + path);

    // A session bus of the session's own, which mutter needs.
    const std::string bus = runtime + "/bus";
    m_bus = std::make_unique<Process>(
        std::vector<std::string>{DBUS_DAEMON_EXECUTABLE, "--session", "--nofork", "--nopidfile", "--address=unix:path=" + bus},
        DisplayAccess{}, std::vector<std::string>{"XDG_RUNTIME_DIR=" + runtime, "HOME=" + home});
    if (!waitUntil(defaultTimeout, [&] { return access(bus.c_str(), F_OK) == 0 || !m_bus->running(); }) ||
        !m_bus->running())
        throw std::runtime_error("dbus-daemon (" DBUS_DAEMON_EXECUTABLE ") did not start: " + m_bus->standardError());

    // RUNNING_UNDER_GDM: mutter looks for a free X display from :1024 up,
    // where it would otherwise give up after :0 to :49.
    const std::string monitor = std::to_string(width) + "x" + std::to_string(height);
    m_process = std::make_unique<Process>(
        std::vector<std::string>{MUTTER_EXECUTABLE, "--headless", "--wayland", "--virtual-monitor", monitor,
                                 "--wayland-display", "osvinke"},
        DisplayAccess{},
        std::vector<std::string>{"XDG_RUNTIME_DIR=" + runtime, "HOME=" + home, "RUNNING_UNDER_GDM=1",
                                 "DBUS_SESSION_BUS_ADDRESS=unix:path=" + bus});

    // Mutter names the X display once Xwayland has it.
    const std::string said = "Using public X11 display :";
    std::string number;
    waitUntil(defaultTimeout, [&] {
        const std::string log = m_process->standardError() + m_process->standardOutput();
        const std::size_t at = log.find(said);
        if (at != std::string::npos)
            for (std::size_t i = at + said.size(); i < log.size() && std::isdigit(static_cast<unsigned char>(log[i]));
                 ++i)
                number += log[i];
        return !number.empty() || !m_process->running();
    });
    if (number.empty())
        throw std::runtime_error("mutter (" MUTTER_EXECUTABLE ") started no X display: " +
                                 m_process->standardError());

    // Xwayland admits only the clients that show mutter's cookie.
    std::string cookie;
    if (DIR* entries = opendir(runtime.c_str()))
    {
        while (const dirent* entry = readdir(entries))
            if (std::strncmp(entry->d_name, ".mutter-Xwaylandauth.", 21) == 0)
                cookie = runtime + "/" + entry->d_name;
        closedir(entries);
    }
    if (cookie.empty())
        throw std::runtime_error("mutter left no Xwayland cookie in " + runtime);

    m_xwayland = std::make_unique<Xwayland>(DisplayAccess{":" + number, cookie});
    if (!waitUntilManaged(m_xwayland->display(), *m_process))
        throw std::runtime_error("mutter did not start managing " + m_xwayland->name() + ": " +
                                 m_process->standardError());
}

const XServer& Mutter::server() const
{
    return *m_xwayland;
}

Mutter::~Mutter()
{
    // Mutter ends its Xwayland and removes its X display's lock and socket.
    m_xwayland.reset();
    m_process->terminate();
    m_bus->terminate();
}
} // namespace harness
