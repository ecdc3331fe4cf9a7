#pragma once

// What the preload libraries that stand between the program under test and
// libGL share: GL's own functions behind their wrappers, and the program's
// ways around a preload. A program may find GL's functions through
// glXGetProcAddress(ARB), or, as GL loaders such as glad do, through dlsym on
// its own dlopen handle of libGL; such a dlopen is given the preload
// library's handle instead, so that its glXGetProcAddressARB is found there.

#include <dlfcn.h>

#include <cstring>

namespace glPreload
{
using Open = void* (*)(const char*, int);

inline Open realOpen()
{
    return reinterpret_cast<Open>(dlsym(RTLD_NEXT, "dlopen"));
}

// GL's own calls, not a wrapper's, from a handle of libGL's own.
template <typename Function>
Function real(const char* name)
{
    static void* const libGl = realOpen()("libGL.so.1", RTLD_LAZY | RTLD_LOCAL);
    return reinterpret_cast<Function>(dlsym(libGl, name));
}

inline bool isLibGl(const char* name)
{
    if (name == nullptr)
        return false;
    const char* base = std::strrchr(name, '/');
    base = base != nullptr ? base + 1 : name;
    return std::strcmp(base, "libGL.so.1") == 0 || std::strcmp(base, "libGL.so") == 0 ||
           std::strcmp(base, "libGL-1.so") == 0;
}

// What dlopen gives for `name`: the library that holds `member` where `name`
// is libGL, otherwise what it is.
inline void* open(const char* name, int flags, void* member)
{
    Dl_info self;
    if (!isLibGl(name) || dladdr(member, &self) == 0 || self.dli_fname == nullptr)
        return realOpen()(name, flags);
    return realOpen()(self.dli_fname, flags);
}
} // namespace glPreload
