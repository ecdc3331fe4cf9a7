// The window's icon: SFML's one image, and on X11 every size beside it.

#include "window_icon.hpp"

#include "window_icon_pixels.hpp"

#include <iterator>

#if defined(OSVINKE_X11_DISPLAY)
#include "display_setup.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <vector>

namespace
{
bool hasProperty(::Display* display, ::Window window, Atom property)
{
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    const bool found = XGetWindowProperty(display, window, property, 0, 2, False, AnyPropertyType, &type, &format,
                                          &items, &after, &data) == Success &&
                       type != None;
    if (data != nullptr)
        XFree(data);
    return found;
}

void giveEverySize(sf::WindowHandle window)
{
    ::Display* display = heldDisplay();
    if (display == nullptr)
        return;
    // Width, height, then each pixel as ARGB in one 32-bit item, which Xlib takes as a long.
    std::vector<unsigned long> items;
    for (const windowIcon::Image& image : windowIcon::images)
    {
        items.push_back(image.size);
        items.push_back(image.size);
        for (unsigned int i = 0; i < image.size * image.size; ++i)
        {
            const std::uint8_t* p = image.rgba + 4 * i;
            items.push_back(static_cast<unsigned long>(p[3]) << 24 | static_cast<unsigned long>(p[0]) << 16 |
                            static_cast<unsigned long>(p[1]) << 8 | p[2]);
        }
    }
    // SFML sent its one image on a connection of its own, which the server
    // may serve after this one: the sizes replace it only once it is seen
    // here, which it is within a few round trips, SFML having flushed it.
    const Atom icon = XInternAtom(display, "_NET_WM_ICON", False);
    for (int trip = 0; trip < 1000 && !hasProperty(display, window, icon); ++trip)
    {
    }
    XChangeProperty(display, window, icon, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(items.data()), static_cast<int>(items.size()));
    XSync(display, False);
}
} // namespace
#endif

void showIcon(sf::Window& window)
{
    // One that failed to open has no X window to ask about.
    if (!window.isOpen())
        return;
    const windowIcon::Image& largest = *std::prev(std::end(windowIcon::images));
#if SFML_VERSION_MAJOR >= 3
    window.setIcon({largest.size, largest.size}, largest.rgba);
#else
    window.setIcon(largest.size, largest.size, largest.rgba);
#endif
#if defined(OSVINKE_X11_DISPLAY)
#if SFML_VERSION_MAJOR >= 3
    giveEverySize(window.getNativeHandle());
#else
    giveEverySize(window.getSystemHandle());
#endif
#endif
}
