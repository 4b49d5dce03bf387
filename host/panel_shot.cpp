/*
 * Finds the panel's top-level window by its window class and works on it through the platform
 * window wrappers. It checks a requested size against the window's tracking limits, resizes the
 * window and moves the tick count forward so the panel's timers run. It then renders the window
 * into a bitmap and writes that as a PNG. Each function looks the window up afresh, so no handle
 * is kept between calls.
 */
#include "host/panel_shot.h"

#include <cstdio>
#include <string>

#include "host/png_file.h"
#include "host/viewport_pictures.h"
#include "platform/win/gdi.h"
#include "platform/win/sysinfo.h"
#include "platform/win/window.h"

namespace {

// This is the upper bound that parsePanelSize accepts for either side.
constexpr int kMaxPanelSide = 20000;
constexpr uint64_t kRelayoutWaitMs = 200;  // longer than the panel's re-layout pause
constexpr uint64_t kStatusWaitMs = 50;     // longer than the panel's status tick

// Returns the first top-level window of that class, or null when none is open.
HWND findPanelWindow() {
    for (HWND h : pfxWinTopLevelWindows())
        if (pfxWinClassName(h) == L"PellimarFluidEditorWnd") return h;
    return nullptr;
}

}  // namespace

bool parsePanelSize(const std::string& text, int& width, int& height) {
    int w = 0, h = 0;
    char tail = 0;
    // %c catches trailing text: "640x480" gives 2, while "640x480px" gives 3 and "640" gives 1,
    // and both of those are refused.
    if (std::sscanf(text.c_str(), "%dx%d%c", &w, &h, &tail) != 2) return false;
    if (w < 1 || h < 1 || w > kMaxPanelSide || h > kMaxPanelSide) return false;
    width = w;
    height = h;
    return true;
}

bool checkPanelSize(int width, int height, std::string& error) {
    // A non-positive size means no resize was asked for. A missing panel or unknown limits also
    // pass, so only a size the window reports it refuses fails.
    if (width <= 0 || height <= 0) return true;
    HWND panel = findPanelWindow();
    POINT smallest{}, largest{};
    if (!panel || !pfxWinTrackSizeLimits(panel, smallest, largest)) return true;
    // Both ends of each range are inclusive.
    if (width >= smallest.x && width <= largest.x && height >= smallest.y && height <= largest.y) return true;
    error = "--panel-size " + std::to_string(width) + "x" + std::to_string(height) +
            ": the panel's window takes widths of " + std::to_string(smallest.x) + " to " +
            std::to_string(largest.x) + " and heights of " + std::to_string(smallest.y) + " to " +
            std::to_string(largest.y) + " pixels";
    return false;
}

bool writePanelShot(const std::string& path, int width, int height, std::string& error) {
    HWND panel = findPanelWindow();
    if (!panel) {
        error = "no panel window is open (the scene has no fluid object, or the panel could not be created)";
        return false;
    }
    if (width > 0 && height > 0) {
        pfxWinResizeWindow(panel, width, height);
        // Let the panel's timers run, as the message loop would after the user lets go.
        pfxWinSetTickCount(GetTickCount64() + kRelayoutWaitMs);
        // Timers due at the advanced tick run first, then the messages they posted are dispatched.
        pfxWinRunTimers(GetTickCount64());
        pfxWinDispatchPosted();
        // A re-layout makes the controls afresh with their first captions ("particles: 0"); the
        // status tick that follows it in the message loop fills them in again.
        pfxWinSetTickCount(GetTickCount64() + kStatusWaitMs);
        pfxWinRunTimers(GetTickCount64());
        pfxWinDispatchPosted();
        // The timers and messages may have replaced or closed the window, so it is looked up
        // again.
        panel = findPanelWindow();
        if (!panel) {
            error = "the panel window closed while it was resized";
            return false;
        }
    }
    PfxWinBitmap bmp;
    if (!pfxWinRenderWindow(panel, bmp, nullptr)) {
        error = "the panel window has no area to paint";
        return false;
    }
    Picture picture;
    picture.width = bmp.width;
    picture.height = bmp.height;
    // The bitmap's pixels move into the picture, and bmp is not used afterwards.
    picture.pixels = std::move(bmp.pixels);
    // Leftovers from killed writes of this path are cleared before the new write.
    removeStalePictureTemporaries(path);
    return writePicturePng(picture, path, error);
}
