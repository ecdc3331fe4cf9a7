// The tests' own X servers and window managers.

#include "display_servers.hpp"
#include "x_windows.hpp"

#include <X11/Xlib.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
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
#include <functional>
#include <sstream>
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

// What Xlib's own handler would say where the tests' connection is lost;
// each connection's exit handler then decides whether the tests go on.
int sayConnectionLost(Display* display)
{
    std::fprintf(stderr, "the tests' connection to the X server %s was lost\n", DisplayString(display));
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
    const XIOErrorHandler previousIo = XSetIOErrorHandler(sayConnectionLost);
    m_errorHandlerScope = std::shared_ptr<void>(nullptr, [previous, previousIo](void*) {
        XSetErrorHandler(previous);
        XSetIOErrorHandler(previousIo);
    });
    m_lost = false;
    m_display = openDisplay(access);
    if (m_display == nullptr)
    {
        m_errorHandlerScope.reset();
        throw std::runtime_error("cannot connect to the X server on " + access.name);
    }
    XSetIOErrorExitHandler(m_display, onLoss, this);
}

void XServer::onLoss(Display*, void* server)
{
    auto* lostOne = static_cast<XServer*>(server);
    if (!lostOne->m_survivesLoss)
        std::exit(EXIT_FAILURE);
    lostOne->m_lost = true;
}

bool XServer::connectionLost() const
{
    // A round trip finds out whether the server is still there.
    if (m_display != nullptr && !m_lost)
        XSync(m_display, False);
    return m_lost;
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
    const std::string size = std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(screen.depth);
    // -displayfd: the server picks a free display number and writes it to its standard output.
    // -r: no auto-repeat, so that a key held down is one press, wherever the focus goes.
    // -noreset: the server outlives its last client, unless the test asks otherwise.
    std::vector<std::string> words{XVFB_EXECUTABLE, "-displayfd", "1", "-screen", "0", size, "-nolisten", "tcp", "-r"};
    if (!screen.resets)
        words.emplace_back("-noreset");
    if (!screen.glx)
        words.insert(words.end(), {"-extension", "GLX"});
    if (screen.second)
        words.insert(words.end(), {"-screen", "1", size});
    if (screen.indirectGlx)
        words.emplace_back("+iglx");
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
    end();
}

void Xvfb::end()
{
    disconnect();
    m_process->terminate();
}

bool Xvfb::crashed()
{
    if (display() != nullptr ? connectionLost() : !m_process->running())
        m_process->waitForExit();
    return !m_process->running() && m_process->standardError().find("Caught signal") != std::string::npos;
}

// The window managers the tests run the program under. CONFIG stands for the
// manager's configuration file, WIDTH and HEIGHT for its screen's size, and
// TELL for a script that a manager runs once it has started, which tells the
// tests that it has, and where a compositor's X display is; a compositor that
// ends with the command it runs names its X display in its log instead.
//
//     ManagerLaunch("i3").startedWith({"-c", "CONFIG"}).configuredBy("...")
//
// A manager of tests/support/window-managers without a row here is started
// as it is, on Xvfb, and ready once it says it manages (EWMH).
struct ManagerLaunch // NOLINT(clang-analyzer-optin.performance.Padding): a dozen rows, their fields in reading order
{
    explicit ManagerLaunch(const char* rowName) : name(rowName) {}

    ManagerLaunch asAWaylandCompositor() const { return withField(*this, &ManagerLaunch::wayland, true); }
    ManagerLaunch startedWith(const std::vector<std::string>& words) const
    {
        return withField(*this, &ManagerLaunch::arguments, words);
    }
    ManagerLaunch configuredBy(const std::string& text) const { return withField(*this, &ManagerLaunch::config, text); }
    ManagerLaunch withVariables(const std::vector<std::string>& variables) const
    {
        return withField(*this, &ManagerLaunch::environment, variables);
    }
    ManagerLaunch withoutEwmh() const { return withField(*this, &ManagerLaunch::ewmh, false); }
    ManagerLaunch namingItsDisplayInItsLog(const char* before, const char* cookieFile) const
    {
        return withField(withField(*this, &ManagerLaunch::logSays, before), &ManagerLaunch::cookie, cookieFile);
    }
    ManagerLaunch refusingRoot() const { return withField(*this, &ManagerLaunch::refusesRoot, true); }
    ManagerLaunch controlledBy(const std::vector<std::string>& client) const
    {
        return withField(*this, &ManagerLaunch::control, client);
    }
    ManagerLaunch showingItsOutputBy(const std::vector<std::string>& tool) const
    {
        return withField(*this, &ManagerLaunch::screenshot, tool);
    }
    ManagerLaunch typedOnBy(const std::vector<std::string>& keeping, const std::vector<std::string>& typingKeys) const
    {
        return withField(withField(*this, &ManagerLaunch::keyboard, keeping), &ManagerLaunch::typing, typingKeys);
    }
    ManagerLaunch configuredIn(const char* file) const { return withField(*this, &ManagerLaunch::configFile, file); }

