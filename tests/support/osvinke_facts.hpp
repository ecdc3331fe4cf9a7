#pragma once

// What the tests know of the program, in one place: its window and figure
// from the program's own header, its version from the build, and the few
// facts the code does not name, such as its title and what it may print.

#include "window_figure.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace facts
{
constexpr const char* title = "OSVINKE";
constexpr const char* version = OSVINKE_VERSION;

// The figure's colour and the background's, 8 bits a channel.
struct Colour
{
    std::uint8_t r, g, b;
};
constexpr Colour yellow{255, 255, 0};
constexpr Colour black{0, 0, 0};

constexpr int windowWidth = static_cast<int>(windowFigure::windowWidth);
constexpr int windowHeight = static_cast<int>(windowFigure::windowHeight);

// The window's figure: 97,656 pentagons of 40 vertices each, the eight
// generations of depth 7.
constexpr std::size_t figureVertexCount = 3906240;

// Where the figure's vertices lie, in the coordinates of the window.
constexpr double figureLeft = 191.9;
constexpr double figureRight = 523.1;
constexpr double figureTop = 100.9;
constexpr double figureBottom = 449.1;

// The lines of a run's standard error that are not SFML's own notices, which
// it prints on a working display: a successful run has none.
inline std::vector<std::string> unexpectedErrorLines(const std::string& standardError)
{
    static const char* const sfmlNotices[] = {
        "Setting vertical sync not supported", // GLX without swap control, as under Xvfb
    };
    std::vector<std::string> unexpected;
    std::istringstream lines(standardError);
    for (std::string line; std::getline(lines, line);)
        if (std::find(std::begin(sfmlNotices), std::end(sfmlNotices), line) == std::end(sfmlNotices))
            unexpected.push_back(line);
    return unexpected;
}
} // namespace facts
