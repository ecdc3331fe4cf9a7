#pragma once

// The judge of a window's icon: the program's built-in images, which the
// build decodes from the Windows icon, as _NET_WM_ICON holds them.

#include "window_icon_pixels.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <vector>

namespace icons
{
// Every size the program builds in, smallest first.
inline const std::vector<windowIcon::Image> iconImages(std::begin(windowIcon::images), std::end(windowIcon::images));

// Images as _NET_WM_ICON holds them: width, height and ARGB pixels, each image in turn.
inline std::vector<unsigned long> iconItems(const std::vector<windowIcon::Image>& images)
{
    std::vector<unsigned long> items;
    for (const windowIcon::Image& image : images)
    {
        items.insert(items.end(), {image.size, image.size});
        for (unsigned int i = 0; i < image.size * image.size; ++i)
        {
            const std::uint8_t* p = image.rgba + 4 * i;
            items.push_back(static_cast<unsigned long>(p[3]) << 24 | static_cast<unsigned long>(p[0]) << 16 |
                            static_cast<unsigned long>(p[1]) << 8 | p[2]);
        }
    }
    return items;
}

// A window's icon is the program's: the `expected` built-in images, pixel for
// pixel, and nothing else. And each image looks like the drawing, so that a
// fault in decoding the icon at build time shows too: yellow on black (red
// and blue swapped would give cyan), some of it bright, opaque at the centre
// and see-through in its rounded corners.
inline void expectTheProgramsIcon(const std::vector<unsigned long>& items,
                                  const std::vector<windowIcon::Image>& expected = iconImages)
{
    std::vector<unsigned long> sizes;
    std::vector<std::vector<unsigned long>> images;
    for (std::size_t at = 0; at + 2 <= items.size();)
    {
        const unsigned long width = items[at];
        const unsigned long height = items[at + 1];
        ASSERT_EQ(width, height) << "a " << width << " x " << height << " image";
        ASSERT_LE(at + 2 + width * height, items.size()) << "the " << width << " x " << width << " image is cut short";
        sizes.push_back(width);
        images.emplace_back(items.begin() + static_cast<long>(at + 2),
                            items.begin() + static_cast<long>(at + 2 + width * height));
        at += 2 + width * height;
    }
    std::vector<unsigned long> expectedSizes;
    expectedSizes.reserve(expected.size());
    for (const windowIcon::Image& image : expected)
        expectedSizes.push_back(image.size);
    EXPECT_EQ(sizes, expectedSizes) << "the icon's sizes";

    for (std::size_t i = 0; i < images.size(); ++i)
    {
        const std::vector<unsigned long>& argb = images[i];
        const unsigned long size = sizes[i];
        SCOPED_TRACE(testing::Message() << "the " << size << " x " << size << " image");
        for (const windowIcon::Image& image : iconImages)
            if (image.size == size)
            {
                const std::vector<unsigned long> builtIn = iconItems({image});
                std::size_t differing = 0;
                for (std::size_t p = 0; p < argb.size(); ++p)
                    differing += argb[p] != builtIn[p + 2];
                EXPECT_EQ(differing, 0u) << "pixels differ from the program's";
            }
        const auto red = [](unsigned long pixel) { return pixel >> 16 & 0xff; };
        const auto green = [](unsigned long pixel) { return pixel >> 8 & 0xff; };
        const auto blue = [](unsigned long pixel) { return pixel & 0xff; };
        const auto alpha = [](unsigned long pixel) { return pixel >> 24 & 0xff; };
        EXPECT_EQ(std::count_if(argb.begin(), argb.end(),
                                [&](unsigned long p) { return red(p) != green(p) || blue(p) != 0; }),
                  0)
            << "pixels not yellow on black";
        EXPECT_TRUE(std::any_of(argb.begin(), argb.end(), [&](unsigned long p) { return red(p) >= 0xe0; }))
            << "no bright yellow";
        EXPECT_EQ(alpha(argb[size / 2 * size + size / 2]), 0xffu) << "not opaque at the centre";
        EXPECT_LT(alpha(argb[0]), 0xffu) << "opaque in the corner";
    }
}
} // namespace icons