    const char* name;
    // Found by the build (tests/support/window-managers); empty where this
    // build has no such manager.
    const char* executable = "";
    // A Wayland compositor whose own Xwayland the tests use; otherwise an X11
    // manager on an Xvfb.
    bool wayland = false;
    std::vector<std::string> arguments;
    std::string config;
    std::vector<std::string> environment;
    // Says that it manages on the root window (_NET_SUPPORTING_WM_CHECK).
    bool ewmh = true;
    // Where a compositor names its X display in its log: what comes before
    // the number, and the start of its cookie file's name in the runtime folder.
    const char* logSays = "";
    const char* cookie = "";
    // Refuses to run as root: where the tests are root, it runs as nobody.
    bool refusesRoot = false;
    // Its command-line client, before the words of a command.
    std::vector<std::string> control;
    // The tool that writes its output to standard output as a PPM picture
    // (a compositor's own, or the harness's).
    std::vector<std::string> screenshot;
    // Where a user's keys reach the window through the compositor's seat
    // and the tests' XTest does not (Debian testing's Xwayland hands XTest
    // to a libei server, and where there is none it drops the first event):
    // the command that keeps a keyboard plugged into the seat, which a
    // headless compositor lacks, and the one that types a key, a keysym's
    // name after it, on a keyboard of the seat. Empty elsewhere.
    std::vector<std::string> keyboard;
    std::vector<std::string> typing;
    // Where its configuration is written, in its folder, whose home/.config is
    // its XDG_CONFIG_HOME; CONFIG names that file.
    const char* configFile = "config";
};

