#pragma once

// The window the program opens and the figure it shows there: the root node
// handed to appendPentagonFigure sits at the window's centre, and a depth of
// d gives d + 1 generations. After a change here, scripts/record-figure
// records what follows from it (docs/changing-the-figure.md).
namespace windowFigure
{
constexpr unsigned int windowWidth = 750;
constexpr unsigned int windowHeight = 550;
constexpr unsigned int bitsPerPixel = 32;

constexpr int depth = 7;
constexpr float centreX = windowWidth / 2.0f;
constexpr float centreY = windowHeight / 2.0f;
constexpr float size = 70.0f;
constexpr float angle = 0.0f;
} // namespace windowFigure
