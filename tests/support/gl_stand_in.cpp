// A preload library for the window tests: loaded into the program under test
// with LD_PRELOAD, it stands for an OpenGL that lacks one thing the program
// needs, each asked for by a variable, and passes everything else through:
// - GL_STAND_IN_VERSION: what glGetString(GL_VERSION) answers, as a driver or
//   a server's indirect context would answer it ("" is what indirect GLX on
//   Xvfb answers where the server's own OpenGL does not);
// - GL_STAND_IN_SINGLE_BUFFERED: every visual answers GLX_DOUBLEBUFFER with 0;
// - GL_STAND_IN_ABORT_ON_SWAP: the first present ends the process with
//   abort(), as a library does where an allocation of its own failed (an
//   uncaught std::bad_alloc, an assertion).
// The GLX functions are reached however the program finds them
// (gl_preload.hpp); glGetString is not handed out by glXGetProcAddress,
// through which SFML finds it: only the display check's own call sees it.

#include "gl_preload.hpp"

#include <GL/gl.h>
#include <GL/glx.h>

#include <cstdlib>
#include <cstring>

namespace
{
using glPreload::real;
using GetProcAddress = void (*(*)(const GLubyte*))();
} // namespace

extern "C"
{
    const GLubyte* glGetString(GLenum name)
    {
        static const char* const version = std::getenv("GL_STAND_IN_VERSION");
        if (name == GL_VERSION && version != nullptr)
            return reinterpret_cast<const GLubyte*>(version);
        return real<const GLubyte* (*)(GLenum)>("glGetString")(name);
    }

    int glXGetConfig(::Display* dpy, XVisualInfo* visual, int attrib, int* value)
    {
        const int result =
            real<int (*)(::Display*, XVisualInfo*, int, int*)>("glXGetConfig")(dpy, visual, attrib, value);
        if (result == 0 && attrib == GLX_DOUBLEBUFFER && std::getenv("GL_STAND_IN_SINGLE_BUFFERED") != nullptr)
            *value = 0;
        return result;
    }

    void glXSwapBuffers(::Display* dpy, GLXDrawable drawable)
    {
        if (std::getenv("GL_STAND_IN_ABORT_ON_SWAP") != nullptr)
            std::abort();
        real<void (*)(::Display*, GLXDrawable)>("glXSwapBuffers")(dpy, drawable);
    }
}

namespace
{
// The wrappers above in place of GLX's own functions of those names.
void (*lookUp(const GLubyte* name, GetProcAddress realLookUp))()
{
    const char* text = reinterpret_cast<const char*>(name);
    if (std::strcmp(text, "glXGetConfig") == 0)
        return reinterpret_cast<void (*)()>(&glXGetConfig);
    if (std::strcmp(text, "glXSwapBuffers") == 0)
        return reinterpret_cast<void (*)()>(&glXSwapBuffers);
    if (std::strcmp(text, "glXGetProcAddress") == 0)
        return reinterpret_cast<void (*)()>(&glXGetProcAddress);
    if (std::strcmp(text, "glXGetProcAddressARB") == 0)
        return reinterpret_cast<void (*)()>(&glXGetProcAddressARB);
    return realLookUp(name);
}
} // namespace

extern "C"
{
    void (*glXGetProcAddress(const GLubyte* name))()
    {
        return lookUp(name, real<GetProcAddress>("glXGetProcAddress"));
    }

    void (*glXGetProcAddressARB(const GLubyte* name))()
    {
        return lookUp(name, real<GetProcAddress>("glXGetProcAddressARB"));
    }

    void* dlopen(const char* file, int mode) noexcept
    {
        return glPreload::open(file, mode, reinterpret_cast<void*>(&glXSwapBuffers));
    }
}
