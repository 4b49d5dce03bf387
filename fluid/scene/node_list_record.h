#pragma once
// The node lists (colliders, floating bodies, emitters, fill shapes, material sources) as one
// record that the fluid object saves in its own chunk (NODE_LISTS_CHUNK), so that the user's
// picks survive a save and a load in any host. The record names nodes by their handles, which
// the host keeps through a save and a load; the object resolves them once the scene's nodes have
// loaded (restoreSavedNodeLists). Scenes saved by an earlier pfx-host hold the same record in a
// chunk of the host's own, with the nodes' handles of that time (pfxLoadNodeLists).
//
// Layout (little-endian): "PFNL", uint32 version 1, then five lists in this order, each a uint32
// count (at most kNodeListRecordMaxEntries) followed by its entries:
//   colliders:        int32 handle
//   floating bodies:  int32 handle, 12 float32 start transform (rows), uint8 start-transform flag
//   emitters:         int32 handle, int32 shape (0..2), float32 temperature, int32 link handle
//   fill shapes:      int32 handle
//   material sources: int32 handle, int32 substance (0..14)
// The record is outside input when it is read: every count, size and value is checked, and a
// record that fails a check changes nothing.
//
// Floating bodies are in the collider list only while they float (the frame evaluation puts them
// there); the record keeps the colliders the user picked, without those. Picks whose node is not
// in the open scene (deleted, or of an earlier scene) are not written: there is nothing to keep.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "fluid/plugin_exports.h"  // pfxCheckNodeLists, pfxLoadNodeLists ... (the host reads the picks)
#include "fluid/scene/node_lists.h"
#include "platform/max/max_types.h"

// The fluid object's chunk holding the record (beside the settings chunks 0x1000 and 0x1001).
constexpr USHORT NODE_LISTS_CHUNK = 0x1002;
constexpr uint32_t kNodeListRecordVersion = 1;
constexpr uint32_t kNodeListRecordMaxEntries = 100000;

struct NodeListRecord {
    std::vector<int32_t> colliders;
    std::vector<FloatingBody> floaters;  // handle, start transform and flag; motion zero
    std::vector<EmitterRecord> emitters;
    std::vector<int32_t> fillShapes;
    std::vector<MaterialSource> materialSources;
};

// The record of the lists as they are now.
std::vector<uint8_t> encodeNodeLists();
// Reads a record; false with `error` (what is wrong) on malformed input, `out` untouched.
bool decodeNodeLists(const uint8_t* data, size_t size, NodeListRecord& out, std::string& error);
// Replaces every list with the record's, each saved handle passed through `loadedHandle` (0 when
// the saved scene holds no such node). A pick whose node is gone is dropped and an emitter link
// to a gone node cleared, each with a line in `warnings` naming the role and the saved handle.
// Versions are raised for the lists that changed. Returns the picks restored.
int restoreNodeLists(const NodeListRecord& record, const std::function<int32_t(int32_t)>& loadedHandle,
                     std::vector<std::string>& warnings);

// Replaces every list with the record's, resolving each saved handle in the open scene (the
// nodes keep their handles through a save and a load); the warnings of restoreNodeLists go to
// the event log and to the load warnings below. An empty record empties every list: a loaded
// scene keeps no pick of the scene it replaced.
int restoreSavedNodeLists(const NodeListRecord& record);

// Warnings of the scene loads since they were last taken (one line each).
std::vector<std::string> takeNodeListLoadWarnings();
