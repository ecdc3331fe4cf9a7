#pragma once

// Whether the program's window can be opened at all. Where SFML talks to an X
// server, it ends the process with abort() when it cannot open the display,
// so the display is tried first; where it cannot be opened, one line on
// standard error names the display tried and false is returned. Elsewhere
// always true.
bool displayAvailable();
