#pragma once

// The program's window as the tests see it: its title and size, and what a
// frame of it holds: its yellow pixels, where they lie, and whether anything
// but yellow and black shows.

#include "osvinke_facts.hpp"
#include "x_windows.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <climits>
#include <cstddef>
#include <optional>
#include <string>

namespace frames
{
using harness::Image;
using harness::Rgb;

using facts::windowWidth;
using facts::windowHeight;
using facts::figureLeft;
using facts::figureRight;
using facts::figureTop;
using facts::figureBottom;

constexpr Rgb black{facts::black.r, facts::black.g, facts::black.b};
constexpr Rgb yellow{facts::yellow.r, facts::yellow.g, facts::yellow.b};

struct Box
{
    int left = INT_MAX;
    int top = INT_MAX;
    int right = INT_MIN;
    int bottom = INT_MIN;
};

struct Census
{
    std::size_t yellow = 0;
    std::size_t other = 0; // neither black nor yellow
    Box yellowBox;
};

inline Census census(const Image& image)
{
    Census result;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
        {
            const Rgb pixel = image.at(x, y);
            if (pixel == yellow)
            {
                ++result.yellow;
                result.yellowBox.left = std::min(result.yellowBox.left, x);
                result.yellowBox.top = std::min(result.yellowBox.top, y);
                result.yellowBox.right = std::max(result.yellowBox.right, x);
                result.yellowBox.bottom = std::max(result.yellowBox.bottom, y);
            }
            else if (!(pixel == black))
                ++result.other;
        }
    return result;
}

// Whether the figure's extent is as expectFigureFills below judges it.
inline bool figureFills(const Box& box, int width, int height, double tolerance)
{
    const double sx = static_cast<double>(width) / windowWidth;
    const double sy = static_cast<double>(height) / windowHeight;
    return std::abs(box.left - figureLeft * sx) <= tolerance && std::abs(box.right - figureRight * sx) <= tolerance &&
           std::abs(box.top - figureTop * sy) <= tolerance && std::abs(box.bottom - figureBottom * sy) <= tolerance;
}

// The figure's extent in pixels once the window is width x height: the view
// stays the window's first size, so the figure stretches with the window.
inline void expectFigureFills(const Box& box, int width, int height, double tolerance)
{
    const double sx = static_cast<double>(width) / windowWidth;
    const double sy = static_cast<double>(height) / windowHeight;
    EXPECT_NEAR(box.left, figureLeft * sx, tolerance);
    EXPECT_NEAR(box.right, figureRight * sx, tolerance);
    EXPECT_NEAR(box.top, figureTop * sy, tolerance);
    EXPECT_NEAR(box.bottom, figureBottom * sy, tolerance);
}

inline void expectTitledAtItsOwnSize(harness::Display* display, harness::WindowId window)
{
    EXPECT_EQ(harness::windowTitle(display, window), facts::title);
    const std::optional<harness::Geometry> geometry = harness::windowGeometry(display, window);
    ASSERT_TRUE(geometry);
    EXPECT_EQ(geometry->width, windowWidth);
    EXPECT_EQ(geometry->height, windowHeight);
}

// A frame at the window's own size: nothing but the figure, and all of it.
inline void expectTheWholeFigureAlone(const Census& counted)
{
    EXPECT_EQ(counted.other, 0u) << "pixels neither black nor yellow";
    EXPECT_GT(counted.yellow, 10000u);
    EXPECT_GE(counted.yellowBox.left, static_cast<int>(figureLeft) - 1);
    EXPECT_LE(counted.yellowBox.right, static_cast<int>(figureRight) + 1);
    EXPECT_GE(counted.yellowBox.top, static_cast<int>(figureTop) - 1);
    EXPECT_LE(counted.yellowBox.bottom, static_cast<int>(figureBottom) + 1);
    expectFigureFills(counted.yellowBox, windowWidth, windowHeight, 2.0);
}
// What `judge` reports as failures, a line each; empty where it takes what it is given.
template <typename Judge>
std::string failuresOf(Judge judge)
{
    testing::TestPartResultArray results;
    {
        const testing::ScopedFakeTestPartResultReporter intercepted(
            testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
        judge();
    }
    std::string said;
    for (int i = 0; i < results.size(); ++i)
        said += results.GetTestPartResult(i).message() + std::string("\n");
    return said;
}

} // namespace frames
