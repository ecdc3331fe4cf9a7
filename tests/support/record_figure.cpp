// Records what follows from the figure's parameters in window_figure.hpp, for
// scripts/record-figure: the header of the tests' facts about the figure, and
// the screenshot. The figure comes from the step-by-step evaluation, never
// from the generator under test, so that a fault in the generator fails the
// tests instead of being recorded; the screenshot is the program's first
// frame as the window tests capture it.
//
//     record_figure HEADER SCREENSHOT

#include "step_by_step_pentagon_figure.hpp"
#include "round_trip.hpp"
#include "vertex_checksum.hpp"
#include "window_figure.hpp"

#include <SFML/Config.hpp>
#include <SFML/Graphics/Image.hpp>

#include <X11/keysym.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace
{
constexpr std::size_t verticesPerNode = 40;

// Vertices a node of this depth and its subtree take.
std::size_t subtreeSpan(int depth)
{
    std::size_t span = verticesPerNode;
    for (int d = 1; d <= depth; ++d)
        span = span * 5 + verticesPerNode;
    return span;
}

std::string inWords(int number)
{
    static const char* const words[] = {"zero",  "one",   "two",  "three", "four",   "five",  "six",
                                        "seven", "eight", "nine", "ten",   "eleven", "twelve"};
    return number >= 0 && number < static_cast<int>(std::size(words)) ? words[number] : std::to_string(number);
}

// Exact in the header: nine significant digits give a float back bit for bit.
std::string floatLiteral(float value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.9gf", static_cast<double>(value));
    std::string literal = text;
    if (literal.find_first_of(".e") == std::string::npos)
        literal.insert(literal.size() - 1, ".0");
    return literal;
}

std::string fixed(double value, int decimals)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string fixed(float value, int decimals)
{
    return fixed(static_cast<double>(value), decimals);
}

double distanceToSegment(float x, float y, sf::Vector2f from, sf::Vector2f to)
{
    const auto px = static_cast<double>(x);
    const auto py = static_cast<double>(y);
    const auto ax = static_cast<double>(from.x);
    const auto ay = static_cast<double>(from.y);
    const double dx = static_cast<double>(to.x) - ax;
    const double dy = static_cast<double>(to.y) - ay;
    const double t = std::clamp(((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
    return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
}

struct Sample
{
    std::size_t index;
    std::string what;
};

bool writeHeader(const std::string& path, const sf::VertexArray& figure)
{
    const int depth = std::max(windowFigure::depth, 0);
    const std::size_t count = figure.getVertexCount();
    VertexChecksum checksum;
    checksum.add(figure);
    const sf::FloatRect bounds = figure.getBounds();
#if SFML_VERSION_MAJOR >= 3
    const sf::Vector2f topLeft = bounds.position;
    const sf::Vector2f extent = bounds.size;
#else
    const sf::Vector2f topLeft(bounds.left, bounds.top);
    const sf::Vector2f extent(bounds.width, bounds.height);
#endif

    // The root's outline 0 draws four of its five edges: the nearest of them
    // to its centre is an edge's distance, the pentagon's inradius.
    double inradius = std::numeric_limits<double>::infinity();
    for (std::size_t j = 0; j < 8; j += 2)
        inradius = std::min(inradius, distanceToSegment(windowFigure::centreX, windowFigure::centreY,
                                                        figure[j].position, figure[j + 1].position));

    std::vector<Sample> samples;
    samples.reserve(11); // eight of the root's outline 0, two under child 0, the last
    for (std::size_t i = 0; i < 8; ++i)
        samples.push_back({i, i == 0 ? "the root's outline 0, facing away from child 0" : ""});
    if (depth > 0)
    {
        samples.push_back({8, "the first vertex of child 0"});
        samples.push_back({8 + subtreeSpan(depth - 1), "the root's outline 1, after the whole subtree of child 0"});
    }
    samples.push_back({count - 1, "the last outline of the deepest node under child 4 of child 4 ... of the root"});

    std::ofstream out(path);
    out << "#pragma once\n\n"
           "// What follows from the figure's parameters in window_figure.hpp, made by\n"
           "// scripts/record-figure from the step-by-step evaluation: do not edit.\n\n"
           "#include <cstddef>\n#include <cstdint>\n\n"
           "namespace figureRecord\n{\n"
           "// The parameters it was recorded for.\n"
        << "constexpr int depth = " << windowFigure::depth << ";\n"
        << "constexpr float centreX = " << floatLiteral(windowFigure::centreX) << ";\n"
        << "constexpr float centreY = " << floatLiteral(windowFigure::centreY) << ";\n"
        << "constexpr float size = " << floatLiteral(windowFigure::size) << ";\n"
        << "constexpr float angle = " << floatLiteral(windowFigure::angle) << ";\n\n"
        << "constexpr int generations = " << depth + 1 << ";\n"
        << "constexpr const char* generationsInWords = \"" << inWords(depth + 1) << "\";\n"
        << "constexpr std::size_t pentagons = " << count / verticesPerNode << ";\n"
        << "constexpr std::size_t vertexCount = " << count << ";\n"
        << "constexpr std::uint64_t checksum = 0x" << std::hex << checksum.value() << std::dec << "u;\n\n"
        << "// Where the vertices lie, in the coordinates of the window.\n"
        << "constexpr double left = " << fixed(topLeft.x, 2) << ";\n"
        << "constexpr double right = " << fixed(topLeft.x + extent.x, 2) << ";\n"
        << "constexpr double top = " << fixed(topLeft.y, 2) << ";\n"
        << "constexpr double bottom = " << fixed(topLeft.y + extent.y, 2) << ";\n\n"
        << "// The distance from the root's centre to its edges.\n"
        << "constexpr double rootInradius = " << fixed(inradius, 2) << ";\n\n"
        << "struct Sample\n{\n    std::size_t index;\n    float x, y;\n};\n"
        << "constexpr Sample samples[] = {\n";
    for (const Sample& s : samples)
    {
        if (!s.what.empty())
            out << "    // " << s.what << "\n";
        out << "    {" << s.index << ", " << fixed(figure[s.index].position.x, 3) << "f, "
            << fixed(figure[s.index].position.y, 3) << "f},\n";
    }
    out << "};\n} // namespace figureRecord\n";
    return static_cast<bool>(out.flush());
}

bool takeScreenshot(const std::string& path)
{
    // The window tests' screen, with no window manager: the window opens centred.
    const harness::Xvfb server(1280, 1280);
    harness::RoundTrip run({OSVINKE_EXECUTABLE}, server);
    if (!run.shown())
    {
        std::cerr << "record_figure: the program showed no figure: " << run.said() << '\n';
        return false;
    }
    const harness::Image& frame = run.firstFrame();
    const auto width = static_cast<unsigned int>(frame.width);
    const auto height = static_cast<unsigned int>(frame.height);
#if SFML_VERSION_MAJOR >= 3
    sf::Image image({width, height});
#else
    sf::Image image;
    image.create(width, height);
#endif
    for (unsigned int y = 0; y < height; ++y)
        for (unsigned int x = 0; x < width; ++x)
        {
            const harness::Rgb p = frame.at(static_cast<int>(x), static_cast<int>(y));
#if SFML_VERSION_MAJOR >= 3
            image.setPixel({x, y}, sf::Color(p.r, p.g, p.b));
#else
            image.setPixel(x, y, sf::Color(p.r, p.g, p.b));
#endif
        }
    const std::optional<harness::ExitStatus> status = run.press(XK_Escape);
    if (!status || !status->exited || status->code != 0)
    {
        std::cerr << "record_figure: Escape did not end the program as it should: " << run.said() << '\n';
        return false;
    }
    return image.saveToFile(path);
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        std::cerr << "usage: record_figure HEADER SCREENSHOT\n";
        return 2;
    }
    sf::VertexArray figure(sf::PrimitiveType::Lines);
    appendPentagonFigureStepByStep(windowFigure::depth, figure, windowFigure::centreX, windowFigure::centreY,
                                   windowFigure::size, windowFigure::angle);
    if (!writeHeader(argv[1], figure))
    {
        std::cerr << "record_figure: cannot write " << argv[1] << '\n';
        return 1;
    }
    if (!takeScreenshot(argv[2]))
    {
        std::cerr << "record_figure: no screenshot written to " << argv[2] << '\n';
        return 1;
    }
    return 0;
}
