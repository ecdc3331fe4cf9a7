// What the program makes sure of before SFML opens its window: on X11 the
// display, its OpenGL and its limits, and on Windows an OpenGL context.

#include "display_setup.hpp"

#if defined(OSVINKE_X11_DISPLAY)

#include <GL/gl.h>
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace
{
::Display* checkedDisplay = nullptr;
// The bits per pixel to ask for on the checked display's screen.
unsigned int usableBitsPerPixel = 0;

bool xErrorSeen = false;
int noteXError(::Display*, XErrorEvent*)
{
    xErrorSeen = true;
    return 0;
}

// Writes `line` to standard error and ends the process with status 1, at
// once: it is called where the process cannot go on, from a signal handler
// or Xlib's error handler, so it runs nothing else.
[[noreturn]] void sayAndExit(const char* line)
{
    if (write(STDERR_FILENO, line, std::strlen(line)) < 0)
    {
        // Nothing more can be said.
    }
    _exit(EXIT_FAILURE);
}

// Once the window is being made: a request that the server refuses ends the
// program, as Xlib's own handler ends it, but with one line of its own.
char displayName[256] = "";
int refuseOnXError(::Display* display, XErrorEvent* error)
{
    char text[160] = "";
    XGetErrorText(display, error->error_code, text, sizeof text);
    char line[512];
    std::snprintf(line, sizeof line, "OSVINKE: the X display \"%s\" refused a request: %s\n", displayName, text);
    sayAndExit(line);
}

// Where the connection to the display breaks, on any connection the program
// holds: Xlib's own handler would say so in words of its own before exiting.
// Exiting here, Xlib never reaches the connection's exit handler.
int sayGoneAndExit(::Display*)
{
    char line[512];
    std::snprintf(line, sizeof line, "OSVINKE: the X display \"%s\" went away\n", displayName);
    sayAndExit(line);
}

char faultLine[128] = "";
void sayFaultAndExit(int)
{
    sayAndExit(faultLine);
}

// Runs `attempt` with X errors noted instead of reported, since Xlib's own
// handler prints them and ends the process, and puts the old handler back.
// Whether `attempt` succeeded and no request of it failed.
template <typename Attempt>
bool withoutXErrors(Attempt attempt)
{
    XSync(checkedDisplay, False);
    xErrorSeen = false;
    const auto previous = XSetErrorHandler(noteXError);
    const bool succeeded = attempt();
    XSync(checkedDisplay, False);
    XSetErrorHandler(previous);
    return succeeded && !xErrorSeen;
}

// The double-buffered RGBA visuals of the screen that OpenGL can draw to.
std::vector<XVisualInfo> glVisuals(int screen)
{
    XVisualInfo wanted = {};
    wanted.screen = screen;
    int count = 0;
    const std::unique_ptr<XVisualInfo, int (*)(void*)> listed(
        XGetVisualInfo(checkedDisplay, VisualScreenMask, &wanted, &count), XFree);
    std::vector<XVisualInfo> usable;
    for (int i = 0; i < count && listed; ++i)
    {
        int gl = 0;
        int rgba = 0;
        int doubleBuffered = 0;
        XVisualInfo* visual = &listed.get()[i];
        if (glXGetConfig(checkedDisplay, visual, GLX_USE_GL, &gl) == 0 && gl &&
            glXGetConfig(checkedDisplay, visual, GLX_RGBA, &rgba) == 0 && rgba &&
            glXGetConfig(checkedDisplay, visual, GLX_DOUBLEBUFFER, &doubleBuffered) == 0 && doubleBuffered)
            usable.push_back(*visual);
    }
    return usable;
}

// Whether a context made on `visual`, current on a window of it, answers as
// one that can draw, with its version in `version`: Mesa without its driver,
// or a server that refuses an indirect context, fails here rather than in
// SFML.
bool contextWorks(XVisualInfo visual, int screen, std::string& version)
{
    Window window = 0;
    Colormap colours = 0;
    GLXContext context = nullptr;
    const bool works = withoutXErrors([&] {
        const Window root = RootWindow(checkedDisplay, screen);
        colours = XCreateColormap(checkedDisplay, root, visual.visual, AllocNone);
        XSetWindowAttributes attributes = {};
        attributes.colormap = colours;
        attributes.border_pixel = 0;
        window = XCreateWindow(checkedDisplay, root, 0, 0, 1, 1, 0, visual.depth, InputOutput, visual.visual,
                               CWColormap | CWBorderPixel, &attributes);
        context = glXCreateContext(checkedDisplay, &visual, nullptr, True);
        XSync(checkedDisplay, False);
        if (context == nullptr || xErrorSeen || !glXMakeCurrent(checkedDisplay, window, context))
            return false;
        const auto* answered = reinterpret_cast<const char*>(glGetString(GL_VERSION));
        if (answered == nullptr)
            return false;
        version = answered;
        return true;
    });
    withoutXErrors([&] {
        glXMakeCurrent(checkedDisplay, 0, nullptr);
        if (context != nullptr)
            glXDestroyContext(checkedDisplay, context);
        if (window != 0)
            XDestroyWindow(checkedDisplay, window);
        if (colours != 0)
            XFreeColormap(checkedDisplay, colours);
        return true;
    });
    return works;
}
// Whether a desktop OpenGL version ("major.minor", then anything) is 1.1 or
// later, the least that SFML's graphics draw with: an indirect context whose
// server has no OpenGL of its own to answer with names none (""), and SFML
// then draws nothing.
bool sfmlCanDrawWith(const std::string& version)
{
    const char* major = version.c_str();
    if (!std::isdigit(static_cast<unsigned char>(*major)))
        return false;
    char* point = nullptr;
    const unsigned long majorNumber = std::strtoul(major, &point, 10);
    if (*point != '.' || !std::isdigit(static_cast<unsigned char>(point[1])))
        return false;
    const unsigned long minorNumber = std::strtoul(point + 1, nullptr, 10);
    return majorNumber > 1 || (majorNumber == 1 && minorNumber >= 1);
}

// What the server said, fit for one line: it may say anything, at any length.
std::string printable(const std::string& text)
{
    std::string shown = text.substr(0, 64);
    for (char& c : shown)
        if (!std::isprint(static_cast<unsigned char>(c)))
            c = '?';
    return shown;
}

// A limit's room as a count, read from a file of one number or "max"
// (none: -1).
long long readCount(const std::string& path)
{
    std::ifstream file(path);
    std::string word;
    if (!(file >> word) || word == "max")
        return -1;
    return std::strtoll(word.c_str(), nullptr, 10);
}

long long lesserRoom(long long room, long long other)
{
    return room < 0 ? other : other < 0 ? room : std::min(room, other);
}

// How many more threads or processes this process may start, at least, or
// -1 where nothing counts them: RLIMIT_NPROC counts every thread of the
// user's (but not root's), and a pids limit every task of the cgroup and its
// ancestors. Where the limit leaves more than `needed` beyond every task of
// the machine's, the user's own are not counted.
long long taskRoom(long long needed)
{
    long long room = -1;
    rlimit limit = {};
    const uid_t user = getuid();
    if (user != 0 && getrlimit(RLIMIT_NPROC, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    {
        const auto most = static_cast<long long>(limit.rlim_cur);
        // "0.52 0.58 0.59 3/1024 4321": 1024 tasks on the machine.
        long long machinesTasks = most;
        if (std::FILE* load = std::fopen("/proc/loadavg", "r"))
        {
            if (std::fscanf(load, "%*s %*s %*s %*d/%lld", &machinesTasks) != 1)
                machinesTasks = most;
            std::fclose(load);
        }
        long long tasks = 0;
        if (most - machinesTasks >= needed)
            tasks = machinesTasks;
        else if (DIR* processes = opendir("/proc"))
        {
            while (const dirent* entry = readdir(processes))
            {
                if (!std::isdigit(static_cast<unsigned char>(entry->d_name[0])))
                    continue;
                std::ifstream status(std::string("/proc/") + entry->d_name + "/status");
                bool theUsers = false;
                for (std::string line; std::getline(status, line);)
                    if (line.rfind("Uid:", 0) == 0)
                        theUsers = std::strtoul(line.c_str() + 4, nullptr, 10) == user;
                    else if (theUsers && line.rfind("Threads:", 0) == 0)
                        tasks += std::strtoll(line.c_str() + 8, nullptr, 10);
            }
            closedir(processes);
        }
        room = most - tasks;
    }

    // Where the pids controller's hierarchies are mounted: cgroup v2's, and
    // v1's pids hierarchy where the machine has one ("-" ends the fields
    // before the type, the source and the options).
    std::string unified;
    std::string pids;
    std::ifstream mounts("/proc/self/mountinfo");
    for (std::string line; std::getline(mounts, line);)
    {
        std::istringstream fields(line);
        std::string id;
        std::string parent;
        std::string device;
        std::string root;
        std::string point;
        std::string word;
        fields >> id >> parent >> device >> root >> point;
        while (fields >> word && word != "-")
            continue;
        std::string type;
        std::string source;
        std::string options;
        fields >> type >> source >> options;
        if (type == "cgroup2")
            unified = point;
        else if (type == "cgroup" && ("," + options + ",").find(",pids,") != std::string::npos)
            pids = point;
    }

    // "0::/path" for cgroup v2, "N:pids:/path" for v1's pids hierarchy.
    std::ifstream groups("/proc/self/cgroup");
    for (std::string line; std::getline(groups, line);)
    {
        const std::size_t first = line.find(':');
        const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos)
            continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string root = controllers.empty() ? unified : controllers == "pids" ? pids : "";
        if (root.empty())
            continue;
        for (std::string group = line.substr(second + 1); group.rfind('/', 0) == 0;)
        {
            const long long most = readCount(root + group + "/pids.max");
            if (most >= 0)
                room = lesserRoom(room, most - readCount(root + group + "/pids.current"));
            if (group == "/")
                break;
            const std::size_t parent = group.find_last_of('/');
            group = parent == 0 ? "/" : group.substr(0, parent);
        }
    }
    return room;
}

// How much more address space the process may map, at least, or -1 where
// nothing limits it: RLIMIT_AS counts every mapping (VmSize), and
// RLIMIT_DATA, since Linux 4.7, the private writable ones (VmData), which
// threads' stacks are.
long long addressRoom()
{
    long long room = -1;
    std::string status;
    const std::pair<int, const char*> limits[] = {{RLIMIT_AS, "\nVmSize:"}, {RLIMIT_DATA, "\nVmData:"}};
    for (const auto& [resource, field] : limits)
    {
        rlimit limit = {};
        if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
            continue;
        if (status.empty())
        {
            std::ostringstream read;
            read << std::ifstream("/proc/self/status").rdbuf();
            status = read.str();
        }
        const auto most = static_cast<long long>(limit.rlim_cur);
        // Unread, the limit counts as used up.
        const std::size_t at = status.find(field);
        const long long mapped =
            at == std::string::npos ? most : std::strtoll(status.c_str() + at + std::strlen(field), nullptr, 10) * 1024;
        room = lesserRoom(room, std::max(most - mapped, 0LL));
    }
    return room;
}

// What each thread that Mesa starts maps: its stack, of the size glibc gives
// a thread by default (the stack limit's, where there is one), its guard
// page, and the malloc arena glibc reserves for it (64 MiB on a 64-bit
// machine, 1 MiB on a 32-bit one).
long long threadBytes()
{
    long long stack = 8LL << 20;
    pthread_attr_t defaults;
    if (pthread_getattr_default_np(&defaults) == 0)
    {
        std::size_t size = 0;
        if (pthread_attr_getstacksize(&defaults, &size) == 0)
            stack = static_cast<long long>(size);
        pthread_attr_destroy(&defaults);
    }
    const long long arena = sizeof(long) >= 8 ? 64LL << 20 : 1LL << 20;
    return stack + sysconf(_SC_PAGESIZE) + arena;
}

// Mesa's software renderer llvmpipe starts, for each connection's screen,
// two threads per processor (LP_NUM_THREADS of each kind, read as the screen
// is made), and where one of them cannot be started, it waits for it for
// ever in the first frame. The display check draws nothing, so its screen
// starts none; SFML's starts as many as the limits leave room for, unless
// the user chose a number.
bool threadsChosenByUser = false;
void startNoRendererThreads()
{
    threadsChosenByUser = std::getenv("LP_NUM_THREADS") != nullptr;
    if (!threadsChosenByUser)
        setenv("LP_NUM_THREADS", "0", 1);
}

// Once the check's screen has loaded Mesa: the room in tasks as where both
// screens start their threads, and in the address space beside the figure,
// its drawing and the thread of Mesa's shader cache, which it starts
// whatever the number.
void fitRendererThreadsToRoom(std::size_t figureBytes)
{
    if (threadsChosenByUser)
        return;
    const long long processors = std::max(sysconf(_SC_NPROCESSORS_ONLN), 1L);
    const long long neededTasks = 4 * processors + 8;
    const long long tasks = taskRoom(neededTasks);
    long long threads = tasks >= 0 && tasks < neededTasks ? 0 : processors;
    if (const long long room = addressRoom(); room >= 0)
    {
        // Drawing copies the vertices once more; the rest was measured on llvmpipe, with room to spare.
        const long long perThread = threadBytes();
        const long long drawing = 2 * static_cast<long long>(figureBytes) + (64LL << 20) + perThread;
        threads = std::clamp((room - drawing) / (2 * perThread), 0LL, threads);
    }
    if (threads >= processors)
        unsetenv("LP_NUM_THREADS");
    else
        setenv("LP_NUM_THREADS", std::to_string(threads).c_str(), 1);
}
} // namespace

void guardProcess()
{
    // A reader of standard output or error that has gone (a launcher that
    // exited, `| true`) must not end the program: what it writes is dropped.
    std::signal(SIGPIPE, SIG_IGN);

    // Under a limit of the address space, Mesa and SFML may fault where an
    // allocation of theirs fails: that ends in the one line, not a crash.
    rlimit limit = {};
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    {
        const unsigned long long mebibytes = limit.rlim_cur >> 20; // rlim_t's width differs by architecture
        std::snprintf(faultLine, sizeof faultLine,
                      "OSVINKE: not enough memory: the address space is limited to %llu MiB\n", mebibytes);
        struct sigaction fault = {};
        fault.sa_handler = sayFaultAndExit;
        sigaction(SIGSEGV, &fault, nullptr);
        sigaction(SIGBUS, &fault, nullptr);
        sigaction(SIGABRT, &fault, nullptr);
    }

    // In ascending order, so that open() hands out the number just found closed.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF && open("/dev/null", O_RDWR) != fd)
            return;
}

bool displayAvailable(std::size_t figureBytes)
{
    startNoRendererThreads();

    checkedDisplay = XOpenDisplay(nullptr);
    if (checkedDisplay == nullptr)
    {
        // What XOpenDisplay tried: DISPLAY, which is empty where it is not set.
        const std::string name = XDisplayName(nullptr);
        if (name.empty())
            std::cerr << "OSVINKE: cannot open an X display: DISPLAY is not set" << std::endl;
        else
            std::cerr << "OSVINKE: cannot open the X display \"" << name << "\"" << std::endl;
        return false;
    }
    const std::string name = DisplayString(checkedDisplay);
    std::snprintf(displayName, sizeof displayName, "%s", name.c_str());
    XSetIOErrorHandler(sayGoneAndExit);
    const auto refuse = [&name](const char* lack) {
        std::cerr << "OSVINKE: the X display \"" << name << "\" " << lack << std::endl;
        releaseDisplay();
        return false;
    };

    int opcode = 0;
    int firstEvent = 0;
    int firstError = 0;
    if (!XQueryExtension(checkedDisplay, "GLX", &opcode, &firstEvent, &firstError))
        return refuse("has no OpenGL (GLX)");

    const int screen = DefaultScreen(checkedDisplay);

    // SFML opens a connection of its own while this one is held: where
    // descriptors or the server's client slots leave no room for a second
    // one, SFML would abort.
    ::Display* second = XOpenDisplay(name.c_str());
    if (second == nullptr)
        return refuse("takes no further connection: too many open files or clients");
    XCloseDisplay(second);

#if SFML_VERSION_MAJOR == 2 && SFML_VERSION_MINOR < 6
    // SFML 2.5 takes its window's visual from the first screen whichever is
    // the display's, and a colormap of it on another screen is an X error.
    if (screen != 0)
        return refuse("names a screen other than the first, on which SFML 2.5 cannot open a window");
#endif

    // A window is made only on a visual of the screen's own depth, or, where
    // the screen gives 24 bits or more, on any of 24 or 32.
    const int depth = DefaultDepth(checkedDisplay, screen);
    const std::vector<XVisualInfo> visuals = glVisuals(screen);
    const auto fits = [depth](const XVisualInfo& visual) {
        return depth >= 24 ? visual.depth >= 24 : visual.depth == depth;
    };
    const auto chosen = std::find_if(visuals.begin(), visuals.end(), fits);
    std::string version;
    if (chosen == visuals.end() || !contextWorks(*chosen, screen, version))
        return refuse("cannot give an OpenGL context");
    if (!sfmlCanDrawWith(version))
        return refuse(
            ("gives no OpenGL of version 1.1 or later: its version is \"" + printable(version) + "\"").c_str());
    usableBitsPerPixel = depth >= 24 ? 32u : static_cast<unsigned int>(depth);
    fitRendererThreadsToRoom(figureBytes);
    XSetErrorHandler(refuseOnXError);
    return true;
}

void centreWithoutManager(sf::WindowHandle window)
{
    if (checkedDisplay == nullptr)
        return;
    withoutXErrors([window] {
        Window root = 0;
        int x = 0;
        int y = 0;
        unsigned int width = 0;
        unsigned int height = 0;
        unsigned int border = 0;
        unsigned int depth = 0;
        XWindowAttributes screen = {};
        if (!XGetGeometry(checkedDisplay, window, &root, &x, &y, &width, &height, &border, &depth) ||
            !XGetWindowAttributes(checkedDisplay, root, &screen))
            return false;
        // A manager is whoever redirects the root's children: it places them itself.
        if ((screen.all_event_masks & SubstructureRedirectMask) != 0)
            return true;
        XMoveWindow(checkedDisplay, window, std::max(0, (screen.width - static_cast<int>(width)) / 2),
                    std::max(0, (screen.height - static_cast<int>(height)) / 2));
        return true;
    });
}

::Display* heldDisplay()
{
    return checkedDisplay;
}

void releaseDisplay()
{
    if (checkedDisplay != nullptr)
        XCloseDisplay(checkedDisplay);
    checkedDisplay = nullptr;
}

unsigned int displayBitsPerPixel(unsigned int wanted)
{
    return usableBitsPerPixel != 0 && usableBitsPerPixel < wanted ? usableBitsPerPixel : wanted;
}

#else

#if defined(_WIN32)
#include <windows.h>

#include <iostream>

bool displayAvailable(std::size_t)
{
    // SFML crashes where Windows can make no OpenGL context (no driver, or
    // Wine on an X display without GLX), so one is made first, for a hidden
    // window of a class that every process has.
    HWND window =
        CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    HDC device = window != nullptr ? GetDC(window) : nullptr;
    PIXELFORMATDESCRIPTOR format = {};
    format.nSize = sizeof format;
    format.nVersion = 1;
    format.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
    format.iPixelType = PFD_TYPE_RGBA;
    format.cColorBits = 32;
    const int chosen = device != nullptr ? ChoosePixelFormat(device, &format) : 0;
    HGLRC context = chosen != 0 && SetPixelFormat(device, chosen, &format) ? wglCreateContext(device) : nullptr;
    const bool usable = context != nullptr;
    if (context != nullptr)
        wglDeleteContext(context);
    if (device != nullptr)
        ReleaseDC(window, device);
    if (window != nullptr)
        DestroyWindow(window);
    if (!usable)
        std::cerr << "OSVINKE: no OpenGL context can be made" << std::endl;
    return usable;
}
#else
bool displayAvailable(std::size_t)
{
    return true;
}
#endif

// Elsewhere no X connection can take a standard descriptor's number, and
// there is none to hold or ask.
void guardProcess()
{
}

void centreWithoutManager(sf::WindowHandle)
{
}

void releaseDisplay()
{
}

struct _XDisplay* heldDisplay()
{
    return nullptr;
}

unsigned int displayBitsPerPixel(unsigned int wanted)
{
    return wanted;
}

#endif
