// The window layout and its logo, compiled into the program.
#pragma once

// Once per process (later calls do nothing): initialises the layout resource handlers, registers
// the XPM, JPEG and PNG image handlers, installs the in-memory file system handler if it is
// missing, puts the layout text and the logo into that file system and loads the layout into the
// global resource object. GUI thread. Failures are reported by the toolkit's own log, as for any
// layout resource.
void LoadLayoutResource();
