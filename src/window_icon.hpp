#pragma once

// The window's icon, the package's drawing, from pixels built into the
// program, so that a window started from anywhere shows it.

#include <SFML/Window/Window.hpp>

// Gives the window the icon at its largest size through SFML, which takes one
// image, and on X11 every size in _NET_WM_ICON as well, for the taskbars and
// switchers that pick the nearest one instead of scaling. Call it after the
// window exists, before releaseDisplay().
void showIcon(sf::Window& window);
