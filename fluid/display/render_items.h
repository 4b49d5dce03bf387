#pragma once
// The fluid object's viewport render items.
//
// In the viewport the object shows its own mesh (through the mesh's display interface), a mark
// drawn as lines beside the domain (the icon and the word "PELLIMARFX", `PFMarkItem`) while SHOW
// MARK is on, and with DOT CLOUD on the coloured point cloud of every staged particle
// (`PFPointCloudItem`), which goes straight to vertex buffers and never enters the host mesh.
// Both items are made on the first viewport update that wants them (the object's side is
// fluid/object/display_stage.h), hold a pointer to their object's display arrays, and are
// released by the object's destructor after that pointer is cleared, so a host that still holds
// an item draws nothing from a dead object. Renders (`rendering`) get no item.
#include <cstdint>
#include <vector>

#include "platform/max/graphics.h"
#include "platform/max/max_types.h"

struct DisplayArrays;
struct FluidSettings;

// The packed colour of every mark vertex (red 180, green 255, blue 224).
constexpr uint32_t kMarkColour = 0xFFB4FFE0u;

// The mark's line segments in the object's XY plane (z = 0), two points per segment, for the
// given mark size and domain footprint: scale s = 0.1 x markSize x min(domX, domY), a mark size
// outside 0.05..20 counting as 1 and a footprint below 0.0001 as 100. Five circles and an
// ellipse (the icon's drops and body), two triangles and two small circles, then the letters.
void buildMarkSegments(float markSize, float domX, float domY, std::vector<Point3>& points);

class PFMarkItem : public MaxSDK::Graphics::ICustomRenderItem {
public:
    // Rebuilds the line buffers when the mark size or the domain footprint changed (by 0.0001 or
    // more) or nothing is built. Nothing without an owner or settings.
    void Realize(MaxSDK::Graphics::DrawContext& drawContext) override;
    // Draws vertexCount / 2 lines with the vertex-colour material; nothing without buffers.
    void Display(MaxSDK::Graphics::DrawContext& drawContext) override;
    size_t GetPrimitiveCount() const override { return size_t(vertexCount / 2); }

    const DisplayArrays* owner = nullptr;     // the object's display arrays
    const FluidSettings* settings = nullptr;  // the settings the mark's size and footprint come from
    MaxSDK::Graphics::VertexBufferHandleArray vertexBuffers;  // positions (12 bytes), colours (4 bytes)
    MaxSDK::Graphics::MaterialRequiredStreams materialStreams;
    MaxSDK::Graphics::VertexColorMaterialHandle material;
    bool materialInitialised = false;
    int64_t vertexCount = 0;  // line end points; 0 = nothing to draw
    float builtMarkSize = -1.f, builtDomX = -1.f, builtDomY = -1.f;
    std::vector<Point3> points;
    std::vector<uint32_t> colours;

    PFMarkItem();
};

class PFPointCloudItem : public MaxSDK::Graphics::ICustomRenderItem {
public:
    // Uploads the owner's cloudPositions and cloudColours when its cloudVersion changed; counts
    // that differ upload nothing. Nothing without an owner.
    void Realize(MaxSDK::Graphics::DrawContext& drawContext) override;
    // Draws vertexCount points with the vertex-colour material; nothing without buffers.
    void Display(MaxSDK::Graphics::DrawContext& drawContext) override;
    size_t GetPrimitiveCount() const override { return size_t(vertexCount); }

    const DisplayArrays* owner = nullptr;  // the object's display arrays
    MaxSDK::Graphics::VertexBufferHandleArray vertexBuffers;
    MaxSDK::Graphics::MaterialRequiredStreams materialStreams;
    MaxSDK::Graphics::VertexColorMaterialHandle material;
    bool materialInitialised = false;
    int32_t builtVersion = -1;  // the owner's cloudVersion last uploaded
    int32_t vertexCount = 0;

    PFPointCloudItem();
};
