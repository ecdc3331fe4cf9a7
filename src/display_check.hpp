#pragma once

// What the program makes sure of before it opens its window, where SFML
// would otherwise abort, crash or hang.

// Puts /dev/null on any of standard input, output and error that is closed,
// so that no connection the program opens takes one of their numbers (SFML
// writes its notices to standard error, which would then be the X stream).
void openClosedStandardStreams();

// Whether the program's window can be opened at all. Where SFML talks to an X
// server, it ends the process with abort() when it cannot open the display
// and crashes where the display has no GLX, so the display is tried first;
// where it fails, one line on standard error names the display and what it
// lacks, and false is returned. On Windows, where SFML crashes when no OpenGL
// context can be made, one is made first, and where that fails one line
// says so and false is returned. Elsewhere always true.
//
// The connection stays open until releaseDisplay(), after the window exists:
// an X server that resets when its last client leaves (Xvfb's default) would
// otherwise be resetting while SFML connects.
bool displayAvailable();
void releaseDisplay();

// The bits per pixel to ask of the display: the window's own where the display
// gives 24 or more bits of colour, otherwise the display's depth, since an X
// server refuses a window deeper than its screen's visuals.
unsigned int displayBitsPerPixel(unsigned int wanted);