namespace
{
const std::vector<std::string> wlroots{"WLR_BACKENDS=headless", "WLR_LIBINPUT_NO_DEVICES=1", "WLR_RENDERER=pixman"};

const ManagerLaunch launches[] = {
    // Names itself on the root before its event loop runs, and a window that
    // asks to be mapped in between stays unmapped until something else
    // happens on the display: it is ready once it runs its startup command,
    // just before that loop.
    ManagerLaunch("openbox").startedWith({"--startup", "TELL"}),
    // RUNNING_UNDER_GDM: mutter looks for a free X display from :1024 up,
    // where it would otherwise give up after :0 to :49.
    ManagerLaunch("mutter")
        .asAWaylandCompositor()
        .startedWith({"--headless", "--wayland", "--virtual-monitor", "WIDTHxHEIGHT", "--wayland-display", "osvinke"})
        .withVariables({"RUNNING_UNDER_GDM=1"})
        .namingItsDisplayInItsLog("Using public X11 display :", ".mutter-Xwaylandauth."),
    ManagerLaunch("kwin_x11").startedWith({"--replace"}),
    ManagerLaunch("kwin_wayland")
        .asAWaylandCompositor()
        .startedWith({"--virtual", "--xwayland", "--socket", "osvinke", "--width", "WIDTH", "--height", "HEIGHT",
                      "--no-lockscreen", "--no-global-shortcuts", "TELL"})
        // Where its Xwayland hands the tests' XTest input to KWin through libei
        // (Debian testing's), Plasma 6 asks the user first, in a dialog no one
        // answers here.
        .configuredBy("[Xwayland]\nXwaylandEisNoPrompt=true\n")
        .configuredIn("home/.config/kwinrc")
        .withVariables({"KWIN_SCREENSHOT_NO_PERMISSION_CHECKS=1"})
        .showingItsOutputBy({KWIN_SCREENSHOT}),
    ManagerLaunch("xfwm4").startedWith({"--replace"}),
    // muffin 6 asks what kind of session it is in, and gives up where none says.
    ManagerLaunch("muffin").startedWith({"--replace"}).withVariables({"XDG_SESSION_TYPE=x11"}),
    ManagerLaunch("marco").startedWith({"--replace"}),
    ManagerLaunch("i3")
        .startedWith({"-c", "CONFIG"})
        .configuredBy("# i3 config file (v4)\nfont pango:monospace 8\n")
        .controlledBy({I3_MSG_EXECUTABLE}),
    ManagerLaunch("sway")
        .asAWaylandCompositor()
        .startedWith({"-c", "CONFIG"})
        .configuredBy("xwayland enable\noutput * mode --custom WIDTHxHEIGHT\nexec TELL\n")
        .withVariables(wlroots)
        .refusingRoot()
        .controlledBy({SWAYMSG_EXECUTABLE})
        .showingItsOutputBy({GRIM_EXECUTABLE, "-t", "ppm", "-"})
        // A virtual keyboard that waits an hour, far longer than a session.
        .typedOnBy({WTYPE_EXECUTABLE, "-s", "3600000"}, {WTYPE_EXECUTABLE, "-k"}),
    // Placed where it asks, not by the user's pointer; F4 and F5 are the
    // user's close and zoom. Its default fonts are not in Xvfb, where twm
    // would end before managing a window.
    ManagerLaunch("twm")
        .startedWith({"-f", "CONFIG"})
        .configuredBy("TitleFont \"fixed\"\nResizeFont \"fixed\"\nMenuFont \"fixed\"\nIconFont \"fixed\"\n"
                      "IconManagerFont \"fixed\"\nRandomPlacement\nUsePPosition \"on\"\n"
                      "\"F4\" = : window : f.delete\n\"F5\" = : window : f.fullzoom\n")
        .withoutEwmh(),
};

// Whether this build has the manager and every tool the tests use beside it.
bool here(const ManagerLaunch& launch)
{
    for (const std::vector<std::string>* tool : {&launch.control, &launch.screenshot, &launch.keyboard, &launch.typing})
        if (!tool->empty() && tool->front().empty())
            return false;
    return launch.executable[0] != '\0';
}

// The managers' programs by name, as the build found them.
struct ManagerProgram
{
    const char* name;
    const char* program;
};
const ManagerProgram managerPrograms[] = {
#include "window_manager_programs.inc"
};

// Every manager of tests/support/window-managers, in its order, started as
// its row here says or as it is.
const std::vector<ManagerLaunch>& allLaunches()
{
    static const std::vector<ManagerLaunch> all = [] {
        std::vector<ManagerLaunch> made;
        for (const ManagerProgram& manager : managerPrograms)
        {
            const auto* row = std::find_if(std::begin(launches), std::end(launches), [&](const ManagerLaunch& launch) {
                return std::strcmp(launch.name, manager.name) == 0;
            });
            made.push_back(row != std::end(launches) ? *row : ManagerLaunch(manager.name));
            made.back().executable = manager.program;
        }
        return made;
    }();
    return all;
}

const ManagerLaunch& launchOf(const std::string& name)
{
    for (const ManagerLaunch& launch : allLaunches())
        if (launch.name == name && here(launch))
            return launch;
    throw std::runtime_error("this build has no window manager named " + name);
}

std::string replacedAll(std::string text, const std::string& word, const std::string& by)
{
    for (std::size_t at = 0; (at = text.find(word, at)) != std::string::npos; at += by.size())
        text.replace(at, word.size(), by);
    return text;
}

void writeFile(const std::string& path, const std::string& text, mode_t mode)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    if (fd < 0 || fchmod(fd, mode) != 0)
        throw systemError("open " + path);
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    if (!written)
        throw systemError("write " + path);
}

// A word for sh, whatever it holds: an apostrophe in a folder's name among them.
std::string shellQuoted(const std::string& word)
{
    return "'" + replacedAll(word, "'", "'\\''") + "'";
}

