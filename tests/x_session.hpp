#pragma once

// Helpers that drive the real program under a private Xvfb server: start the
// server and the program, find and read its window, and send it input the way
// a user and a window manager would.

#include <chrono>
#include <memory>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// Xlib's own header defines macros (None, Bool, Status) that clash with other
// code, so only its two types are named here.
struct _XDisplay;

namespace xsession
{
using namespace std::chrono_literals;

using Display = ::_XDisplay;
using WindowId = unsigned long;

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

// One run of a program with the given DISPLAY (none when empty), its standard
// output and error caught in files. It runs in a process group of its own,
// which is killed with it.
class Process
{
  public:
    Process(const std::string& path, const std::string& display) : Process(std::vector<std::string>{path}, display) {}
    // The command's first word is the program's path; `environment` holds
    // NAME=value entries to add to the caller's.
    Process(const std::vector<std::string>& command, const std::string& display,
            const std::vector<std::string>& environment = {});
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    std::optional<ExitStatus> waitForExit(std::chrono::milliseconds timeout = defaultTimeout);
    // Asks the program to end, which may then end what it started, and waits
    // for it; kills the whole group where it does not end.
    void terminate();
    bool running();
    std::string standardOutput() const;
    std::string standardError() const;

  private:
    int m_pid = -1;
    std::optional<ExitStatus> m_status;
    std::string m_outPath;
    std::string m_errPath;
};

// An X server of the tests' own: its display name and the tests' connection.
class XServer
{
  public:
    virtual ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    const std::string& name() const { return m_name; }
    Display* display() const { return m_display; }

    // wmctrl on this display, as a user of its window manager would, with -i so
    // that windows are named by id. False where it fails, with what it said in `error`.
    bool wmctrl(const std::vector<std::string>& arguments, std::string& error) const;

  protected:
    XServer() = default;
    void connect(const std::string& name);
    // A server the tests do not connect to: display() is null.
    void setName(const std::string& name) { m_name = name; }
    // Before the server goes: a connection to a server that has gone ends the process.
    void disconnect();

  private:
    std::string m_name;
    Display* m_display = nullptr;
};

// What an Xvfb screen offers: its depth, whether it has GLX, and whether the
// server resets when its last client leaves, as Xvfb does by default and
// xvfb-run keeps. The tests hold no connection to a resetting server.
struct XvfbScreen
{
    int depth = 24;
    bool glx = true;
    bool resets = false;
};

// A private Xvfb server on a display number of its own choosing.
class Xvfb : public XServer
{
  public:
    Xvfb(int width, int height, const XvfbScreen& screen = {});
    ~Xvfb() override;

  private:
    int m_pid = -1;
};

// Openbox managing a display, once it has said so on the root window.
class WindowManager
{
  public:
    explicit WindowManager(const XServer& server);

  private:
    Process m_process;
};

// GNOME's compositor, mutter, as Debian's default desktop runs it: a headless
// Wayland session with a virtual monitor, and Xwayland as its X server, which
// mutter itself manages. It has a session bus, a runtime folder and a home of
// its own inside `folder`, and is ready once it manages the X display.
class MutterSession : public XServer
{
  public:
    MutterSession(int width, int height, const std::string& folder);
    ~MutterSession() override;

  private:
    std::unique_ptr<Process> m_bus;
    std::unique_ptr<Process> m_process;
};

struct Rgb
{
    std::uint8_t r, g, b;
    bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
};

struct Image
{
    int width = 0;
    int height = 0;
    std::vector<Rgb> pixels;

    Rgb at(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
    bool operator==(const Image& o) const { return width == o.width && height == o.height && pixels == o.pixels; }
};

// Whether a successful run's standard error holds nothing but SFML's own
// notices; the lines that are not among them.
std::vector<std::string> unexpectedErrorLines(const std::string& standardError);

// A new empty file of the caller's, named after `stem`, and what a file holds.
std::string temporaryFile(const char* stem);
std::string readFile(const std::string& path);

// The viewable client window with this title, wherever it sits in the tree (a
// window manager puts it inside a frame of its own, which may carry the same
// title); nullopt on time-out.
std::optional<WindowId> waitForWindow(Display* display, const std::string& title,
                                    std::chrono::milliseconds timeout = defaultTimeout);
std::string windowTitle(Display* display, WindowId window);
bool windowExists(Display* display, WindowId window);

struct Geometry
{
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};
std::optional<Geometry> windowGeometry(Display* display, WindowId window);

bool windowViewable(Display* display, WindowId window);

// What the window asks of a window manager: the _MOTIF_WM_HINTS words (flags,
// functions, decorations, ...), empty when not set, and its WM_NORMAL_HINTS.
std::vector<unsigned long> motifHints(Display* display, WindowId window);
struct Size
{
    int width = 0;
    int height = 0;
    bool operator==(const Size& o) const { return width == o.width && height == o.height; }
};
struct SizeHints
{
    std::optional<Size> minimum;
    std::optional<Size> maximum;
};
SizeHints normalHints(Display* display, WindowId window);

Image capture(Display* display, WindowId window);

// Waits for the window to show a frame with at least one pixel of `colour` in it
// and returns that frame; an empty image on time-out.
Image waitForPixel(Display* display, WindowId window, Rgb colour, std::chrono::milliseconds timeout = defaultTimeout);

// Blanks the window and waits for the program to draw over it, `count` times in a
// row. The second of two such frames began after the first was shown, so any
// input sent before the call has been read by then.
Image waitForFreshFrames(Display* display, WindowId window, Rgb colour, int count = 2);

void moveResize(Display* display, WindowId window, int x, int y, int width, int height);
void focus(Display* display, WindowId window);
// Minimizes the window as ICCCM asks a client to: WM_CHANGE_STATE to IconicState.
void iconify(Display* display, WindowId window);
// Whether the window manager has the window minimized: WM_STATE is IconicState.
bool windowIconic(Display* display, WindowId window);

// A small window of the test's own, for taking the keyboard focus away.
WindowId createOtherWindow(Display* display);

// Real key, pointer and button events, as from the keyboard and mouse.
void key(Display* display, unsigned long keysym, bool press);
void tapKey(Display* display, unsigned long keysym);
void movePointer(Display* display, int x, int y);
void click(Display* display, unsigned int button);

// The WM_PROTOCOLS / WM_DELETE_WINDOW message of a window manager's close button.
void requestClose(Display* display, WindowId window);
} // namespace xsession
