#pragma once
// The host program's saved scenes: a chunked binary file (the host's ISave/ILoad chunk format)
// holding the frame rate, range and time, and every node with its name, parent, transform keys,
// object offset and object. A plug-in object is stored as its class identity and the chunks its
// own Save wrote (and those of its references, such as its parameter block); a mesh object as its
// vertices and faces. Loading creates each plug-in object through its class descriptor with
// loading = TRUE and hands it its chunks.
//
// Layout (chunk ids; all numbers little-endian):
//   0x0001 header: "PFXS", uint32 version 1
//   0x0002 scene: int32 time (ticks), int32 fps, int32 range start, int32 range end, uint32 node
//          count (so that a file cut at a chunk boundary is still recognised as cut)
//   0x0010 node, parents before children, holding:
//     0x0011 info: uint32 handle (non-zero, unique), uint32 parent handle (0 = scene root),
//            uint8 hidden, uint32 name length n (UTF-16 units, at most 4096), n char16 units
//     0x0012 transform: 12 float local transform, uint32 key count k (at most 1,000,000),
//            k keys of int32 time and 9 floats (position, rotation, scale)
//     0x0013 object offset: 12 floats
//     0x0014 object class: uint32 super class id, uint32 class id part A, uint32 part B
//     0x0015 object chunks: what the object's Save wrote
//     0x0016 reference chunks: uint32 reference index, then what that reference's Save wrote
//     0x0017 mesh: uint32 vertex count v, uint32 face count f (each at most 50,000,000),
//            v x 3 floats, f x (3 uint32 indices below v, uint32 smoothing, uint32 flags)
//   0x0020 node references, at most once, after the nodes: the fluid plug-in's node lists (the
//          picked colliders, emitters, floaters, fill shapes and material sources) as its own
//          record, which names nodes by the handles of the node records above. Only scenes saved
//          by an earlier host hold it (read, never written): the fluid object now saves its picks
//          in its own chunks.
// Loaded nodes keep the handles of their records, so that what an object saved by handle names
// the same nodes; objects finish their load (PostLoadCallback) once every node exists, and only
// when every object loaded.
// The file is outside input: everything is checked (sizes, counts, indices, finite numbers,
// handles, parents, known classes, no unknown or repeated chunks) before the scene is touched.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/max/inode.h"

struct StoredNode {
    uint32_t handle = 0;
    uint32_t parent = 0;
    bool hidden = false;
    std::wstring name;
    Matrix3 local;
    std::vector<NodeTransformKey> keys;
    Matrix3 offset;
    bool hasObject = false;
    SClass_ID superClass = 0;
    Class_ID classId;
    bool hasObjectData = false;
    std::vector<uint8_t> objectData;
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> references;
    bool hasMesh = false;
    Mesh mesh;
};

struct StoredScene {
    int32_t time = 0;
    int32_t fps = 30;
    int32_t rangeStart = 0, rangeEnd = 0;
    std::vector<StoredNode> nodes;
    bool hasNodeLists = false;
    std::vector<uint8_t> nodeLists;  // the fluid plug-in's node-list record
};

constexpr uint32_t kSceneStoreVersion = 1;
constexpr size_t kSceneStoreMaxBytes = size_t(1) << 30;

std::vector<uint8_t> encodeStoredScene(const StoredScene& scene);
// Decodes and checks a saved scene; false with `error` ("NAME: reason") on failure.
bool decodeStoredScene(const std::vector<uint8_t>& bytes, const std::string& name, StoredScene& out,
                       std::string& error);
