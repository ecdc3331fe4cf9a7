// Finding, reading and driving windows on the tests' X servers.

#include "x_windows.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <cstdio>
#include <utility>

namespace harness
{
namespace
{
// A window's 32-bit property NAME, up to `most` items of it, which Xlib hands
// over as longs; empty where it is not set.
std::vector<unsigned long> longProperty(Display* display, Window window, const char* name, long most = 32)
{
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> words;
    // A length counted in 32-bit units caps the reply at `most` items, and a longer property is
    // cut there without notice. Any type is accepted. A property that is not set still counts as
    // Success, but with format 0, so the format test is what leaves the list empty.
    if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, most, False, AnyPropertyType, &type,
                           &format, &count, &remaining, &data) == Success &&
        data != nullptr && format == 32)
    {
        // Xlib stores format 32 items as longs, which take eight bytes each where long has 64
        // bits, so reading them as 32-bit integers would go wrong there.
        const auto* values = reinterpret_cast<const unsigned long*>(data);
        words.assign(values, values + count);
    }
    // Outside the test above, because a property of another format is allocated too and has to be
    // freed.
    if (data != nullptr)
        XFree(data);
    return words;
}

// Brings one colour channel of a pixel to the range 0 to 255, whatever its width in the visual.
// With mask 0xf800, eleven shifts leave mask 0x1f; a channel value of 16 then gives 16 * 255 / 31
// = 131, and the full 31 gives 255. An eight-bit channel comes out unchanged.
unsigned int channel(unsigned long pixel, unsigned long mask)
{
    // A mask without bits would keep the loop below running for ever.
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

// A manager that follows the EWMH convention puts the id of one window of its own in this root
// property; one that does not set it counts as no manager here.
bool managerRunning(Display* display)
{
    return longProperty(display, DefaultRootWindow(display), "_NET_SUPPORTING_WM_CHECK").size() == 1;
}

// Counts the X clients that belong to process `pid`. Nullopt means that the server could not be
// asked, which differs from 0, where it answered and the process holds no connection.
std::optional<int> connectionsOf(Display* display, int pid)
{
    int firstEvent = 0;
    int firstError = 0;
    if (!XResQueryExtension(display, &firstEvent, &firstError))
        return std::nullopt;
    // Client 0 stands for all clients of the server, and the mask limits the answer to their
    // process ids.
    XResClientIdSpec everyClientsProcess = {0, XRES_CLIENT_ID_PID_MASK};
    long count = 0;
    XResClientIdValue* ids = nullptr;
    if (XResQueryClientIds(display, 1, &everyClientsProcess, &count, &ids) != Success)
        return std::nullopt;
    int held = 0;
    for (long i = 0; i < count; ++i)
        if (XResGetClientPid(&ids[i]) == pid)
            ++held;
    XResClientIdsDestroy(count, ids);
    return held;
}

// Reads WM_NAME, the older title property; netWmName reads the UTF-8 one. An empty result does not
// tell a missing title from an empty one.
std::string windowTitle(Display* display, Window window)
{
    char* name = nullptr;
    if (XFetchName(display, window, &name) == 0 || name == nullptr)
        return {};
    std::string title(name);
    XFree(name);
    return title;
}

std::optional<std::string> netWmName(Display* display, Window window)
{
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    std::optional<std::string> name;
    // The length counts 32-bit units, so 1024 of them allow 4096 bytes of name. The string is
    // built from the count, not up to a terminator.
    if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False), 0, 1024, False,
                           XInternAtom(display, "UTF8_STRING", False), &type, &format, &count, &remaining,
                           &data) == Success &&
        data != nullptr && format == 8)
        name = std::string(reinterpret_cast<const char*>(data), count);
    if (data != nullptr)
        XFree(data);
    return name;
}

bool windowExists(Display* display, Window window)
{
    return windowGeometry(display, window).has_value();
}

// The position is relative to the parent: for a window that a manager has put into a frame it is
// the place inside that frame, not on the screen. Width and height leave out the border.
std::optional<Geometry> windowGeometry(Display* display, Window window)
{
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, window, &attributes) == 0)
        return std::nullopt;
    return Geometry{attributes.x, attributes.y, attributes.width, attributes.height, attributes.border_width};
}

int windowDepth(Display* display, Window window)
{
    XWindowAttributes attributes;
    return XGetWindowAttributes(display, window, &attributes) != 0 ? attributes.depth : 0;
}

WindowId rootWindow(Display* display)
{
    return DefaultRootWindow(display);
}

