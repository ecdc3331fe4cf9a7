/*
 * Starts X servers, window managers and test programs as child processes, and lets a test look at
 * and drive the windows they show. A server object starts its server, learns the display number
 * from it and then opens the connection that the window functions take as their Display. A Process
 * gets that display's name in its environment, runs in a process group of its own and writes its
 * output to temporary files, which can be read while it runs. Waiting is mostly polling through
 * waitUntil, since windows, pixels and exits come about in other processes. Connections are closed
 * before their server is ended, and a Process kills what is left of its group when it is
 * destroyed.
 */
#include "x_session.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

// Process copies this list for its children, so a variable set with setenv in the test process
// reaches the programs started after it.
extern char** environ;

namespace xsession
{
namespace
{
// The program's window may go away between two requests; a failed request must
// fail that call, not end the test process as Xlib's default handler would.
int ignoreXError(Display*, XErrorEvent*)
{
    // Xlib ignores this value. The caller learns of the failure from the request's own result,
    // such as the 0 of XGetWindowAttributes or the null of XGetImage.
    return 0;
}

// Reads errno when called, so it has to follow the failed call directly, before another call can
// overwrite errno.
std::runtime_error systemError(const std::string& what)
{
    return std::runtime_error(what + ": " + std::strerror(errno));
}

// Turns waitpid's packed status into a code and its kind: a program that returns 3 gives {true,
// 3}, one ended by SIGKILL gives {false, 9}. The callers do not ask waitpid for stopped children,
// so what did not exit was ended by a signal.
ExitStatus decode(int status)
{
    if (WIFEXITED(status))
        return {true, WEXITSTATUS(status)};
    return {false, WTERMSIG(status)};
}

// A window's 32-bit property NAME, which Xlib hands over as longs; empty where it is not set.
std::vector<unsigned long> longProperty(Display* display, Window window, const char* name)
{
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> words;
    // The length 32 counts 32-bit units, so at most the first 32 words of a property are read. A
    // property of another format counts as not set.
    if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 32, False, AnyPropertyType, &type,
                           &format, &count, &remaining, &data) == Success &&
        data != nullptr && format == 32)
    {
        // For format 32 Xlib fills an array of long even where a long has 64 bits. Reading it as
        // 32-bit integers would split the values there.
        const unsigned long* values = reinterpret_cast<const unsigned long*>(data);
        words.assign(values, values + count);
    }
    // Xlib can allocate the buffer for an empty property or one of another format too, so freeing
    // it does not depend on the test above.
    if (data != nullptr)
        XFree(data);
    return words;
}

// Takes one colour channel out of a pixel and scales it to 0..255. With mask 0xff00 and pixel
// 0x123456 both are shifted by 8, which leaves 0x34, or 52. With the five-bit mask 0xf800 a
// channel value of 16 becomes 16 * 255 / 31 = 131, and the full 31 becomes 255.
unsigned int channel(unsigned long pixel, unsigned long mask)
{
    // A mask without a set bit would keep the loop below running for ever, and would then be
    // divided by.
    if (mask == 0)
        return 0;
    while ((mask & 1) == 0)
    {
        mask >>= 1;
        pixel >>= 1;
    }
    const unsigned long value = pixel & mask;
    return static_cast<unsigned int>(value * 255 / mask);
}
} // namespace

// Creates an empty file with a unique name and leaves it in place, so whoever asks for it has to
// remove it, as Process does in its destructor.
std::string temporaryFile(const char* stem)
{
    std::string path = std::string(P_tmpdir) + "/" + stem + "-XXXXXX";
    // mkstemp writes the unique name over the six X characters in the string itself, which is why
    // it gets the writable data of path.
    const int fd = mkstemp(path.data());
    if (fd < 0)
        throw systemError("mkstemp");
    close(fd);
    return path;
}

// A file that cannot be opened reads as an empty string, so a caller cannot tell it from an empty
// file.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

