#pragma once

// What the program makes sure of before it opens its window, where SFML
// would otherwise abort, crash or hang.

#include <SFML/Window/WindowHandle.hpp>

#include <cstddef>

// What the program makes sure of first, on X11: /dev/null on any of standard
// input, output and error that is closed, so that no connection the program
// opens takes one of their numbers (SFML writes its notices to standard
// error, which would then be the X stream); a write to a pipe whose reader
// has gone dropped, not a signal; and, where the address space is limited,
// a fault in a library that found no memory ending in one line on standard
// error and status 1, not a crash.
void guardProcess();

// Whether the program's window can be opened at all. Where SFML talks to an X
// server, it ends the process with abort() when it cannot open the display or
// a connection of its own, crashes where the display has no GLX, and lets
// Xlib end it where no OpenGL context or window can be had on the screen. So
// the display is tried first, down to a context made current on a window of
// the visual SFML will use and a version that SFML's graphics draw with, with
// X errors kept from Xlib's handler; where it fails, one line on standard
// error names the display and what it lacks, and false is returned. Where a
// limit of threads or of the address space leaves Mesa's software renderer
// too little room for its own threads beside the figure (`figureBytes`) and
// its drawing, in which it would wait for ever, it is told to start fewer or
// none. Where it succeeds, an X error from then on ends the program with one
// such line and status 1, as Xlib would end it, and so does the display going
// away (the server ending, the session closing) from the moment it was
// opened, where Xlib would say it in words of its own. On Windows, where SFML crashes when no OpenGL
// context can be made, one is made first, and where that fails one line
// says so and false is returned. Elsewhere always true.
//
// The connection stays open until releaseDisplay(), after the window exists:
// an X server that resets when its last client leaves (Xvfb's default) would
// otherwise be resetting while SFML connects.
bool displayAvailable(std::size_t figureBytes);
void releaseDisplay();

// The X connection held until releaseDisplay(), for the few requests the
// program makes on its window beside SFML's; null where there is none.
struct _XDisplay* heldDisplay(); // NOLINT(bugprone-reserved-identifier): Xlib's name for Display

// Where no window manager runs to place it, puts the window at the centre of
// its screen: SFML 2.5 centres its height on the screen's width, and SFML 3
// leaves it in the corner. Call it after the window exists, before
// releaseDisplay().
void centreWithoutManager(sf::WindowHandle window);

// The bits per pixel to ask of the display: the window's own where the display
// gives 24 or more bits of colour, otherwise the display's depth, for which it
// has an OpenGL visual: an X server refuses a window deeper than its screen.
unsigned int displayBitsPerPixel(unsigned int wanted);
