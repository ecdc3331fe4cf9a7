// Loaded into the program under test to stand for a memory limit that leaves
// room for the window but not for the figure: every single allocation of half
// the figure's vertex list or more fails, as the list is one allocation of its
// whole size. A real limit (prlimit --as) falls between the window and the
// figure at a size that depends on the machine: Mesa's software renderer
// reserves a thread stack for each processor.

#include "osvinke_facts.hpp"

#include <cerrno>
#include <cstddef>

// NOLINTNEXTLINE(bugprone-reserved-identifier,readability-identifier-naming): glibc's malloc, which this one wraps
extern "C" void* __libc_malloc(std::size_t size);

extern "C" void* malloc(std::size_t size)
{
    constexpr std::size_t ceiling = facts::figureVertexCount * facts::bytesPerVertex / 2;
    if (size >= ceiling)
    {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_malloc(size);
}
