#include "display_check.hpp"

#if defined(OSVINKE_X11_DISPLAY)

#include <X11/Xlib.h>

#include <iostream>
#include <string>

bool displayAvailable()
{
    ::Display* display = XOpenDisplay(nullptr);
    if (display != nullptr)
    {
        XCloseDisplay(display);
        return true;
    }
    // What XOpenDisplay tried: DISPLAY, which is empty where it is not set.
    const std::string name = XDisplayName(nullptr);
    if (name.empty())
        std::cerr << "OSVINKE: cannot open an X display: DISPLAY is not set" << std::endl;
    else
        std::cerr << "OSVINKE: cannot open the X display \"" << name << "\"" << std::endl;
    return false;
}

#else

bool displayAvailable()
{
    return true;
}

#endif
