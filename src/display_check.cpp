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

#if defined(_WIN32)
#include <windows.h>

#include <iostream>

bool displayAvailable()
{
    // SFML crashes where Windows can make no OpenGL context (no driver, or
    // Wine on an X display without GLX), so one is made first, for a hidden
    // window of a class that every process has.
    HWND window = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, GetModuleHandleW(nullptr),
                                  nullptr);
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
bool displayAvailable()
{
    return true;
}
#endif

// Elsewhere no X connection can take a standard descriptor's number, and
// there is none to hold or ask.
void openClosedStandardStreams()
{
}

void releaseDisplay()
{
}

unsigned int displayBitsPerPixel(unsigned int wanted)
{
    return wanted;
}

#endif