// A path as a D-Bus address holds it: bytes other than these escaped as %XX.
std::string dbusEscaped(const std::string& path)
{
    static const char hex[] = "0123456789abcdef";
    std::string escaped;
    for (const char c : path)
        if (std::isalnum(static_cast<unsigned char>(c)) || std::strchr("-_/.\\*", c) != nullptr)
            escaped += c;
        else
            escaped += {'%', hex[static_cast<unsigned char>(c) >> 4], hex[static_cast<unsigned char>(c) & 15]};
    return escaped;
}

// Whether a manager, EWMH or not, redirects the root's children to itself.
bool rootRedirected(Display* display)
{
    XWindowAttributes attributes;
    return XGetWindowAttributes(display, DefaultRootWindow(display), &attributes) != 0 &&
           (attributes.all_event_masks & SubstructureRedirectMask) != 0;
}
} // namespace

class WindowManager::Xwayland : public XServer
{
  public:
    explicit Xwayland(const DisplayAccess& access) { connect(access); }
};

std::vector<std::string> WindowManager::allNames()
{
    std::vector<std::string> all;
    for (const ManagerLaunch& launch : allLaunches())
        all.emplace_back(launch.name);
    return all;
}

std::vector<std::string> WindowManager::names()
{
    std::vector<std::string> found;
    for (const ManagerLaunch& launch : allLaunches())
        if (here(launch))
            found.emplace_back(launch.name);
    return found;
}

std::vector<std::string> WindowManager::launchesOfNoManager()
{
    const std::vector<std::string> all = allNames();
    std::vector<std::string> stray;
    for (const ManagerLaunch& launch : launches)
        if (std::find(all.begin(), all.end(), launch.name) == all.end())
            stray.emplace_back(launch.name);
    return stray;
}

WindowManager::WindowManager(const std::string& name, const XServer& server) : WindowManager(name, &server, 0, 0)
{
}

WindowManager::WindowManager(const std::string& name, int width, int height)
    : WindowManager(name, nullptr, width, height)
{
}

WindowManager::WindowManager(const std::string& name, const XServer* server, int width, int height)
    : m_launch(launchOf(name))
{
    if (server != nullptr && m_launch.wayland)
        throw std::runtime_error(name + " brings its own X server");
    const std::string what = name + " (" + m_launch.executable + ")";
    const std::vector<std::string> prefix = makeItsFolders();
    const std::string told = m_folder + "/told";
    const auto filledIn = writeItsConfiguration(width, height, told);
    startItsSessionBus(prefix);

    // An X manager runs on the caller's server or an Xvfb of its own; a
    // compositor brings its own Xwayland.
    if (!m_launch.wayland)
    {
        if (server == nullptr)
        {
            m_xvfb = std::make_unique<Xvfb>(width, height);
            server = m_xvfb.get();
        }
        m_server = server;
    }
    std::vector<std::string> command = prefix;
    command.emplace_back(m_launch.executable);
    for (const std::string& word : m_launch.arguments)
        command.push_back(filledIn(word));
    std::vector<std::string> environment = m_environment;
    environment.insert(environment.end(), m_launch.environment.begin(), m_launch.environment.end());
    m_process = std::make_unique<Process>(command, m_server ? m_server->access() : DisplayAccess{}, environment);

    if (m_launch.wayland)
        joinItsXwayland(what, told);
    else if (runsTell() && !toldInTime(told))
        throw std::runtime_error(what + " did not run its startup command: " + m_process->standardError());
    waitUntilItManages(what);
    plugAKeyboardIntoItsSeat(what);
}

