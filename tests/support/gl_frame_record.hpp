#pragma once

// The GL frame recorder's record, written by the recorder and read by the
// window tests: a line for each presented frame, holding the frame's calls in
// order, one space between them, each written as below.

#include <cstdio>
#include <string>

namespace glRecord
{
// Numbers as printf's %g writes them, a space between them.
inline std::string numbers(const float* values, int count)
{
    std::string text;
    char number[32];
    for (int i = 0; i < count; ++i)
    {
        std::snprintf(number, sizeof number, "%s%g", i == 0 ? "" : " ", static_cast<double>(values[i]));
        text += number;
    }
    return text;
}

inline std::string clearColor(float red, float green, float blue, float alpha)
{
    const float colour[] = {red, green, blue, alpha};
    std::string listed = numbers(colour, 4);
    for (std::size_t at = listed.find(' '); at != std::string::npos; at = listed.find(' ', at + 2))
        listed.replace(at, 1, ", ");
    return "glClearColor(" + listed + ")";
}

inline std::string clear(unsigned int mask)
{
    char call[32];
    std::snprintf(call, sizeof call, "glClear(0x%x)", mask);
    return call;
}

// A draw, with the column-major model-view and projection matrices it uses.
inline std::string drawArrays(unsigned int mode, int first, long long count, const float* modelView,
                              const float* projection)
{
    char call[64];
    std::snprintf(call, sizeof call, "glDrawArrays(%u, %d, %lld)", mode, first, count);
    return std::string(call) + " modelview(" + numbers(modelView, 16) + ") projection(" + numbers(projection, 16) + ")";
}

inline std::string swapIntervalExt(int interval)
{
    return "glXSwapIntervalEXT(" + std::to_string(interval) + ")";
}
} // namespace glRecord