namespace
{
// The children of `parent`, bottom first; none where the server cannot list them.
std::optional<std::vector<Window>> childrenOf(Display* display, Window parent)
{
    Window root = 0;
    Window grandparent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, parent, &root, &grandparent, &children, &count) == 0)
        return std::nullopt;
    // For a window without children Xlib gives a null pointer and a count of 0, which makes an
    // empty list here, as distinct from nullopt.
    std::vector<Window> listed(children, children + count);
    if (children != nullptr)
        XFree(children);
    return listed;
}

// Every viewable window with this title below `parent`, each one's
// descendants before it.
void findTitled(Display* display, Window parent, const std::string& title, std::vector<Window>& found)
{
    // A window may vanish between being listed and being asked for its children; it then counts as
    // having none.
    for (const Window child : childrenOf(display, parent).value_or(std::vector<Window>{}))
    {
        findTitled(display, child, title, found);
        if (windowViewable(display, child) && windowTitle(display, child) == title)
            found.push_back(child);
    }
}

// A manager's frame may carry its client's title, and may be drawn, and
// shown before the client is, by a client of the manager's own (mutter's
// mutter-x11-frames): where a manager runs, the program's window is the one
// it marks as its client with WM_STATE; where none does, the innermost.
std::optional<WindowId> findWindow(Display* display, const std::string& title)
{
    std::vector<Window> found;
    findTitled(display, DefaultRootWindow(display), title, found);
    const bool managed = managerRunning(display);
    // Descendants precede their ancestors in the list, so the first match is the innermost. Under
    // a manager, a titled window without WM_STATE is passed over, and waitForWindow goes on
    // polling until the manager has set it.
    for (Window window : found)
        if (!managed || !longProperty(display, window, "WM_STATE").empty())
            return window;
    return std::nullopt;
}
} // namespace

namespace
{
// One line for a window: its id (whose high bits name the client that made
// it), its geometry and map state, its title, and whether it is a manager's client.
std::string windowLine(Display* display, Window window, const XWindowAttributes& attributes, int depth)
{
    char line[200];
    // The empty string padded to 2 * depth + 2 columns makes the indent: two spaces at depth 0,
    // four at depth 1. The title is added outside the fixed buffer, so its length does not matter.
    std::snprintf(line, sizeof line, "%*s0x%lx %dx%d+%d+%d %s%s", 2 * depth + 2, "", window, attributes.width,
                  attributes.height, attributes.x, attributes.y,
                  attributes.map_state == IsViewable     ? "viewable"
                  : attributes.map_state == IsUnviewable ? "mapped, unviewable"
                                                         : "unmapped",
                  attributes.override_redirect ? ", override-redirect" : "");
    std::string said = line;
    const std::string title = windowTitle(display, window);
    if (!title.empty())
        said += " \"" + title + "\"";
    if (!longProperty(display, window, "WM_STATE").empty())
        said += ", WM_STATE";
    return said + "\n";
}

// The windows below `parent` that have a title or WM_STATE, each under the
// nearest of its ancestors listed; how many others there are is counted.
void describeDescendants(Display* display, Window parent, int depth, std::string& said, int& others)
{
    for (const Window child : childrenOf(display, parent).value_or(std::vector<Window>{}))
    {
        XWindowAttributes attributes;
        // Gone since it was listed.
        if (XGetWindowAttributes(display, child, &attributes) == 0)
            continue;
        const bool named = !windowTitle(display, child).empty() || !longProperty(display, child, "WM_STATE").empty();
        if (named)
            said += windowLine(display, child, attributes, depth);
        else
            ++others;
        // A window that is only counted passes its own depth on, so its listed descendants are
        // indented as if they hung directly from the nearest listed ancestor. The counter is
        // shared by the whole recursion.
        describeDescendants(display, child, named ? depth + 1 : depth, said, others);
    }
}
} // namespace

std::string windowTree(Display* display)
{
    std::string said = managerRunning(display) ? "a manager manages the screen; " : "no manager manages the screen; ";
    said += "the root's children, and the windows below them with a title or WM_STATE:\n";
    const std::optional<std::vector<Window>> children = childrenOf(display, DefaultRootWindow(display));
    if (!children)
        return said + "  (cannot list them)\n";
    for (const Window child : *children)
    {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display, child, &attributes) == 0)
            continue;
        said += windowLine(display, child, attributes, 0);
        // Starts afresh for each child of the root, so the number printed covers that child's
        // subtree alone.
        int others = 0;
        describeDescendants(display, child, 1, said, others);
        if (others > 0)
            said += std::string(4, ' ') + "and " + std::to_string(others) + " more windows below it\n";
    }
    return said;
}