// Its folders, the user's alone, which a manager that refuses root owns,
// with the home and runtime folders of its session in them: the command
// words that run it as another user where it refuses root (nobody), or none.
std::vector<std::string> WindowManager::makeItsFolders()
{
    // Such a manager's lie where the harness keeps its other scratch files,
    // since the build tree may lie where only root may enter, as a clone in
    // /root does.
    const bool asNobody = m_launch.refusesRoot && geteuid() == 0;
    if (asNobody)
    {
        m_folder = temporaryFolder(std::string("osvinke-") + m_launch.name);
    }
    else
    {
        std::filesystem::create_directories(HARNESS_SESSIONS);
        m_folder = temporaryFolder(m_launch.name, HARNESS_SESSIONS);
    }
    m_removal = std::shared_ptr<void>(nullptr, [this](void*) {
        removeTemporary(m_folder);
        if (!m_runtime.empty())
            removeTemporary(m_runtime);
        if (!m_teller.empty())
            removeTemporary(m_teller);
    });
    // The runtime folder holds sockets, whose paths must fit in 108 bytes
    // (sway refuses a longer one), which the build tree's path may not: it
    // lies where the harness keeps its other scratch files.
    m_runtime = temporaryFolder("osvinke-run");
    const std::string home = m_folder + "/home";
    if (mkdir(home.c_str(), 0700) != 0)
        throw systemError("mkdir " + home);
    m_environment = {"HOME=" + home,
                     "XDG_RUNTIME_DIR=" + m_runtime,
                     "XDG_CONFIG_HOME=" + home + "/.config",
                     "XDG_CACHE_HOME=" + home + "/.cache",
                     "XDG_DATA_HOME=" + home + "/.local/share",
                     "XDG_STATE_HOME=" + home + "/.local/state"};
    if (!asNobody)
        return {};
    chmod(m_folder.c_str(), 0755);
    for (const std::string& path : {m_folder, m_runtime, home})
        if (chown(path.c_str(), 65534, 65534) != 0)
            throw systemError("chown " + path);
    return {SETPRIV_EXECUTABLE, "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
}

// The script that tells the tests that the manager has started, and where a
// compositor's X display is (TELL), and the manager's configuration: what
// fills in a word of its command or configuration.
std::function<std::string(const std::string&)> WindowManager::writeItsConfiguration(int width, int height,
                                                                                    const std::string& told)
{
    // sway and kwin_wayland split the command they run at spaces, which the
    // build tree's path may hold: the script lies where the harness keeps
    // its other scratch files.
    m_teller = temporaryFile("osvinke-tell");
    // The tests' clients may join the X server of a compositor that runs as
    // another user; only the variables that name its sockets are told.
    const std::string admit = m_launch.refusesRoot && geteuid() == 0
                                  ? std::string(XHOST_EXECUTABLE) + " +si:localuser:root >/dev/null || exit 1\n"
                                  : std::string();
    writeFile(m_teller,
              "#!/bin/sh\n" + admit + "env | grep -E '^(DISPLAY|XAUTHORITY|WAYLAND_DISPLAY|SWAYSOCK)=' >" +
                  shellQuoted(told + ".new") + " && mv " + shellQuoted(told + ".new") + " " + shellQuoted(told) + "\n",
              0755);
    const std::string config = m_folder + "/" + m_launch.configFile;
    const std::string teller = m_teller;
    std::function<std::string(const std::string&)> filledIn = [config, teller, width, height](const std::string& text) {
        return replacedAll(replacedAll(replacedAll(replacedAll(text, "CONFIG", config), "WIDTH", std::to_string(width)),
                                       "HEIGHT", std::to_string(height)),
                           "TELL", teller);
    };
    if (!m_launch.config.empty())
    {
        std::filesystem::create_directories(std::filesystem::path(config).parent_path());
        writeFile(config, filledIn(m_launch.config), 0644);
    }
    return filledIn;
}

// A session bus of its own, which the desktops' managers need.
void WindowManager::startItsSessionBus(const std::vector<std::string>& prefix)
{
    const std::string bus = m_runtime + "/bus";
    std::vector<std::string> busCommand = prefix;
    busCommand.insert(busCommand.end(), {DBUS_DAEMON_EXECUTABLE, "--session", "--nofork", "--nopidfile",
                                         "--address=unix:path=" + dbusEscaped(bus)});
    m_bus = std::make_unique<Process>(busCommand, DisplayAccess{}, m_environment);
    if (!waitUntil(defaultTimeout, [&] { return access(bus.c_str(), F_OK) == 0 || !m_bus->running(); }) ||
        !m_bus->running())
        throw std::runtime_error("dbus-daemon (" DBUS_DAEMON_EXECUTABLE ") did not start: " + m_bus->standardError());
    m_environment.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + dbusEscaped(bus));
}

// Whether the manager runs the script that tells it has started.
bool WindowManager::runsTell() const
{
    return m_launch.config.find("TELL") != std::string::npos ||
           std::any_of(m_launch.arguments.begin(), m_launch.arguments.end(),
                       [](const std::string& word) { return word.find("TELL") != std::string::npos; });
}

