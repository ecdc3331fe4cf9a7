// A preload library for the window tests: loaded into the program under test
// with LD_PRELOAD, it writes one line per presented frame to the file named by
// GL_FRAME_RECORD, listing the frame's clears and draws, and after each present
// paints the new back buffer magenta, so a frame that is not cleared shows it.
//
// A program may call GL directly from libGL, through glXGetProcAddress(ARB),
// or, as GL loaders such as glad do, through dlsym on its own dlopen handle of
// libGL, which a preload does not reach; such a dlopen gets this library's
// handle instead, so that its glXGetProcAddressARB is found there.

#include <GL/gl.h>
#include <GL/glx.h>

#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
using Open = void* (*)(const char*, int);

Open realOpen()
{
    return reinterpret_cast<Open>(dlsym(RTLD_NEXT, "dlopen"));
}

// GL's own calls, not this library's wrappers, from a handle of libGL's own.
template <typename Function>
Function real(const char* name)
{
    static void* const libGl = realOpen()("libGL.so.1", RTLD_LAZY | RTLD_LOCAL);
    return reinterpret_cast<Function>(dlsym(libGl, name));
}

using ClearColor = void (*)(GLfloat, GLfloat, GLfloat, GLfloat);
using Clear = void (*)(GLbitfield);
using DrawArrays = void (*)(GLenum, GLint, GLsizei);
using GetFloatv = void (*)(GLenum, GLfloat*);
using SwapBuffers = void (*)(::Display*, GLXDrawable);
using GetProcAddress = void (*(*)(const GLubyte*))();

struct Recorder
{
    std::FILE* file = nullptr;
    std::string frame; // the calls since the last present

    Recorder()
    {
        if (const char* path = std::getenv("GL_FRAME_RECORD"))
            file = std::fopen(path, "w");
    }

    void add(const char* format, ...) __attribute__((format(printf, 2, 3)))
    {
        char call[128];
        va_list arguments;
        va_start(arguments, format);
        std::vsnprintf(call, sizeof call, format, arguments);
        va_end(arguments);
        if (!frame.empty())
            frame += ' ';
        frame += call;
    }

    void present()
    {
        if (file != nullptr)
        {
            std::fprintf(file, "%s\n", frame.c_str());
            std::fflush(file);
        }
        frame.clear();
    }
};

Recorder& recorder()
{
    static Recorder instance;
    return instance;
}

bool isLibGl(const char* name)
{
    if (name == nullptr)
        return false;
    const char* base = std::strrchr(name, '/');
    base = base != nullptr ? base + 1 : name;
    return std::strcmp(base, "libGL.so.1") == 0 || std::strcmp(base, "libGL.so") == 0 ||
           std::strcmp(base, "libGL-1.so") == 0;
}
} // namespace

extern "C"
{
    void glClearColor(GLfloat red, GLfloat green, GLfloat blue, GLfloat alpha)
    {
        recorder().add("glClearColor(%g, %g, %g, %g)", static_cast<double>(red), static_cast<double>(green),
                       static_cast<double>(blue), static_cast<double>(alpha));
        real<ClearColor>("glClearColor")(red, green, blue, alpha);
    }

    void glClear(GLbitfield mask)
    {
        recorder().add("glClear(0x%x)", mask);
        real<Clear>("glClear")(mask);
    }

    void glDrawArrays(GLenum mode, GLint first, GLsizei count)
    {
        recorder().add("glDrawArrays(%u, %d, %d)", mode, first, count);
        real<DrawArrays>("glDrawArrays")(mode, first, count);
    }

    void glXSwapBuffers(::Display* display, GLXDrawable drawable)
    {
        real<SwapBuffers>("glXSwapBuffers")(display, drawable);
        recorder().present();

        // What the back buffer holds now is undefined; make it something the
        // program never draws, then leave the clear colour as it was.
        GLfloat saved[4];
        real<GetFloatv>("glGetFloatv")(GL_COLOR_CLEAR_VALUE, saved);
        real<ClearColor>("glClearColor")(1.0f, 0.0f, 1.0f, 1.0f);
        real<Clear>("glClear")(GL_COLOR_BUFFER_BIT);
        real<ClearColor>("glClearColor")(saved[0], saved[1], saved[2], saved[3]);
    }

    // The wrappers above in place of GL's own functions of those names.
    static void (*lookUp(const GLubyte* name, GetProcAddress realLookUp))()
    {
        const char* text = reinterpret_cast<const char*>(name);
        struct Wrapper
        {
            const char* name;
            void (*function)();
        };
        static const Wrapper wrappers[] = {
            {"glClearColor", reinterpret_cast<void (*)()>(&glClearColor)},
            {"glClear", reinterpret_cast<void (*)()>(&glClear)},
            {"glDrawArrays", reinterpret_cast<void (*)()>(&glDrawArrays)},
            {"glXSwapBuffers", reinterpret_cast<void (*)()>(&glXSwapBuffers)},
            {"glXGetProcAddress", reinterpret_cast<void (*)()>(&glXGetProcAddress)},
            {"glXGetProcAddressARB", reinterpret_cast<void (*)()>(&glXGetProcAddressARB)},
        };
        for (const Wrapper& wrapper : wrappers)
            if (std::strcmp(text, wrapper.name) == 0)
                return wrapper.function;
        return realLookUp(name);
    }

    void (*glXGetProcAddress(const GLubyte* name))()
    {
        return lookUp(name, real<GetProcAddress>("glXGetProcAddress"));
    }

    void (*glXGetProcAddressARB(const GLubyte* name))()
    {
        return lookUp(name, real<GetProcAddress>("glXGetProcAddressARB"));
    }

    void* dlopen(const char* name, int flags) noexcept
    {
        Dl_info self;
        if (!isLibGl(name) || dladdr(reinterpret_cast<void*>(&glXSwapBuffers), &self) == 0 ||
            self.dli_fname == nullptr)
            return realOpen()(name, flags);
        return realOpen()(self.dli_fname, flags);
    }
}