XServer::~XServer()
{
    disconnect();
}

// May be called repeatedly. The destructors of Xvfb and MutterSession call it before they end
// their server, and the base destructor that runs after them then finds a null pointer and does
// nothing.
void XServer::disconnect()
{
    if (m_display != nullptr)
        XCloseDisplay(m_display);
    m_display = nullptr;
}

void XServer::connect(const std::string& name)
{
    // The handler holds for the whole process, not for this connection alone. It is set before the
    // first request can fail.
    XSetErrorHandler(ignoreXError);
    m_name = name;
    m_display = XOpenDisplay(m_name.c_str());
    if (m_display == nullptr)
        throw std::runtime_error("cannot connect to the X server on " + m_name);
}

// Runs wmctrl to its end and succeeds on exit status 0 alone. The option -i makes it take windows
// by number, which is why callers pass a window's id as decimal text. The error text is filled in
// on success too, with whatever wmctrl wrote to standard error.
bool XServer::wmctrl(const std::vector<std::string>& arguments, std::string& error) const
{
    std::vector<std::string> command{WMCTRL_EXECUTABLE, "-i"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    Process control(command, m_name);
    const std::optional<ExitStatus> status = control.waitForExit();
    error = status ? control.standardError() : "wmctrl did not finish";
    return status && status->exited && status->code == 0;
}

Xvfb::Xvfb(int width, int height, const XvfbScreen& screen)
{
    // The server writes its display number into one end and the constructor reads it from the
    // other. That read is also the wait for the server's start, so no polling is needed.
    int displayPipe[2];
    if (pipe(displayPipe) != 0)
        throw systemError("pipe");

    const std::string size =
        std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(screen.depth);
    std::vector<std::string> words{"Xvfb", "-displayfd", std::to_string(displayPipe[1]), "-screen", "0", size,
                                   "-nolisten", "tcp", "-r"};
    // -displayfd: the server picks a free display number and writes it to the pipe.
    // -r: no auto-repeat, so that a key held down is one press, wherever the focus goes.
    // -noreset: the server outlives its last client, unless the test asks otherwise.
    if (!screen.resets)
        words.push_back("-noreset");
    if (!screen.glx)
        words.insert(words.end(), {"-extension", "GLX"});
    // execv wants writable, null-terminated pointers. They point into the strings of words, which
    // must not change from here on.
    std::vector<char*> arguments;
    for (std::string& word : words)
        arguments.push_back(word.data());
    arguments.push_back(nullptr);
    m_pid = fork();
    if (m_pid < 0)
        throw systemError("fork");
    if (m_pid == 0)
    {
        // From here to _exit this is the child. It keeps the pipe's writing end, whose number was
        // passed to the server as text and which stays open across execv.
        close(displayPipe[0]);
        const int devNull = open("/dev/null", O_RDWR);
        dup2(devNull, STDIN_FILENO);
        dup2(devNull, STDOUT_FILENO);
        dup2(devNull, STDERR_FILENO);
        execv(XVFB_EXECUTABLE, arguments.data());
        // Reached only when execv fails. _exit skips the exit handlers and stream buffers copied
        // from the test process, and ending closes the pipe, so the parent reads its end and
        // reports that the server did not start.
        _exit(127);
    }
    // The parent's copy of the writing end has to go first: while it is open, the read below would
    // not see the end of the pipe if the server died without writing.
    close(displayPipe[1]);

    std::string number;
    char c;
    // Collects the digits up to the line's end, so "99\n" becomes display ":99". An end of the
    // pipe or a failed read ends the loop as well, and then number may be empty.
    while (read(displayPipe[0], &c, 1) == 1 && c != '\n')
        number += c;
    close(displayPipe[0]);
    if (number.empty())
        throw std::runtime_error("Xvfb (" XVFB_EXECUTABLE ") did not start");
    // A connection of the tests' would keep a resetting server from ever resetting.
    if (screen.resets)
        setName(":" + number);
    else
        connect(":" + number);
}

Xvfb::~Xvfb()
{
    // Closing the connection talks to the server, and Xlib ends the process when a connection is
    // broken, so this comes before the signal. waitpid then reaps the server, so that it is gone
    // when the destructor returns.
    disconnect();
    kill(m_pid, SIGTERM);
    waitpid(m_pid, nullptr, 0);
}

namespace
{
// A compliant manager names its check window on the root once it manages the screen.
bool waitUntilManaged(Display* display, Process& manager)
{
    // The wait also ends when the manager dies, so that a failed start is reported at once and not
    // after the whole timeout. Hence the second look at running() below, which tells the two
    // outcomes apart.
    const bool managing = waitUntil(defaultTimeout, [&] {
        return longProperty(display, DefaultRootWindow(display), "_NET_SUPPORTING_WM_CHECK").size() == 1 ||
               !manager.running();
    });
    return managing && manager.running();
}
} // namespace

// The constructor returns only when the manager is in charge, so windows opened afterwards are
// managed from the start. If it throws, the member m_process is destroyed, which kills the
// manager.
WindowManager::WindowManager(const XServer& server) : m_process(std::string(OPENBOX_EXECUTABLE), server.name())
{
    if (!waitUntilManaged(server.display(), m_process))
        throw std::runtime_error("openbox (" OPENBOX_EXECUTABLE ") did not start managing " + server.name() + ": " +
                                 m_process.standardError());
}

MutterSession::MutterSession(int width, int height, const std::string& folder)
{
    // A runtime folder must be the user's alone.
    const std::string runtime = folder + "/run";
    // The order in the loop below matters, as mkdir makes one level at a time: the folder comes
    // before the two inside it. Folders that exist already are accepted.
    const std::string home = folder + "/home";
    for (const std::string& path : {folder, runtime, home})
        if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
            throw systemError("mkdir " + path);

    // A session bus of the session's own, which mutter needs.
    const std::string bus = runtime + "/bus";
    // The empty display name leaves DISPLAY out of the daemon's environment altogether. Its socket
    // file appearing at the address given is taken as the sign that it is up, so mutter is started
    // only after that.
    m_bus = std::make_unique<Process>(
        std::vector<std::string>{DBUS_DAEMON_EXECUTABLE, "--session", "--nofork", "--nopidfile", "--address=unix:path=" + bus},
        "");
    if (!waitUntil(defaultTimeout, [&] { return access(bus.c_str(), F_OK) == 0 || !m_bus->running(); }) ||
        !m_bus->running())
        throw std::runtime_error("dbus-daemon (" DBUS_DAEMON_EXECUTABLE ") did not start: " + m_bus->standardError());

    // RUNNING_UNDER_GDM: mutter looks for a free X display from :1024 up,
    // where it would otherwise give up after :0 to :49.
    const std::string monitor = std::to_string(width) + "x" + std::to_string(height);
    // Mutter gets no DISPLAY either, as it brings up the X display itself. The runtime folder
    // named here is where its cookie is looked for below.
    m_process = std::make_unique<Process>(
        std::vector<std::string>{MUTTER_EXECUTABLE, "--headless", "--wayland", "--virtual-monitor", monitor,
                                 "--wayland-display", "osvinke"},
        "",
        std::vector<std::string>{"XDG_RUNTIME_DIR=" + runtime, "HOME=" + home, "RUNNING_UNDER_GDM=1",
                                 "DBUS_SESSION_BUS_ADDRESS=unix:path=" + bus});

    // Mutter names the X display once Xwayland has it.
    const std::string said = "Using public X11 display :";
    std::string number;
    // Each round reads both logs again from their start and looks for the announcement. From
    // "Using public X11 display :1024" it takes the digits after the colon, "1024". Mutter's end
    // stops the wait too, so the check that follows asks for a number and not for how the wait
    // ended.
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
    // The cookie's file name is known only by its first 21 characters, the length of the prefix
    // compared here, and what follows them is accepted as it is.
    if (DIR* entries = opendir(runtime.c_str()))
    {
        while (const dirent* entry = readdir(entries))
            if (std::strncmp(entry->d_name, ".mutter-Xwaylandauth.", 21) == 0)
                cookie = runtime + "/" + entry->d_name;
        closedir(entries);
    }
    if (cookie.empty())
        throw std::runtime_error("mutter left no Xwayland cookie in " + runtime);
    // Set in the test process itself, because XOpenDisplay reads it there, so it has to come
    // before connect. Programs started later inherit it through Process and are admitted to the
    // display too.
    setenv("XAUTHORITY", cookie.c_str(), 1);

    connect(":" + number);
    if (!waitUntilManaged(display(), *m_process))
        throw std::runtime_error("mutter did not start managing " + name() + ": " + m_process->standardError());
}

MutterSession::~MutterSession()
{
    // Mutter ends its Xwayland and removes its X display's lock and socket.
    disconnect();
    // Mutter goes before the bus it depends on. terminate() gives each of them time to clean up,
    // which the SIGKILL of Process's destructor would not.
    m_process->terminate();
    m_bus->terminate();
}

// Returns the lines that are not known notices, in their order. A line has to match a notice
// whole: the same text with a prefix is reported, and so is an empty line.
std::vector<std::string> unexpectedErrorLines(const std::string& standardError)
{
    // Exactly what SFML itself prints on a working display, line by line.
    static const char* const sfmlNotices[] = {
        "Setting vertical sync not supported", // GLX without swap control, as under Xvfb
    };
    std::vector<std::string> unexpected;
    std::istringstream lines(standardError);
    for (std::string line; std::getline(lines, line);)
        if (std::find(std::begin(sfmlNotices), std::end(sfmlNotices), line) == std::end(sfmlNotices))
            unexpected.push_back(line);
    return unexpected;
}

// Gives for example "exit status 1" or "signal 9".
std::string describe(const ExitStatus& status)
{
    return status.exited ? "exit status " + std::to_string(status.code) : "signal " + std::to_string(status.code);
}

// Output goes to files and not to pipes, so a talkative program never blocks on a reader that is
// not there, and the text stays readable after the program has ended. The constructor returns once
// the program is started, not when it is ready.
Process::Process(const std::vector<std::string>& command, const std::string& display,
                 const std::vector<std::string>& added)
    : m_outPath(temporaryFile("osvinke-stdout")), m_errPath(temporaryFile("osvinke-stderr"))
{
    // The program sees the caller's environment, but never the caller's display.
    std::vector<std::string> environment;
    // The eight characters compared include the equals sign and start at the name's beginning, so
    // a variable such as WAYLAND_DISPLAY is passed on.
    for (char** variable = environ; *variable != nullptr; ++variable)
        if (std::strncmp(*variable, "DISPLAY=", 8) != 0)
            environment.emplace_back(*variable);
    if (!display.empty())
        environment.push_back("DISPLAY=" + display);
    environment.insert(environment.end(), added.begin(), added.end());
    // These pointers lead into the strings of environment, so nothing may be added to it after
    // this point.
    std::vector<char*> envp;
    for (std::string& variable : environment)
        envp.push_back(variable.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // Opened without O_CREAT, as temporaryFile has already created both files in the member
    // initialisers.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, m_outPath.c_str(), O_WRONLY | O_TRUNC, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, m_errPath.c_str(), O_WRONLY | O_TRUNC, 0);
    std::vector<std::string> words = command;
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // With group 0 the child leads a new process group whose number is its own process id. That is
    // what lets a kill of -m_pid reach the programs it starts in turn, and keeps the test process
    // out of it.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    // posix_spawn does not search PATH, so the first word has to be a path to the program. An
    // empty command makes at(0) throw. The error comes back as the result and not in errno, so
    // systemError would not do here.
    const int error = posix_spawn(&pid, words.at(0).c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        throw std::runtime_error("cannot start " + command.at(0) + ": " + std::strerror(error));
    m_pid = pid;
}

Process::~Process()
{
    // Sent even when the program itself has ended, since others of its group may live on.
    kill(-m_pid, SIGKILL);
    // A child can be reaped only once. Where running() has already done so, m_status is set and
    // there is nothing left to wait for.
    if (!m_status)
        waitpid(m_pid, nullptr, 0);
    std::remove(m_outPath.c_str());
    std::remove(m_errPath.c_str());
}

// Asking is also what reaps the child and records how it ended. After that the stored status
// answers, because another waitpid would fail for a child already collected.
bool Process::running()
{
    if (m_status)
        return false;
    int status = 0;
    // WNOHANG makes waitpid return 0 at once while the child still runs, so only its own process
    // id means that it ended.
    if (waitpid(m_pid, &status, WNOHANG) == m_pid)
        m_status = decode(status);
    return !m_status;
}

std::optional<ExitStatus> Process::waitForExit(std::chrono::milliseconds timeout)
{
    // The result of the wait is not needed: running() stores the status when the program ends, and
    // an empty m_status tells the caller that time ran out. The program is left running then.
    waitUntil(timeout, [&] { return !running(); });
    return m_status;
}

// Asks first and forces later. SIGTERM goes to the program alone, so that it can end its own
// children in order. After ten seconds without an exit the whole group is killed. The last wait
// sends signal 0, which delivers nothing and fails once the group has no process left, and it too
// gives up after ten seconds.
void Process::terminate()
{
    kill(m_pid, SIGTERM);
    if (!waitForExit(10s))
    {
        kill(-m_pid, SIGKILL);
        waitForExit();
    }
    // What the group started goes with it.
    waitUntil(10s, [&] { return kill(-m_pid, 0) != 0; });
}

std::string Process::standardOutput() const
{
    // Reads the file from its start each time, so a call made while the program runs returns what
    // it has written so far.
    return readFile(m_outPath);
}

std::string Process::standardError() const
{
    return readFile(m_errPath);
}

std::string windowTitle(Display* display, Window window)
{
    char* name = nullptr;
    // A window without a name and a window that is gone both give an empty title.
    if (XFetchName(display, window, &name) == 0 || name == nullptr)
        return {};
    std::string title(name);
    XFree(name);
    return title;
}

bool windowExists(Display* display, Window window)
{
    return windowGeometry(display, window).has_value();
}

// The position is relative to the parent window, so for a window that a manager has put in a frame
// it is the place inside that frame. Nothing is returned for a window that no longer exists.
std::optional<Geometry> windowGeometry(Display* display, Window window)
{
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, window, &attributes) == 0)
        return std::nullopt;
    return Geometry{attributes.x, attributes.y, attributes.width, attributes.height};
}

namespace
{
// Every viewable window with this title below `parent`, each one's
// descendants before it.
void findTitled(Display* display, Window parent, const std::string& title, std::vector<Window>& found)
{
    Window root = 0;
    Window grandparent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    // The window may have gone since its parent listed it. Its subtree is then skipped and the
    // search goes on with the next sibling.
    if (XQueryTree(display, parent, &root, &grandparent, &children, &count) == 0)
        return;
    for (unsigned int i = 0; i < count; ++i)
    {
        // Searching below a child before looking at the child itself is what puts inner windows
        // first in the list, on which findWindow relies when no manager runs.
        findTitled(display, children[i], title, found);
        if (windowViewable(display, children[i]) && windowTitle(display, children[i]) == title)
            found.push_back(children[i]);
    }
    if (children != nullptr)
        XFree(children);
}

// A manager's frame may carry its client's title, and may be drawn, and
// shown before the client is, by a client of the manager's own (mutter's
// mutter-x11-frames): where a manager runs, the program's window is the one
// it marks as its client with WM_STATE; where none does, the innermost.
std::optional<WindowId> findWindow(Display* display, const std::string& title)
{
    std::vector<Window> found;
    findTitled(display, DefaultRootWindow(display), title, found);
    // Looked up anew on each call, so the choice follows a manager that comes or goes. With a
    // frame and its client both titled alike, a managed display gives the one with WM_STATE, an
    // unmanaged one simply the first found.
    const bool managed = !longProperty(display, DefaultRootWindow(display), "_NET_SUPPORTING_WM_CHECK").empty();
    for (Window window : found)
        if (!managed || !longProperty(display, window, "WM_STATE").empty())
            return window;
    return std::nullopt;
}
} // namespace

std::optional<WindowId> waitForWindow(Display* display, const std::string& title, std::chrono::milliseconds timeout)
{
    std::optional<WindowId> found;
    waitUntil(timeout, [&] {
        found = findWindow(display, title);
        return found.has_value();
    });
    return found;
}

// Viewable means that the window and its ancestors are mapped, so a mapped window inside an
// unmapped frame does not count. Being covered by another window makes no difference.
bool windowViewable(Display* display, Window window)
{
    XWindowAttributes attributes;
    return XGetWindowAttributes(display, window, &attributes) != 0 && attributes.map_state == IsViewable;
}

std::vector<unsigned long> motifHints(Display* display, Window window)
{
    return longProperty(display, window, "_MOTIF_WM_HINTS");
}

SizeHints normalHints(Display* display, Window window)
{
    XSizeHints hints{};
    long supplied = 0;
    SizeHints result;
    if (XGetWMNormalHints(display, window, &hints, &supplied) == 0)
        return result;
    // Width and height hold a meaning only where their flag is set, so a limit that the program
    // did not give stays unset in the result and does not read as 0 by 0.
    if ((hints.flags & PMinSize) != 0)
        result.minimum = Size{hints.min_width, hints.min_height};
    if ((hints.flags & PMaxSize) != 0)
        result.maximum = Size{hints.max_width, hints.max_height};
    return result;
}

// Returns the window's pixels row by row, so the pixel at (x, y) is at index y * width + x.
// Failure gives an image without pixels, which callers test for.
Image capture(Display* display, Window window)
{
    Image image;
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, window, &attributes) == 0)
        return image;
    XImage* pixels = XGetImage(display, window, 0, 0, static_cast<unsigned int>(attributes.width),
                               static_cast<unsigned int>(attributes.height), AllPlanes, ZPixmap);
    // The window may have been unmapped, resized or closed since its size was asked for. The
    // server then refuses the request and Xlib returns null.
    if (pixels == nullptr)
        return image;
    image.width = pixels->width;
    image.height = pixels->height;
    image.pixels.reserve(static_cast<std::size_t>(image.width * image.height));
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
        {
            const unsigned long pixel = XGetPixel(pixels, x, y);
            image.pixels.push_back({static_cast<std::uint8_t>(channel(pixel, pixels->red_mask)),
                                    static_cast<std::uint8_t>(channel(pixel, pixels->green_mask)),
                                    static_cast<std::uint8_t>(channel(pixel, pixels->blue_mask))});
        }
    XDestroyImage(pixels);
    return image;
}

