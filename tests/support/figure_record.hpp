#pragma once

// What follows from the figure's parameters in window_figure.hpp, made by
// scripts/record-figure from the step-by-step evaluation: do not edit.

#include <cstddef>
#include <cstdint>

namespace figureRecord
{
// The parameters it was recorded for.
constexpr int depth = 7;
constexpr float centreX = 375.0f;
constexpr float centreY = 275.0f;
constexpr float size = 70.0f;
constexpr float angle = 0.0f;

constexpr int generations = 8;
constexpr const char* generationsInWords = "eight";
constexpr std::size_t pentagons = 97656;
constexpr std::size_t vertexCount = 3906240;
constexpr std::uint64_t checksum = 0xcd42188cd4597795u;

// Where the vertices lie, in the coordinates of the window.
constexpr double left = 191.93;
constexpr double right = 523.12;
constexpr double top = 100.88;
constexpr double bottom = 449.12;

// The distance from the root's centre to its edges.
constexpr double rootInradius = 21.63;

struct Sample
{
    std::size_t index;
    float x, y;
};
constexpr Sample samples[] = {
    // the root's outline 0, facing away from child 0
    {0, 353.369f, 259.284f},
    {1, 383.263f, 249.571f},
    {2, 383.263f, 249.571f},
    {3, 401.738f, 275.000f},
    {4, 401.738f, 275.000f},
    {5, 383.262f, 300.429f},
    {6, 383.262f, 300.429f},
    {7, 353.369f, 290.716f},
    // the first vertex of child 0
    {8, 264.894f, 284.713f},
    // the root's outline 1, after the whole subtree of child 0
    {781248, 383.263f, 249.571f},
    // the last outline of the deepest node under child 4 of child 4 ... of the root
    {3906239, 335.277f, 350.411f},
};
} // namespace figureRecord
