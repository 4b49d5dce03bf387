// Appending particle shapes to the host mesh.
#include "fluid/display/render_items_particle_mesh.h"

#include "platform/max/mesh.h"

int appendParticleMesh(ParticleMeshContext& ctx, const ShapeMesh& shape, float x, float y, float z,
                       float scale, bool hasColour, Rgb colour, int materialId) {
    Mesh* mesh = ctx.mesh;
    // A shape with no vertices, negative faces or missing tables adds nothing and leaves the
    // context unchanged.
    if (!mesh || shape.vertexCount <= 0 || shape.faceCount < 0 || !shape.vertices ||
        (shape.faceCount > 0 && !shape.faces))
        return 0;
    const int64_t base = ctx.vertexBase, face = ctx.faceIndex;
    const int64_t vEnd = base + shape.vertexCount, fEnd = face + shape.faceCount;
    // The ends are computed in 64 bits. Example: base 10 and a 12-vertex shape give vEnd 22, which
    // a 20-vertex mesh rejects.
    if (base < 0 || face < 0 || vEnd > mesh->numVerts || fEnd > mesh->numFaces) return 0;
    if (hasColour && (vEnd > mesh->numCVerts || fEnd > mesh->numVCFaces)) return 0;
    // A channel 1 too small to fit does not reject the shape; only the velocity is left out.
    const bool velocity = ctx.velocityChannel && mesh->mapSupport(1) && vEnd <= mesh->getNumMapVerts(1) &&
                          fEnd <= mesh->getNumMapFaces(1);
    // Every face index is checked before anything is written, so a rejected shape leaves the mesh
    // untouched.
    for (int f = 0; f < shape.faceCount; ++f)
        for (int k = 0; k < 3; ++k)
            if (shape.faces[f][k] < 0 || shape.faces[f][k] >= shape.vertexCount) return 0;

    UVVert* mapVerts = velocity ? mesh->mapVerts(1) : nullptr;
    TVFace* mapFaces = velocity ? mesh->mapFaces(1) : nullptr;
    const Point3 at(x, y, z);
    for (int k = 0; k < shape.vertexCount; ++k) {
        const int v = int(base) + k;
        mesh->verts[v] = shape.vertices[k] * scale + at;
        if (hasColour) mesh->vertCol[v] = Point3(colour.r, colour.g, colour.b);
        if (mapVerts) mapVerts[v] = ctx.velocity;
    }
    for (int f = 0; f < shape.faceCount; ++f) {
        // Colour faces and channel-1 faces reuse the vertex indices, because colours and map
        // vertices are written at the same index v as the positions.
        const DWORD a = DWORD(base + shape.faces[f][0]), b = DWORD(base + shape.faces[f][1]),
                    c = DWORD(base + shape.faces[f][2]);
        Face& out = mesh->faces[face + f];
        out.setVerts(a, b, c);
        // Only the low 16 bits of materialId are packed into the face flags.
        out.flags = EDGE_ALL | (DWORD(materialId & 0xFFFF) << FACE_MATID_SHIFT);
        out.setSmGroup(1);
        if (hasColour) mesh->vcFace[face + f].setTVerts(a, b, c);
        if (mapFaces) mapFaces[face + f].setTVerts(a, b, c);
    }
    // Both values fit in 32 bits because they were checked against the mesh's counts.
    ctx.vertexBase = int32_t(vEnd);
    ctx.faceIndex = int32_t(fEnd);
    return shape.vertexCount;
}
