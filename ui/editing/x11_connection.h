// The program's own connection to the X server, through which the toolkit talks to it; null
// when the window runs on another platform (offscreen, Wayland).
#pragma once

#include <xcb/xcb.h>

xcb_connection_t* X11Connection();
