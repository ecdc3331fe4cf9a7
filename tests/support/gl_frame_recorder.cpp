// A preload library for the window tests: loaded into the program under test
// with LD_PRELOAD, it writes one line per presented frame to the file named by
// GL_FRAME_RECORD, listing the frame's clears, its draws with the model-view
// and projection matrices each one uses, any other matrix call, and any
// swap-interval request; after each present it paints the new back buffer
// magenta, so a frame that is not cleared shows it.
//
// A GL without swap control (Xvfb's) would hide a request for vertical sync:
// the program would only print a notice, once. So the recorder offers
// GLX_EXT_swap_control itself, and records the requests that then come.
//
// A program may call GL directly from libGL, through glXGetProcAddress(ARB),
// or through its own dlopen handle of libGL: the recorder is found each way
// (gl_preload.hpp).

#include "gl_frame_record.hpp"
#include "gl_preload.hpp"

#include <GL/gl.h>
#include <GL/glx.h>

#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <array>
#include <cstring>
#include <string>

namespace
{
using glPreload::real;

using ClearColor = void (*)(GLfloat, GLfloat, GLfloat, GLfloat);
using Clear = void (*)(GLbitfield);
using DrawArrays = void (*)(GLenum, GLint, GLsizei);
using GetFloatv = void (*)(GLenum, GLfloat*);
using SwapBuffers = void (*)(::Display*, GLXDrawable);
using GetProcAddress = void (*(*)(const GLubyte*))();
using MatrixMode = void (*)(GLenum);
using LoadIdentity = void (*)();
using LoadMatrixf = void (*)(const GLfloat*);
using MultMatrixf = void (*)(const GLfloat*);
using Translatef = void (*)(GLfloat, GLfloat, GLfloat);
using Scalef = void (*)(GLfloat, GLfloat, GLfloat);
using Rotatef = void (*)(GLfloat, GLfloat, GLfloat, GLfloat);
using QueryExtensionsString = const char* (*)(::Display*, int);
using SwapIntervalExt = void (*)(::Display*, GLXDrawable, int);
using SwapIntervalMesa = int (*)(unsigned int);
using SwapIntervalSgi = int (*)(int);

using Matrix = std::array<GLfloat, 16>;
constexpr Matrix identity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

struct Recorder
{
    std::FILE* file = nullptr;
    std::string frame; // the calls since the last present
    GLenum matrixMode = GL_MODELVIEW;
    Matrix modelView = identity;
    Matrix projection = identity;

    // The matrix that glLoadMatrixf and glLoadIdentity replace now, if recorded.
    Matrix* current()
    {
        return matrixMode == GL_MODELVIEW ? &modelView : matrixMode == GL_PROJECTION ? &projection : nullptr;
    }

    Recorder()
    {
        if (const char* path = std::getenv("GL_FRAME_RECORD"))
            file = std::fopen(path, "w");
    }

    void add(const std::string& call)
    {
        if (!frame.empty())
            frame += ' ';
        frame += call;
    }

    void add(const char* format, ...) __attribute__((format(printf, 2, 3)))
    {
        char call[512];
        va_list arguments;
        va_start(arguments, format);
        std::vsnprintf(call, sizeof call, format, arguments);
        va_end(arguments);
        add(std::string(call));
    }

