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
    // The server has taken SFML's one image already (see showIcon), so the
    // sizes replace it rather than it them.
    const Atom icon = XInternAtom(display, "_NET_WM_ICON", False);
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
    // SFML sends its image on a connection of its own, which a busy server
    // may serve after this program's: asking SFML where the window is waits
    // for the server's answer on that connection, by which time the server
    // has taken the image, so that the sizes come after it.
    static_cast<void>(window.getPosition());
#if SFML_VERSION_MAJOR >= 3
    giveEverySize(window.getNativeHandle());
#else
    giveEverySize(window.getSystemHandle());
#endif
#endif
}
