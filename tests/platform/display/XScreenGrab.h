#pragma once
#include <cstdint>
#include <string>

// Reads the top-left width x height pixels of an X server's root window as 0xFFRRGGBB, through
// libX11 loaded at run time (kept apart: the X headers' macros clash with ordinary names).
bool GrabXScreen(const std::string& display, int width, int height, uint32_t* pixels);
