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
// SFML asks for its GL functions through glXGetProcAddress, which this does
// not reach: only the program's own display check and SFML's GLX calls see it.

#include <GL/gl.h>
#include <GL/glx.h>

#include <dlfcn.h>

#include <cstdlib>

namespace
{
template <typename Function>
Function real(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}
} // namespace

extern "C"
{
    const GLubyte* glGetString(GLenum name)
    {
        static const char* const version = std::getenv("GL_STAND_IN_VERSION");
        if (name == GL_VERSION && version != nullptr)
            return reinterpret_cast<const GLubyte*>(version);
        static const auto getString = real<const GLubyte* (*)(GLenum)>("glGetString");
        return getString(name);
    }

    int glXGetConfig(::Display* display, XVisualInfo* visual, int attribute, int* value)
    {
        static const auto getConfig = real<int (*)(::Display*, XVisualInfo*, int, int*)>("glXGetConfig");
        const int result = getConfig(display, visual, attribute, value);
        if (result == 0 && attribute == GLX_DOUBLEBUFFER && std::getenv("GL_STAND_IN_SINGLE_BUFFERED") != nullptr)
            *value = 0;
        return result;
    }

    void glXSwapBuffers(::Display* display, GLXDrawable drawable)
    {
        if (std::getenv("GL_STAND_IN_ABORT_ON_SWAP") != nullptr)
            std::abort();
        static const auto swapBuffers = real<void (*)(::Display*, GLXDrawable)>("glXSwapBuffers");
        swapBuffers(display, drawable);
    }
}
