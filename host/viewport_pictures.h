#pragma once
// Viewport pictures: what a person would see in a perspective viewport of the host, drawn into
// PNG files so that a run can be watched frame by frame.
//
// The host's viewport draws every visible node. A node whose object hands out the display
// interface (the fluid domain) is drawn through its render items, exactly as the host asks for
// them: its mesh item (the object's mesh as shaded triangles), and its custom items, which
// realise their vertex buffers and draw point and line lists through the picture device. Other
// geometry (colliders, emitters, shapes) is drawn as shaded meshes, and the fluid domain's box
// as thin grey edges. Everything is projected through a perspective camera and drawn by a
// z-buffered rasteriser on every core (host/raster.h): the water's surface mesh opaque and lit,
// see-through solids blended over it; the overlay is drawn with Cairo.
//
// `pfx-host run SCENE --pictures DIR` writes DIR/frame_NNNN.png for every frame played and
// DIR/contact_sheet.png, a grid of every Nth frame (and the last one) at half size. Before the
// first picture the pictures of an earlier run are removed from DIR (frame_NNNN.png and
// contact_sheet.png only; nothing else in the folder is touched), so the folder holds this run.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/scene_file.h"
#include "platform/max/max_types.h"

class HostSession;

// An ARGB picture (0xAARRGGBB per pixel, rows top to bottom).
struct Picture {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    uint32_t at(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};

// A resolved perspective camera: eye, target, vertical field of view (degrees), picture size.
struct ViewCamera {
    Point3 eye, target;
    float fov = 45.f;
    int width = 640, height = 480;
};

// The camera of the scene file, with missing points taken from the default framing of `box`
// (world space): the target at the box centre, the eye from the front left and above, far
// enough for the whole box to fit the view. An empty box frames the unit cube.
ViewCamera resolveCamera(const SceneCamera& camera, const Box3& box);

// How the fluid domain is drawn: through its render items (the default viewport), or through its
// own Display into the legacy graphics window (markers as dots, type 13 as a small disc,
// polylines as lines).
enum class ViewportMode { RenderItems, Legacy };
void setViewportMode(ViewportMode mode);

// Projects a world point to pixel coordinates; false when it lies behind the camera.
bool projectToPixel(const ViewCamera& camera, const Point3& world, float& x, float& y);

// The fluid domain's box in world space at time t (from the plug-in's domX, domY, domZ and the
// domain node's transform); empty when the scene has no fluid domain.
Box3 fluidDomainBox(HostSession& session, TimeValue t);

// What a run's pictures add to the plain viewport: the nodes drawn as wireframes rather than
// solids (the emitters, which would otherwise hide the water they pour), and the overlay in the
// corners: frame, scene time and particle count at the top left, the legend of the water's colours
// (what they mean and their range) at the bottom left.
struct ViewportExtras {
    std::vector<std::string> wireframeNodes;
    bool overlay = false;
    int frame = 0;
    int particles = 0;
    int shown = -1;  // particles drawn when a display cap thins them (< particles); -1: all
    // Told before a large picture (a million primitives or more) is drawn, with what it holds.
    std::function<void(const std::string&)> progress;
};

// Draws the session's scene at time t (which the scene has already been evaluated at) with the
// camera; `label` is written in the top left corner when not empty (and no overlay is asked for).
//
// The fluid is drawn as its render items draw it. When they draw neither particles nor a surface
// mesh (the object shows its dot mesh, which is not built, or nothing), the picture draws every
// particle of the object's particle interface as a dot coloured by speed, from dark blue at rampMin to white
// at rampMax (the panel's velocity ramp), so that the pictures show the water with the factory settings too.
void renderViewport(HostSession& session, TimeValue t, const ViewCamera& camera, const std::string& label,
                    Picture& out, const ViewportExtras& extras = {});

// Writes the picture as PNG; false with `error` naming the file on failure.
bool writePicturePng(const Picture& picture, const std::string& path, std::string& error);

// The pictures of one run.
// The legend of the fluid's mesh in a picture: a surface or a particle dot mesh, what its vertex
// colours show (meshColorMode 1 the heat ramp, 2 the speed ramp, else one colour; the foam layer
// white), and the ocean ring's colour.
std::string surfaceLegend(bool dotMesh, bool vertexColours, int meshColorMode, bool foamLayer,
                          bool oceanRing);

class ViewportPictures {
public:
    // dir: the output folder (made when missing); sheetEvery: the contact sheet's frame step
    // (0 = chosen so that the sheet holds at most 12 frames of first..last).
    ViewportPictures(HostSession& session, const SceneDescription& scene, std::string dir, int first,
                     int last, int sheetEvery);
    // Makes the folder, removes the pictures an earlier run left in it and fixes the camera for
    // the whole run (from the domain at the current time). False with `error` when the folder
    // cannot be made, an old picture cannot be removed or the contact sheet would be larger than
    // a picture can be (said before the first frame, with the --sheet-every that fits).
    bool begin(std::string& error);
    // Draws and writes the picture of `frame` (the scene stands at that frame) with its overlay,
    // whose count is `particles`: the simulation's (or the played cache frame's) particles, as the
    // run's frame line counts them, with the number drawn when the display cap thins them.
    bool addFrame(int frame, int particles, std::string& error);
    // Writes the contact sheet of the frames kept for it; false with `error` on failure.
    bool finish(std::string& error);

    // Told before a large picture is drawn (see ViewportExtras::progress).
    std::function<void(const std::string&)> onProgress;

    const ViewCamera& camera() const { return camera_; }
    // The files written so far, in order.
    const std::vector<std::string>& written() const { return written_; }
    int sheetEvery() const { return every_; }

private:
    // The names of the emitters to draw as wireframes.
    std::vector<std::string> emitterNames();
    // False with `error` when the contact sheet of the run would be larger than a picture can be.
    bool sheetFits(std::string& error) const;
    // The contact sheet's size in pixels with `tiles` tiles.
    void sheetSize(int64_t tiles, int& width, int& height) const;

    HostSession& session_;
    SceneCamera sceneCamera_;
    std::vector<std::string> emitters_;  // the scene file's emitters
    std::string dir_;
    int first_, last_, every_;
    ViewCamera camera_;
    std::vector<std::string> written_;
    struct Tile {
        int frame;
        Picture picture;  // half size
    };
    std::vector<Tile> tiles_;
};
