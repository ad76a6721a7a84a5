// Saving what the player sees: the window's picture as a PNG file under
// "screenshots", the current map as a VXL file under "vxl". Each reports a red
// chat line. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

// Takes a screenshot of the next frame drawn (the back buffer is undefined
// once a frame has been swapped, and key presses arrive after the swap).
void screenshot_save();
// Called by the frame after its drawing and before the swap: writes the
// requested screenshot of the back buffer (xres x yres) if there is one.
void screenshot_frame_drawn();
// Screenshots requested and not yet written.
int screenshot_pending();

// Writes the map now: "vxl/<seconds since the epoch>.vxl".
void map_save();

// ---------------------------------------------------------------- pure logic

// "screenshots/%Y-%m-%d_%H-%M-%S.png" in local time.
void screenshot_file_name(time_t when, char* out, size_t size);
// The framebuffer as read (bottom row first) into file order (top row first),
// every pixel made opaque. Both buffers hold width x height RGBA pixels.
void screenshot_to_image(const uint8_t* framebuffer, int width, int height, uint8_t* image);
// Encodes the image as an 8-bit RGBA PNG file; true when it was written.
bool screenshot_write_png(const char* path, const uint8_t* image, int width, int height);
