#include "display_check.hpp"

#if defined(OSVINKE_X11_DISPLAY)

#include <X11/Xlib.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <string>

namespace
{
::Display* checkedDisplay = nullptr;
} // namespace

void openClosedStandardStreams()
{
    // In ascending order, so that open() hands out the number just found closed.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF && open("/dev/null", O_RDWR) != fd)
            return;
}

bool displayAvailable()
{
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
    int opcode = 0;
    int firstEvent = 0;
    int firstError = 0;
    if (!XQueryExtension(checkedDisplay, "GLX", &opcode, &firstEvent, &firstError))
    {
        std::cerr << "OSVINKE: the X display \"" << DisplayString(checkedDisplay) << "\" has no OpenGL (GLX)"
                  << std::endl;
        releaseDisplay();
        return false;
    }
    return true;
}

void releaseDisplay()
{
    if (checkedDisplay != nullptr)
        XCloseDisplay(checkedDisplay);
    checkedDisplay = nullptr;
}

unsigned int displayBitsPerPixel(unsigned int wanted)
{
    if (checkedDisplay == nullptr)
        return wanted;
    const int depth = DefaultDepth(checkedDisplay, DefaultScreen(checkedDisplay));
    return depth >= 24 ? wanted : static_cast<unsigned int>(depth);
}

#else

void openClosedStandardStreams()
{
}

bool displayAvailable()
{
    return true;
}

void releaseDisplay()
{
}

unsigned int displayBitsPerPixel(unsigned int wanted)
{
    return wanted;
}

#endif
