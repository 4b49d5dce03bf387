// Reading whitewater dots from the viewport pictures pfx-host writes.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <string>

namespace host_test {

// The 2 x 2 pixel blocks below the top 32 rows (the caption band) whose pixels are all exactly
// `rgb` (0xRRGGBB); -1 when the picture cannot be read.
inline int colourDots(const std::string& path, uint32_t rgb) {
    cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
    int dots = -1;
    if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
        cairo_surface_flush(s);
        const int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
        const int stride = cairo_image_surface_get_stride(s);
        const unsigned char* data = cairo_image_surface_get_data(s);
        auto is = [&](int x, int y) {
            return (reinterpret_cast<const uint32_t*>(data + size_t(y) * size_t(stride))[x] & 0xFFFFFFu) ==
                   rgb;
        };
        dots = 0;
        for (int y = 32; y + 1 < h; y += 2)
            for (int x = 0; x + 1 < w; x += 2)
                dots += is(x, y) && is(x + 1, y) && is(x, y + 1) && is(x + 1, y + 1);
    }
    cairo_surface_destroy(s);
    return dots;
}

// Whitewater dots: 2 x 2 blocks of pure white (a fluid particle can blend to one white pixel,
// never to a block).
inline int whiteDots(const std::string& path) {
    return colourDots(path, 0xFFFFFFu);
}

}  // namespace host_test
