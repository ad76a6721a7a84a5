/*
 * Turns requests for pictures into PNG files and writes the map to disk, with a chat line for
 * each. A key press only raises a counter; the frame code later calls screenshot_frame_drawn,
 * which reads the back buffer, flips it, encodes it and clears the counter. The map is saved at
 * once, under its lock.
 */
#include "render/screenshot.h"

#include "base/config.h"
#include "base/log.h"
#include "game/gamestate.h"
#include "world/map.h"

#include <GL/glew.h>
#include <lodepng.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

int requested = 0;

} // namespace

void screenshot_file_name(time_t when, char* out, size_t size) {
    struct tm local;
    localtime_r(&when, &local);
    // strftime returns 0 when the name does not fit and leaves the buffer undefined, so it is made
    // an empty string.
    if (strftime(out, size, "screenshots/%Y-%m-%d_%H-%M-%S.png", &local) == 0 && size > 0) out[0] = 0;
}

void screenshot_to_image(const uint8_t* framebuffer, int width, int height, uint8_t* image) {
    const size_t row = static_cast<size_t>(width) * 4;
    for (int gl_row = height - 1, out_row = 0; gl_row >= 0; gl_row--, out_row++) {
        // GL's last row becomes the file's first: with height 3, rows 2, 1, 0 go to 0, 1, 2.
        // Source and destination must not overlap.
        uint8_t* dst = image + out_row * row;
        memcpy(dst, framebuffer + gl_row * row, row);
        for (size_t a = 3; a < row; a += 4) dst[a] = 255;
    }
}

bool screenshot_write_png(const char* path, const uint8_t* image, int width, int height) {
    if (width <= 0 || height <= 0) return false;
    return lodepng_encode32_file(path, image, static_cast<unsigned>(width), static_cast<unsigned>(height)) == 0;
}

void screenshot_save() { requested++; }

int screenshot_pending() { return requested; }

void screenshot_frame_drawn() {
    if (requested == 0) return;
    const int lines = requested;
    requested = 0;

    char path[128];
    screenshot_file_name(time(nullptr), path, sizeof path);
    const int width = settings.xres, height = settings.yres;
    if (width > 0 && height > 0) {
        // One allocation holds two pictures: the first half as read, the second flipped for the
        // file.
        const size_t half = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
        auto* pixels = static_cast<uint8_t*>(malloc(2 * half));
        if (!pixels) log_out_of_memory("keys", __LINE__);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
        screenshot_to_image(pixels, width, height, pixels + half);
        screenshot_write_png(path, pixels + half, width, height); // a failure writes nothing and says nothing
        free(pixels);
    }

    // One line per request: two presses in one second leave one file and two lines.
    const char* name = strrchr(path, '/');
    name = name ? name + 1 : path;
    char text[192];
    snprintf(text, sizeof text, "Saved screenshot as screenshots/%s", name);
    for (int i = 0; i < lines; i++) chat_add(gamestate.chat_lines, COLOR_RED, text);
}

void map_save() {
    long t = static_cast<long>(time(nullptr));
    char path[64];
    snprintf(path, sizeof path, "vxl/%ld.vxl", t);
    {
        // A shared lock keeps writers off the map while it is saved, and is released before the
        // chat line.
        std::shared_lock lock(map_lock);
        vxl_save(&map_vxl, path);
    }
    char text[96];
    snprintf(text, sizeof text, "Saved map as vxl/%ld.vxl", t);
    chat_add(gamestate.chat_lines, COLOR_RED, text);
}