std::string whyNoWindow(Display* display, Process& program, WindowManager* manager)
{
    std::string said = "the program's standard error:\n" + program.standardError() + "the program " + program.state();
    if (manager != nullptr)
        said += manager->state();
    return said + windowTree(display);
}

// With a timeout of zero this is a single look, since waitUntil tests its condition before the
// clock; RoundTrip relies on that to check its process and server between looks.
std::optional<WindowId> waitForWindow(Display* display, const std::string& title, std::chrono::milliseconds timeout)
{
    std::optional<WindowId> found;
    waitUntil(timeout, [&] {
        found = findWindow(display, title);
        return found.has_value();
    });
    return found;
}

// IsViewable requires every ancestor to be mapped as well; a mapped window inside an unmapped
// frame is not viewable.
bool windowViewable(Display* display, Window window)
{
    XWindowAttributes attributes;
    return XGetWindowAttributes(display, window, &attributes) != 0 && attributes.map_state == IsViewable;
}

// Climbs until the parent is the root: to the frame under a manager that reparents, to the window
// itself where it already lies directly below the root. Where a query fails, the last window
// reached is the answer.
Window topLevelOf(Display* display, Window window)
{
    for (;;)
    {
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(display, window, &root, &parent, &children, &count) == 0)
            return window;
        if (children != nullptr)
            XFree(children);
        // The root itself has no parent, so starting from it ends here too.
        if (parent == root || parent == 0)
            return window;
        window = parent;
    }
}

std::vector<unsigned long> motifHints(Display* display, Window window)
{
    return longProperty(display, window, "_MOTIF_WM_HINTS");
}

// The limit is raised well above the default 32 items because an icon holds width, height and then
// one item per pixel: a single 16 by 16 image already takes 258.
std::vector<unsigned long> netWmIcon(Display* display, Window window)
{
    // Xlib widens each 32-bit item with its sign.
    std::vector<unsigned long> items = longProperty(display, window, "_NET_WM_ICON", 1L << 20);
    // Where long has 64 bits, an opaque black pixel 0xff000000 arrives as 0xffffffffff000000; the
    // mask restores the value that was set, so that icons can be compared.
    for (unsigned long& item : items)
        item &= 0xffffffffUL;
    return items;
}

void setNetWmIcon(Display* display, Window window, const std::vector<unsigned long>& items)
{
    const Atom icon = XInternAtom(display, "_NET_WM_ICON", False);
    // An empty list removes the property instead of leaving one without items.
    if (items.empty())
        XDeleteProperty(display, window, icon);
    else
        XChangeProperty(display, window, icon, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(items.data()), static_cast<int>(items.size()));
    // Requests wait in Xlib's buffer; XSync sends them and returns once the server has processed
    // them. False keeps events that arrived meanwhile in the queue.
    XSync(display, False);
}

SizeHints normalHints(Display* display, Window window)
{
    XSizeHints hints{};
    long supplied = 0;
    SizeHints result;
    if (XGetWMNormalHints(display, window, &hints, &supplied) == 0)
        return result;
    // Only the flags tell which fields the program set; a limit without its flag stays at the
    // default in `result`.
    if ((hints.flags & PMinSize) != 0)
        result.minimum = Size{hints.min_width, hints.min_height};
    if ((hints.flags & PMaxSize) != 0)
        result.maximum = Size{hints.max_width, hints.max_height};
    return result;
}

// An image without pixels means that the capture failed. The server refuses one of a window that
// is not viewable or that reaches beyond the screen. Pixels are stored row by row from the top, so
// (x, y) is at y * width + x.
Image capture(Display* display, Window window)
{
    Image image;
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, window, &attributes) == 0)
        return image;
    XImage* pixels = XGetImage(display, window, 0, 0, static_cast<unsigned int>(attributes.width),
                               static_cast<unsigned int>(attributes.height), AllPlanes, ZPixmap);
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
    // Frees the pixel data along with the structure.
    XDestroyImage(pixels);
    return image;
}

Image waitForPixel(Display* display, Window window, Rgb colour, std::chrono::milliseconds timeout)
{
    Image image;
    const bool shown = waitUntil(timeout, [&] {
        image = capture(display, window);
        // An exact match, so a blended or rounded shade of the colour does not count.
        return std::find(image.pixels.begin(), image.pixels.end(), colour) != image.pixels.end();
    });
    // After a timeout the last capture is dropped, so callers can take an empty image to mean that
    // the colour was not seen.
    return shown ? image : Image{};
}