// Captures the window until one pixel has exactly this colour, and returns that very capture.
// After a timeout the image is empty, even if the last capture held a picture.
Image waitForPixel(Display* display, Window window, Rgb colour, std::chrono::milliseconds timeout)
{
    Image image;
    const bool shown = waitUntil(timeout, [&] {
        image = capture(display, window);
        for (const Rgb& pixel : image.pixels)
            if (pixel == colour)
                return true;
        return false;
    });
    return shown ? image : Image{};
}

// Blackens the window and waits for the colour to come back, count times over. The colour can then
// come only from drawing done after the fill, which shows that the program is still presenting
// frames. It must not be black itself, or the fill would already satisfy the wait.
Image waitForFreshFrames(Display* display, Window window, Rgb colour, int count)
{
    Image image;
    GC gc = XCreateGC(display, window, 0, nullptr);
    XSetForeground(display, gc, BlackPixel(display, DefaultScreen(display)));
    for (int i = 0; i < count; ++i)
    {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display, window, &attributes) == 0)
            break;
        XFillRectangle(display, window, gc, 0, 0, static_cast<unsigned int>(attributes.width),
                       static_cast<unsigned int>(attributes.height));
        XSync(display, False);
        image = waitForPixel(display, window, colour);
        if (image.pixels.empty())
            break;
    }
    XFreeGC(display, gc);
    return image;
}