    static std::string listed(const Matrix& matrix)
    {
        return glRecord::numbers(matrix.data(), static_cast<int>(matrix.size()));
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
} // namespace

extern "C"
{
    void glClearColor(GLfloat red, GLfloat green, GLfloat blue, GLfloat alpha)
    {
        recorder().add(glRecord::clearColor(red, green, blue, alpha));
        real<ClearColor>("glClearColor")(red, green, blue, alpha);
    }

    void glClear(GLbitfield mask)
    {
        recorder().add(glRecord::clear(mask));
        real<Clear>("glClear")(mask);
    }

    void glDrawArrays(GLenum mode, GLint first, GLsizei count)
    {
        Recorder& r = recorder();
        r.add(glRecord::drawArrays(mode, first, count, r.modelView.data(), r.projection.data()));
        real<DrawArrays>("glDrawArrays")(mode, first, count);
    }

    void glMatrixMode(GLenum mode)
    {
        recorder().matrixMode = mode;
        real<MatrixMode>("glMatrixMode")(mode);
    }

    void glLoadIdentity()
    {
        if (Matrix* matrix = recorder().current())
            *matrix = identity;
        real<LoadIdentity>("glLoadIdentity")();
    }

    void glLoadMatrixf(const GLfloat* values)
    {
        if (Matrix* matrix = recorder().current())
            std::memcpy(matrix->data(), values, sizeof(Matrix));
        real<LoadMatrixf>("glLoadMatrixf")(values);
    }

    // Matrix calls the program has no need of, listed as they come.
    void glMultMatrixf(const GLfloat* values)
    {
        Matrix matrix;
        std::memcpy(matrix.data(), values, sizeof matrix);
        recorder().add("glMultMatrixf(%s)", Recorder::listed(matrix).c_str());
        real<MultMatrixf>("glMultMatrixf")(values);
    }

    void glTranslatef(GLfloat x, GLfloat y, GLfloat z)
    {
        recorder().add("glTranslatef(%g, %g, %g)", static_cast<double>(x), static_cast<double>(y),
                       static_cast<double>(z));
        real<Translatef>("glTranslatef")(x, y, z);
    }

    void glScalef(GLfloat x, GLfloat y, GLfloat z)
    {
        recorder().add("glScalef(%g, %g, %g)", static_cast<double>(x), static_cast<double>(y), static_cast<double>(z));
        real<Scalef>("glScalef")(x, y, z);
    }

    void glRotatef(GLfloat angle, GLfloat x, GLfloat y, GLfloat z)
    {
        recorder().add("glRotatef(%g, %g, %g, %g)", static_cast<double>(angle), static_cast<double>(x),
                       static_cast<double>(y), static_cast<double>(z));
        real<Rotatef>("glRotatef")(angle, x, y, z);
    }

    const char* glXQueryExtensionsString(::Display* dpy, int screen)
    {
        static std::string offered;
        const char* own = real<QueryExtensionsString>("glXQueryExtensionsString")(dpy, screen);
        offered = own != nullptr ? own : "";
        if ((" " + offered + " ").find(" GLX_EXT_swap_control ") == std::string::npos)
            offered += offered.empty() ? "GLX_EXT_swap_control" : " GLX_EXT_swap_control";
        return offered.c_str();
    }

    void glXSwapIntervalEXT(::Display* display, GLXDrawable drawable, int interval)
    {
        recorder().add(glRecord::swapIntervalExt(interval));
        if (const auto own = real<SwapIntervalExt>("glXSwapIntervalEXT"))
            own(display, drawable, interval);
    }

    int glXSwapIntervalMESA(unsigned int interval)
    {
        recorder().add("glXSwapIntervalMESA(%u)", interval);
        const auto own = real<SwapIntervalMesa>("glXSwapIntervalMESA");
        return own != nullptr ? own(interval) : 0;
    }

    int glXSwapIntervalSGI(int interval)
    {
        recorder().add("glXSwapIntervalSGI(%d)", interval);
        const auto own = real<SwapIntervalSgi>("glXSwapIntervalSGI");
        return own != nullptr ? own(interval) : 0;
    }

    void glXSwapBuffers(::Display* dpy, GLXDrawable drawable)
    {
        real<SwapBuffers>("glXSwapBuffers")(dpy, drawable);
        recorder().present();

        // What the back buffer holds now is undefined; make it something the
        // program never draws, then leave the clear colour as it was.
        GLfloat saved[4];
        real<GetFloatv>("glGetFloatv")(GL_COLOR_CLEAR_VALUE, saved);
        real<ClearColor>("glClearColor")(1.0f, 0.0f, 1.0f, 1.0f);
        real<Clear>("glClear")(GL_COLOR_BUFFER_BIT);
        real<ClearColor>("glClearColor")(saved[0], saved[1], saved[2], saved[3]);
    }
}

namespace
{
// The wrappers above in place of GL's own functions of those names.
void (*lookUp(const GLubyte* name, GetProcAddress realLookUp))()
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
        {"glMatrixMode", reinterpret_cast<void (*)()>(&glMatrixMode)},
        {"glLoadIdentity", &glLoadIdentity},
        {"glLoadMatrixf", reinterpret_cast<void (*)()>(&glLoadMatrixf)},
        {"glMultMatrixf", reinterpret_cast<void (*)()>(&glMultMatrixf)},
        {"glTranslatef", reinterpret_cast<void (*)()>(&glTranslatef)},
        {"glScalef", reinterpret_cast<void (*)()>(&glScalef)},
        {"glRotatef", reinterpret_cast<void (*)()>(&glRotatef)},
        {"glXQueryExtensionsString", reinterpret_cast<void (*)()>(&glXQueryExtensionsString)},
        {"glXSwapIntervalEXT", reinterpret_cast<void (*)()>(&glXSwapIntervalEXT)},
        {"glXSwapIntervalMESA", reinterpret_cast<void (*)()>(&glXSwapIntervalMESA)},
        {"glXSwapIntervalSGI", reinterpret_cast<void (*)()>(&glXSwapIntervalSGI)},
        {"glXSwapBuffers", reinterpret_cast<void (*)()>(&glXSwapBuffers)},
        {"glXGetProcAddress", reinterpret_cast<void (*)()>(&glXGetProcAddress)},
        {"glXGetProcAddressARB", reinterpret_cast<void (*)()>(&glXGetProcAddressARB)},
    };
    for (const Wrapper& wrapper : wrappers)
        if (std::strcmp(text, wrapper.name) == 0)
            return wrapper.function;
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
