// Loaded into the program under test to stand for a memory limit that leaves
// room for the window but not for the figure: every single allocation of 32
// MiB or more fails, as the figure's vertex list needs one of 42 MiB and then
// 84 MiB as it grows. A real limit (prlimit --as) falls between the window
// and the figure at a size that depends on the machine: Mesa's software
// renderer reserves a thread stack for each processor.

#include <cerrno>
#include <cstddef>

// NOLINTNEXTLINE(bugprone-reserved-identifier,readability-identifier-naming): glibc's malloc, which this one wraps
extern "C" void* __libc_malloc(std::size_t size);

extern "C" void* malloc(std::size_t size)
{
    constexpr std::size_t ceiling = std::size_t{32} << 20;
    if (size >= ceiling)
    {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_malloc(size);
}