void moveResize(Display* display, Window window, int x, int y, int width, int height)
{
    XMoveResizeWindow(display, window, x, y, static_cast<unsigned int>(width), static_cast<unsigned int>(height));
    // XSync waits until the server has handled the request, here as in the functions below. The
    // manager and the program react in their own time, so a test still has to wait for the effect.
    XSync(display, False);
}

bool windowIconic(Display* display, Window window)
{
    const std::vector<unsigned long> state = longProperty(display, window, "WM_STATE");
    // The first word of WM_STATE is the state. The manager sets it, so without one the property is
    // missing and the window counts as not iconic.
    return !state.empty() && state[0] == IconicState;
}

void iconify(Display* display, Window window)
{
    // This only sends the manager a request, so windowIconic can turn true some time after the
    // return.
    XIconifyWindow(display, window, DefaultScreen(display));
    XSync(display, False);
}

void focus(Display* display, Window window)
{
    // Sets the focus directly, without asking the manager. The window has to be viewable,
    // otherwise the server refuses and the error is dropped by ignoreXError. If the window goes
    // away later, the focus follows the pointer.
    XSetInputFocus(display, window, RevertToPointerRoot, CurrentTime);
    XSync(display, False);
}

// Covers x 1100 to 1200 and y 900 to 980, in the lower right of a 1280 by 1024 screen. It is not
// destroyed here and lasts until the caller destroys it or the connection closes.
Window createOtherWindow(Display* display)
{
    const int screen = DefaultScreen(display);
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 1100, 900, 100, 80, 0,
                                              BlackPixel(display, screen), WhitePixel(display, screen));
    XMapWindow(display, window);
    XSync(display, False);
    return window;
}

// The event is made by the server as if from the keyboard, so it goes to whichever window has the
// focus: call focus() first. A key pressed here stays down until it is released by a second call
// with press false.
void key(Display* display, unsigned long keysym, bool press)
{
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, keysym), press ? True : False, CurrentTime);
    XSync(display, False);
}

void tapKey(Display* display, unsigned long keysym)
{
    key(display, keysym, true);
    key(display, keysym, false);
}

void movePointer(Display* display, int x, int y)
{
    // The -1 stands for the screen the pointer is on, and x and y count from that screen's corner,
    // not from a window's.
    XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
    XSync(display, False);
}

// Presses and releases where the pointer is, so movePointer has to come first.
void click(Display* display, unsigned int button)
{
    XTestFakeButtonEvent(display, button, True, CurrentTime);
    XTestFakeButtonEvent(display, button, False, CurrentTime);
    XSync(display, False);
}

// Sends the window the message that a manager sends when its close button is used, so it works
// without a manager too. It is a request: the program decides what to do, and the connection is
// not cut.
void requestClose(Display* display, Window window)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the event to the client that created the
    // window, whatever events that client has selected.
    XSendEvent(display, window, False, NoEventMask, &event);
    XSync(display, False);
}
} // namespace xsession
