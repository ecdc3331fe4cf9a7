#pragma once

// The window the program opens and the figure it shows there: the root node
// handed to appendPentagonFigure sits at the window's centre, and depth 7
// gives eight generations.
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
