#pragma once

// What the tests see and do on an X display: find the program's window, read
// its properties and pixels, and send it input the way a user and a window
// manager would.

#include "display_servers.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace harness
{
using WindowId = unsigned long;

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

    // Outside the image, an exception that fails the test, saying where.
    Rgb at(int x, int y) const
    {
        if (x < 0 || y < 0 || x >= width || y >= height)
            throw std::out_of_range("pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") of a " +
                                    std::to_string(width) + " x " + std::to_string(height) + " image");
        return pixels.at(static_cast<std::size_t>(y * width + x));
    }
    bool operator==(const Image& o) const { return width == o.width && height == o.height && pixels == o.pixels; }
};

// Whether a window manager says on the root window that it manages the screen.
bool managerRunning(Display* display);

// How many of the X server's connections the process `pid` holds, as the
// server knows each local client's process (X-Resource); nullopt where the
// server does not say.
std::optional<int> connectionsOf(Display* display, int pid);

// The viewable client window with this title, wherever it sits in the tree (a
// window manager puts it inside a frame of its own, which may carry the same
// title); nullopt on time-out.
std::optional<WindowId> waitForWindow(Display* display, const std::string& title,
                                      std::chrono::milliseconds timeout = defaultTimeout);
// For a failure's message: every window on the display, each under its
// parent, with its geometry, whether it is mapped, its title and whether a
// manager marked it as its client (WM_STATE); and whether a manager says it
// manages the screen.
std::string windowTree(Display* display);
// Why no window appeared, for a failure's message: what the program said and
// was doing, what the manager was doing where one runs, and the display's
// windows, among them the 1 x 1 one of the program's display check while
// that check lasts.
std::string whyNoWindow(Display* display, Process& program, WindowManager* manager);
std::string windowTitle(Display* display, WindowId window);
// The window's _NET_WM_NAME, the title EWMH managers show; nullopt where it is not set.
std::optional<std::string> netWmName(Display* display, WindowId window);
bool windowExists(Display* display, WindowId window);

struct Geometry
{
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    int border = 0;
};
std::optional<Geometry> windowGeometry(Display* display, WindowId window);
// The window's depth, in bits; 0 where it does not exist.
int windowDepth(Display* display, WindowId window);
// The root window of the display's default screen: the whole screen.
WindowId rootWindow(Display* display);

bool windowViewable(Display* display, WindowId window);
// The window's ancestor that is a child of the root: the frame that a
// reparenting manager put it in, or the window itself.
WindowId topLevelOf(Display* display, WindowId window);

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

// The window's _NET_WM_ICON, as EWMH lays it out: for each image its width,
// its height, then its pixels from the top, each one ARGB in the low 32 bits;
// empty where it is not set. Setting it empty deletes it.
std::vector<unsigned long> netWmIcon(Display* display, WindowId window);
void setNetWmIcon(Display* display, WindowId window, const std::vector<unsigned long>& items);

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
// Whether keys go to the window itself: it has the input focus, not the
// pointer's window by way of PointerRoot.
bool hasFocus(Display* display, WindowId window);
// Minimizes the window as ICCCM asks a client to: WM_CHANGE_STATE to IconicState.
void iconify(Display* display, WindowId window);
// Asks for a minimized window back as ICCCM lets its client: by mapping it.
void mapAgain(Display* display, WindowId window);
// Whether the window manager has the window minimized: WM_STATE is IconicState.
bool windowIconic(Display* display, WindowId window);
// Whether a window manager has taken the window on: it has WM_STATE.
bool windowManaged(Display* display, WindowId window);

// A small window of the test's own, for taking the keyboard focus away.
WindowId createOtherWindow(Display* display);

// Real key, pointer and button events, as from the keyboard and mouse.
void key(Display* display, unsigned long keysym, bool press);
void tapKey(Display* display, unsigned long keysym);
void movePointer(Display* display, int x, int y);
void click(Display* display, unsigned int button);

// The WM_PROTOCOLS / WM_DELETE_WINDOW message of a window manager's close button.
void requestClose(Display* display, WindowId window);
} // namespace harness
