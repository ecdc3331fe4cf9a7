#pragma once

// What the tests know of the program, in one place: its window and figure
// from the program's own header, what follows from the figure from its record
// (scripts/record-figure), its version from the build, and the few facts the
// code does not name, such as its title and what it may print.

#include "figure_record.hpp"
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

// The window's figure: pentagons of 40 vertices each, one generation more
// than its depth.
constexpr std::size_t figureVertexCount = figureRecord::vertexCount;
constexpr std::uint64_t figureChecksum = figureRecord::checksum;

// Where the figure's vertices lie, in the coordinates of the window.
constexpr double figureLeft = figureRecord::left;
constexpr double figureRight = figureRecord::right;
constexpr double figureTop = figureRecord::top;
constexpr double figureBottom = figureRecord::bottom;

// Whether the record is of the figure that window_figure.hpp describes: if
// not, scripts/record-figure has not run since the figure changed.
constexpr bool figureRecordIsCurrent =
    figureRecord::depth == windowFigure::depth && figureRecord::centreX == windowFigure::centreX &&
    figureRecord::centreY == windowFigure::centreY && figureRecord::size == windowFigure::size &&
    figureRecord::angle == windowFigure::angle;

// Bytes of one vertex of the figure's list: two floats of position, four
// bytes of colour, two floats of texture coordinates.
constexpr std::size_t bytesPerVertex = 20;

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