bool WindowManager::toldInTime(const std::string& told) const
{
    return waitUntil(defaultTimeout, [&] { return access(told.c_str(), F_OK) == 0 || !m_process->running(); }) &&
           m_process->running();
}

// A compositor's Xwayland, whose display it names in its log with the
// cookie it leaves in the runtime folder, or tells through the script.
void WindowManager::joinItsXwayland(const std::string& what, const std::string& told)
{
    DisplayAccess access;
    if (m_launch.logSays[0] != '\0')
    {
        const std::string said = m_launch.logSays;
        std::string number;
        waitUntil(defaultTimeout, [&] {
            const std::string log = m_process->standardError() + m_process->standardOutput();
            const std::size_t at = log.find(said);
            if (at != std::string::npos)
                for (std::size_t i = at + said.size();
                     i < log.size() && std::isdigit(static_cast<unsigned char>(log[i])); ++i)
                    number += log[i];
            return !number.empty() || !m_process->running();
        });
        if (number.empty())
            throw std::runtime_error(what + " started no X display: " + m_process->standardError());
        access.name = ":" + number;
        if (DIR* entries = opendir(m_runtime.c_str()))
        {
            while (const dirent* entry = readdir(entries))
                if (std::strncmp(entry->d_name, m_launch.cookie, std::strlen(m_launch.cookie)) == 0)
                    access.authority = m_runtime + "/" + entry->d_name;
            closedir(entries);
        }
        if (access.authority.empty())
            throw std::runtime_error(what + " left no Xwayland cookie in " + m_runtime);
    }
    else
    {
        if (!toldInTime(told))
            throw std::runtime_error(what + " told no X display: " + m_process->standardError());
        std::istringstream lines(readFile(told));
        for (std::string line; std::getline(lines, line);)
        {
            if (line.rfind("DISPLAY=", 0) == 0)
                access.name = line.substr(8);
            else if (line.rfind("XAUTHORITY=", 0) == 0)
                access.authority = line.substr(11);
            else
                m_environment.push_back(line);
        }
    }
    m_xwayland = std::make_unique<Xwayland>(access);
    m_server = m_xwayland.get();
}

// Ready once it says it manages (EWMH), or, without EWMH, redirects the
// root's children.
void WindowManager::waitUntilItManages(const std::string& what) const
{
    Display* display = m_server->display();
    const bool managing = waitUntil(defaultTimeout, [&] {
        return (m_launch.ewmh ? managerRunning(display) : rootRedirected(display)) || !m_process->running();
    });
    if (!managing || !m_process->running())
        throw std::runtime_error(what + " did not start managing " + m_server->name() + ": " +
                                 m_process->standardError());
}

// Where its row has one, the keyboard that its seat lacks.
void WindowManager::plugAKeyboardIntoItsSeat(const std::string& what)
{
    if (m_launch.keyboard.empty())
        return;
    m_keyboard = std::make_unique<Process>(m_launch.keyboard, m_server->access(), m_environment);
    std::string seats;
    if (!waitUntil(defaultTimeout, [&] { return !m_keyboard->running() || seatHasAKeyboard(seats); }) ||
        !m_keyboard->running())
        throw std::runtime_error(what + "'s seat has no keyboard: " + m_keyboard->standardError() + seats);
}

WindowManager::~WindowManager()
{
    m_keyboard.reset();
    // A compositor ends its Xwayland and removes its X display's lock and socket.
    m_xwayland.reset();
    m_process->terminate();
    // With the services it started for the manager.
    m_bus.reset();
    m_xvfb.reset();
}

const XServer& WindowManager::server() const
{
    return *m_server;
}

bool WindowManager::speaksEwmh() const
{
    return m_launch.ewmh;
}

std::string WindowManager::state() const
{
    const std::string name = m_launch.name;
    return name + " " + m_process->state() + name + "'s standard error:\n" + m_process->standardError();
}

