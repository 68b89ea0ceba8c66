// What the host profile adds to the kit for tests and users: the frame buffer
// read back, the draw trace, and the screen save requested by SIGUSR1.
#pragma once

#include <string>
#include <vector>

#include "gui/gui.h"

enum {
    GUI_TRACE_TEXT = 1, // a DrawText or text-at-a-point call
    GUI_TRACE_COPY = 2, // a copy into the window
};

struct GUI_TRACE_ENTRY {
    int kind;
    std::string bytes; // text as given (GUI_TRACE_TEXT)
    GUI_RECT rc;       // rectangle, window coordinates for copies
    unsigned format;
    gui_pixel color;  // text colour
    std::string font; // "family/weight/size", or "none"
};

// The newest entries (the trace keeps the last few thousand).
std::vector<GUI_TRACE_ENTRY> gui_trace_entries();
void gui_trace_clear();

// The 540 x 960 frame buffer as the panel's controller holds it (rows of
// gui_config()->width pixels); none before gui_init.
const uint32_t *gui_framebuffer();

// Host profile: SIGUSR1 saves the screen (see gui_save_screen) from a thread
// of the kit's own, also before gui_init (a black picture) and after
// gui_term. gui_init installs it; a program without a screen yet calls it at
// start. Once only; 0, or -1 (always on the device).
int gui_screen_save_install();
// What the SIGUSR1 handler does: asks the saving thread for a save.
void gui_request_screen_save();
