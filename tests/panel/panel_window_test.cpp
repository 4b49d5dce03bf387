// The panel window: the controls of every row, the title block, values shown from the settings,
// hiding and reopening, closing with the engine, and GDI objects across open and destroy.
#include <cairo.h>

#include <cstdlib>
#include <set>

#include "fluid/engine/device_probe.h"
#include "fluid/panel/panel_control_table.h"
#include "fluid/panel/panel_values.h"
#include "panel_test_helper.h"

using namespace panel_test;

namespace {

TEST_F(PanelTest, DevShot) {
    HWND p = open();
    ASSERT_NE(p, nullptr);
    const char* path = std::getenv("PFX_DEV_SHOT");
    if (!path) GTEST_SKIP();
    pfxWinResizeWindow(p, 1276, 4000);
    PfxWinBitmap bmp;
    ASSERT_TRUE(pfxWinRenderWindow(p, bmp, nullptr));
    cairo_surface_t* s =
        cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(bmp.pixels.data()),
                                            CAIRO_FORMAT_ARGB32, bmp.width, bmp.height, bmp.width * 4);
    cairo_surface_write_to_png(s, path);
    cairo_surface_destroy(s);
}

}  // namespace