// Paints the window black from this connection, then waits for `colour`: the old picture is gone,
// so the colour can only come from something drawn afterwards. Doing so `count` times proves that
// many redraws. `colour` must not be black, which the fill itself would satisfy.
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
        // The fill has to be done before the first capture, or the old frame could pass for a new
        // one.
        XSync(display, False);
        image = waitForPixel(display, window, colour);
        if (image.pixels.empty())
            break;
    }
    XFreeGC(display, gc);
    // The first yellow may come while a frame is still being put into the
    // window: the frame is the one that two captures in a row agree on.
    if (!image.pixels.empty())
        waitUntil(defaultTimeout, [&] {
            Image again = capture(display, window);
            const bool same = again == image;
            // The newer capture is kept whether or not it matched, so each comparison is with the
            // latest one; the result of the comparison is taken before the move empties `again`.
            image = std::move(again);
            return same;
        });
    return image;
}

// XSync waits for the server, not for a manager, which may receive the request in the server's
// place and apply it later or differently.
void moveResize(Display* display, Window window, int x, int y, int width, int height)
{
    XMoveResizeWindow(display, window, x, y, static_cast<unsigned int>(width), static_cast<unsigned int>(height));
    XSync(display, False);
}

bool windowIconic(Display* display, Window window)
{
    const std::vector<unsigned long> state = longProperty(display, window, "WM_STATE");
    // The first item of WM_STATE is the state. A window without the property, as where no manager
    // runs, is not iconic.
    return !state.empty() && state[0] == IconicState;
}

// Asks about this one window, where managerRunning asks about the screen. The property's presence
// is enough, whatever state it holds.
bool windowManaged(Display* display, Window window)
{
    return !longProperty(display, window, "WM_STATE").empty();
}

// Xlib only sends the root a message that asks the manager to iconify the window, so without a
// manager nothing happens, and with one the change may come after this returns.
void iconify(Display* display, Window window)
{
    XIconifyWindow(display, window, DefaultScreen(display));
    XSync(display, False);
}

void mapAgain(Display* display, Window window)
{
    XMapWindow(display, window);
    XSync(display, False);
}

// The window must be viewable, or the server refuses the request. When it stops being viewable,
// the focus reverts to the window under the pointer.
void focus(Display* display, Window window)
{
    XSetInputFocus(display, window, RevertToPointerRoot, CurrentTime);
    XSync(display, False);
}

// True for this very window only, not for a child of it. The special values for no focus and for
// focus at the pointer are not window ids, so they give false.
bool hasFocus(Display* display, Window window)
{
    Window focused = 0;
    int revert = 0;
    XGetInputFocus(display, &focused, &revert);
    return focused == window;
}

Window createOtherWindow(Display* display)
{
    const int screen = DefaultScreen(display);
    // Covers x 1100 to 1200 and y 900 to 980, inside a 1280 by 1280 screen.
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 1100, 900, 100, 80, 0,
                                              BlackPixel(display, screen), WhitePixel(display, screen));
    XMapWindow(display, window);
    XSync(display, False);
    return window;
}

// The server treats this as real input and delivers it by focus, so focus comes first. Only the
// key is pressed, without modifiers: a keysym that needs Shift gives the unshifted key.
void key(Display* display, unsigned long keysym, bool press)
{
    // The last argument of the XTest calls is a delay in milliseconds; CurrentTime is 0, so they
    // act at once.
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, keysym), press ? True : False, CurrentTime);
    XSync(display, False);
}

// The release matters: a key left down may repeat and stays pressed for whatever comes next.
void tapKey(Display* display, unsigned long keysym)
{
    key(display, keysym, true);
    key(display, keysym, false);
}

void movePointer(Display* display, int x, int y)
{
    // Screen -1 is the one the pointer is on; x and y count from its root's corner, not from a
    // window's.
    XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
    XSync(display, False);
}

// Acts wherever the pointer is, so movePointer comes first.
void click(Display* display, unsigned int button)
{
    XTestFakeButtonEvent(display, button, True, CurrentTime);
    XTestFakeButtonEvent(display, button, False, CurrentTime);
    XSync(display, False);
}

// Sends the message that a manager sends when its close button is used, so it needs neither a
// manager nor the focus. The program decides what to do with it; the server closes nothing.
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
    // window.
    XSendEvent(display, window, False, NoEventMask, &event);
    XSync(display, False);
}
} // namespace harness