bool WindowManager::captureOutput(Image& image, std::string& error) const
{
    if (m_launch.screenshot.empty() || m_launch.screenshot[0].empty())
    {
        error = std::string(m_launch.name) + " has no screenshot tool of its own";
        return false;
    }
    Process tool(m_launch.screenshot, m_server->access(), m_environment);
    const std::optional<ExitStatus> status = tool.waitForExit();
    if (!status || !status->exited || status->code != 0)
    {
        error = status ? tool.standardError() : "it did not finish";
        return false;
    }
    // P6, width, height, 255, one white space, then the pixels.
    std::istringstream picture(tool.standardOutput());
    std::string magic;
    int maximum = 0;
    picture >> magic >> image.width >> image.height >> maximum;
    picture.get();
    const std::size_t count = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
    std::string bytes(count * 3, '\0');
    if (magic != "P6" || maximum != 255 || !picture.read(bytes.data(), static_cast<std::streamsize>(bytes.size())))
    {
        error = "not a picture of 8-bit PPM";
        return false;
    }
    image.pixels.resize(count);
    for (std::size_t i = 0; i < count; ++i)
        image.pixels[i] = {static_cast<std::uint8_t>(bytes[3 * i]), static_cast<std::uint8_t>(bytes[3 * i + 1]),
                           static_cast<std::uint8_t>(bytes[3 * i + 2])};
    return true;
}

bool WindowManager::control(const std::vector<std::string>& arguments, std::string& error) const
{
    std::string said;
    const bool done = control(arguments, said, error);
    error += said;
    return done;
}

bool WindowManager::control(const std::vector<std::string>& arguments, std::string& output, std::string& error) const
{
    if (m_launch.control.empty())
    {
        error = std::string(m_launch.name) + " has no command-line client";
        return false;
    }
    std::vector<std::string> command = m_launch.control;
    command.insert(command.end(), arguments.begin(), arguments.end());
    return ran(command, output, error);
}

bool WindowManager::ran(const std::vector<std::string>& command, std::string& output, std::string& error) const
{
    Process client(command, m_server->access(), m_environment);
    const std::optional<ExitStatus> status = client.waitForExit();
    output = status ? client.standardOutput() : "";
    error = status ? client.standardError() : "it did not finish";
    return status && status->exited && status->code == 0;
}

// swaymsg's report of its seats: a keyboard among a seat's capabilities
// (wl_seat's bit 2). `seats` keeps what it said, for a failure's message.
bool WindowManager::seatHasAKeyboard(std::string& seats) const
{
    std::string error;
    if (!control({"-r", "-t", "get_seats"}, seats, error))
    {
        seats += error;
        return false;
    }
    // Read by hand: in the sanitizers' build, GCC warns of std::regex's own members.
    const std::string key = "\"capabilities\":";
    for (std::size_t at = seats.find(key); at != std::string::npos; at = seats.find(key, at + 1))
    {
        const std::size_t digits = seats.find_first_not_of(" \t\n", at + key.size());
        if (digits != std::string::npos && std::isdigit(static_cast<unsigned char>(seats[digits])) != 0 &&
            (std::stoul(seats.substr(digits)) & 2U) != 0)
            return true;
    }
    return false;
}

bool WindowManager::keysComeThroughItsSeat() const
{
    return m_keyboard != nullptr;
}

bool WindowManager::focusOnItsSeat(unsigned long window, std::string& error) const
{
    return control({"[id=" + std::to_string(window) + "] focus"}, error);
}

bool WindowManager::seatsKeyboardFocuses(unsigned long window, std::string& why) const
{
    std::string seats;
    if (!seatHasAKeyboard(seats))
    {
        why = "the seat has no keyboard: " + seats;
        return false;
    }
    // The criteria match no window but the seat's focused one.
    std::string said;
    if (!control({"[id=" + std::to_string(window) + " con_id=__focused__] nop"}, said, why))
    {
        why = "the seat focuses another window: " + why + said;
        return false;
    }
    if (!hasFocus(m_server->display(), window))
    {
        why = "the X input focus is elsewhere";
        return false;
    }
    return true;
}

bool WindowManager::typeOnItsSeat(const std::string& key, std::string& error) const
{
    if (m_keyboard == nullptr)
    {
        error = std::string(m_launch.name) + " brings the tests no keyboard of its seat's";
        return false;
    }
    std::vector<std::string> command = m_launch.typing;
    command.push_back(key);
    std::string said;
    const bool typed = ran(command, said, error);
    error += said;
    return typed;
}
} // namespace harness
