/*
 * Saves the host's scene to a chunked binary file and loads it back. encodeStoredScene writes a
 * header chunk ("PFXS" and the store version), a scene record, one node chunk per stored node
 * holding nested info, transform, offset, class, object, reference and mesh chunks, and an
 * optional node-lists chunk. decodeStoredScene reverses this through decodeNode, checking every
 * size, count, float and handle, and replaces its output only on success. HostSession::saveScene
 * snapshots the live scene, encodes it, decodes its own bytes as a check and only then writes.
 * loadScene decodes, checks picks and classes, makes and loads every object, and only then clears
 * the current scene and rebuilds its nodes.
 */
#include "host/scene_store.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include "host/file_reader.h"
#include "host/host_session.h"
#include "host/output_files.h"
#include "platform/max/max_io.h"
#include "platform/win/wide_text.h"

namespace {

// Header, scene, node and node-lists chunks sit at the top level; the ids 0x0011 to 0x0017 appear
// only nested inside a node chunk and are read by decodeNode.
constexpr USHORT kHeaderChunk = 0x0001;
constexpr USHORT kSceneChunk = 0x0002;
constexpr USHORT kNodeChunk = 0x0010;
constexpr USHORT kInfoChunk = 0x0011;
constexpr USHORT kTransformChunk = 0x0012;
constexpr USHORT kOffsetChunk = 0x0013;
constexpr USHORT kClassChunk = 0x0014;
constexpr USHORT kObjectChunk = 0x0015;
constexpr USHORT kReferenceChunk = 0x0016;
constexpr USHORT kMeshChunk = 0x0017;
constexpr USHORT kNodeListsChunk = 0x0020;
// Limits the decoder enforces; saveScene is held to them as well, since checkLoadable decodes its
// bytes before anything is written.
constexpr uint32_t kMaxNameUnits = 4096;
constexpr uint32_t kMaxKeys = 1000000;
constexpr uint32_t kMaxMeshCount = 50000000;

// Formats chunk and class ids for messages, e.g. 0x17 as "0x00000017".
std::string hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08x", v);
    return buf;
}

// ---- writing ----
void put(std::vector<uint8_t>& b, const void* p, size_t n) {
    const uint8_t* c = static_cast<const uint8_t*>(p);
    b.insert(b.end(), c, c + n);
}
void putU32(std::vector<uint8_t>& b, uint32_t v) {
    put(b, &v, 4);
}
void putI32(std::vector<uint8_t>& b, int32_t v) {
    put(b, &v, 4);
}
void putF(std::vector<uint8_t>& b, float v) {
    put(b, &v, 4);
}
// Rows 0 to 3, columns 0 to 2: twelve floats (48 bytes), the order Cursor::tm reads.
void putTM(std::vector<uint8_t>& b, const Matrix3& m) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 3; ++c) putF(b, m.GetRow(r)[c]);
}
// An empty payload still gives a chunk, with no data written between its begin and end.
void chunk(MemorySave& s, USHORT id, const std::vector<uint8_t>& payload) {
    s.BeginChunk(id);
    ULONG w = 0;
    if (!payload.empty()) s.Write(payload.data(), ULONG(payload.size()), &w);
    s.EndChunk();
}

// ---- reading ----
struct Cursor {
    // Bounded reader over one payload: a read that needs more bytes than remain returns false and
    // leaves `at` where it was.
    const uint8_t* p;
    size_t n, at = 0;
    bool take(void* out, size_t k) {
        // Tested as k > n - at rather than at + k > n, so a huge k cannot wrap around; `at` never
        // passes n.
        if (k > n - at) return false;
        std::memcpy(out, p + at, k);
        at += k;
        return true;
    }
    bool u32(uint32_t& v) { return take(&v, 4); }
    bool i32(int32_t& v) { return take(&v, 4); }
    // Fails on NaN or infinity even when four bytes were there, so each float read is also the
    // finiteness check.
    bool f32(float& v) { return take(&v, 4) && std::isfinite(v); }
    bool tm(Matrix3& m) {
        for (int r = 0; r < 4; ++r) {
            Point3 row;
            for (int c = 0; c < 3; ++c)
                if (!f32(row[c])) return false;
            m.SetRow(r, row);
        }
        return true;
    }
    bool done() const { return at == n; }
};

// The payload of the chunk `load` has open.
bool payload(ILoad& load, std::vector<uint8_t>& out) {
    // Must run while the chunk is open; an empty chunk succeeds without calling Read.
    out.resize(load.CurChunkLength());
    ULONG got = 0;
    return out.empty() || (load.Read(out.data(), ULONG(out.size()), &got) == IO_OK && got == out.size());
}

struct Fail {
    std::string message;
};

// Fills n from the subchunks of one node chunk, with the reason in `why` on failure. Each subchunk
// id may appear once, except reference chunks, one per saved reference; the info chunk is
// required.
bool decodeNode(ILoad& load, StoredNode& n, std::string& why) {
    std::set<USHORT> seen;
    while (load.OpenChunk() == IO_OK) {
        USHORT id = load.CurChunkID();
        std::vector<uint8_t> b;
        if (!payload(load, b)) return why = "a chunk is cut short", false;
        load.CloseChunk();
        // The repeat test comes before parsing, so a second info or mesh chunk cannot overwrite
        // the first.
        if (id != kReferenceChunk && !seen.insert(id).second) return why = "a repeated chunk", false;
        Cursor c{b.data(), b.size()};
        switch (id) {
            case kInfoChunk: {
                uint8_t hidden = 0;
                uint32_t units = 0;
                // Info layout: handle, parent, one hidden byte, name length in UTF-16 units, then
                // the name. "Rock" gives 4 + 4 + 1 + 4 + 8 = 21 bytes.
                if (!c.u32(n.handle) || !c.u32(n.parent) || !c.take(&hidden, 1) || !c.u32(units))
                    return why = "the node record is cut short", false;
                if (units > kMaxNameUnits) return why = "the node name is too long", false;
                // The name must fill exactly the bytes left, which also makes the take below
                // succeed and done() pass.
                if (size_t(units) * 2 != b.size() - c.at)
                    return why = "the node name has the wrong size", false;
                std::u16string name(units, u'\0');
                c.take(name.data(), size_t(units) * 2);
                // Refuses C0 control characters and DEL, e.g. a newline inside a name.
                for (char16_t u : name)
                    if (u < 0x20 || u == 0x7F) return why = "the node name holds a control character", false;
                n.name = utf16ToWide(name);
                n.hidden = hidden != 0;
                // Handle 0 cannot name a node: parent 0 means the node hangs from the root.
                if (n.handle == 0) return why = "a node with handle 0", false;
                break;
            }
            case kTransformChunk: {
                uint32_t k = 0;
                if (!c.tm(n.local) || !c.u32(k))
                    return why = "the transform is cut short or not finite", false;
                // A key is 40 bytes: an i32 time and nine floats. Two keys after the 48-byte
                // matrix and the 4-byte count leave 80 bytes, a 132-byte payload.
                if (k > kMaxKeys || size_t(k) * 40 != b.size() - c.at)
                    return why = "the key count does not match", false;
                // Keys are kept in file order; their times are neither sorted nor checked for
                // repeats here.
                for (uint32_t i = 0; i < k; ++i) {
                    NodeTransformKey key;
                    bool ok = c.i32(key.time);
                    for (int j = 0; j < 3 && ok; ++j) ok = c.f32(key.position[j]);
                    for (int j = 0; j < 3 && ok; ++j) ok = c.f32(key.rotation[j]);
                    for (int j = 0; j < 3 && ok; ++j) ok = c.f32(key.scale[j]);
                    if (!ok) return why = "a transform key is not finite", false;
                    n.keys.push_back(key);
                }
                break;
            }
            case kOffsetChunk:
                if (!c.tm(n.offset)) return why = "the object offset is cut short or not finite", false;
                break;
            case kClassChunk: {
                uint32_t sc = 0, a = 0, bb = 0;
                if (!c.u32(sc) || !c.u32(a) || !c.u32(bb))
                    return why = "the object class is cut short", false;
                n.hasObject = true;
                n.superClass = sc;
                n.classId = Class_ID(a, bb);
                break;
            }
            // The object's own saved bytes are kept whole for its Load; after the move the cursor
            // is only marked as fully read, so done() passes.
            case kObjectChunk:
                n.hasObjectData = true;
                n.objectData = std::move(b);
                c.at = c.n;
                break;
            case kReferenceChunk: {
                uint32_t index = 0;
                if (!c.u32(index)) return why = "a reference record is cut short", false;
                // The first four bytes pick the reference slot and the rest is that reference's
                // own data; loadScene checks the slot against NumRefs.
                n.references.emplace_back(index, std::vector<uint8_t>(b.begin() + 4, b.end()));
                c.at = c.n;
                break;
            }
            case kMeshChunk: {
                uint32_t nv = 0, nf = 0;
                if (!c.u32(nv) || !c.u32(nf)) return why = "the mesh is cut short", false;
                // A vertex takes 12 bytes and a face 20 (three indices, smoothing group, flags): a
                // cube of 8 vertices and 12 faces leaves 96 + 240 = 336 bytes after the counts.
                // The cap keeps the int casts and products in range.
                if (nv > kMaxMeshCount || nf > kMaxMeshCount ||
                    size_t(nv) * 12 + size_t(nf) * 20 != b.size() - c.at)
                    return why = "the mesh counts do not match its size", false;
                if (!n.mesh.setNumVerts(int(nv)) || !n.mesh.setNumFaces(int(nf)))
                    return why = "out of memory for the mesh", false;
                for (uint32_t i = 0; i < nv; ++i) {
                    Point3 p;
                    for (int j = 0; j < 3; ++j)
                        if (!c.f32(p[j])) return why = "a mesh vertex is not finite", false;
                    n.mesh.setVert(int(i), p);
                }
                for (uint32_t i = 0; i < nf; ++i) {
                    Face& f = n.mesh.faces[i];
                    // These reads are not checked one by one: the exact size check above
                    // guarantees the bytes.
                    c.u32(f.v[0]), c.u32(f.v[1]), c.u32(f.v[2]), c.u32(f.smGroup), c.u32(f.flags);
                    // Each face corner must name an existing vertex.
                    if (f.v[0] >= nv || f.v[1] >= nv || f.v[2] >= nv)
                        return why = "a mesh face index is out of range", false;
                }
                n.hasMesh = true;
                break;
            }
            default:
                return why = "an unknown chunk " + hex(id), false;
        }
        // A record that leaves bytes unread is refused, so each chunk's size must match its
        // content exactly.
        if (!c.done()) return why = "a chunk holds more bytes than its record", false;
    }
    // Object data and a mesh only mean something with an object class.
    if (!seen.count(kInfoChunk)) return why = "the node record is missing", false;
    if (n.hasObjectData && !n.hasObject) return why = "object data without an object class", false;
    if (n.hasMesh && !n.hasObject) return why = "a mesh without an object class", false;
    return true;
}

}  // namespace

// Writes a fixed order: header, scene record, then per node info, transform and offset, and only
// for nodes with an object its class, object data, references and mesh; then the node lists. The
// node count in the scene record lets the decoder spot a missing node.
std::vector<uint8_t> encodeStoredScene(const StoredScene& scene) {
    MemorySave s;
    std::vector<uint8_t> b;
    put(b, "PFXS", 4);
    putU32(b, kSceneStoreVersion);
    chunk(s, kHeaderChunk, b);
    b.clear();
    // The scene record is 20 bytes: four i32 values and the node count, the size decodeStoredScene
    // requires.
    putI32(b, scene.time), putI32(b, scene.fps), putI32(b, scene.rangeStart), putI32(b, scene.rangeEnd);
    putU32(b, uint32_t(scene.nodes.size()));
    chunk(s, kSceneChunk, b);
    for (const StoredNode& n : scene.nodes) {
        // Opened by hand because it holds subchunks; it closes after the node's last subchunk.
        s.BeginChunk(kNodeChunk);
        b.clear();
        std::u16string name = wideToUtf16(n.name);
        putU32(b, n.handle), putU32(b, n.parent);
        uint8_t hidden = n.hidden ? 1 : 0;
        put(b, &hidden, 1);
        putU32(b, uint32_t(name.size()));
        // The count is in UTF-16 units, the payload twice that in bytes.
        put(b, name.data(), name.size() * 2);
        chunk(s, kInfoChunk, b);
        b.clear();
        // The local matrix is written even for keyed nodes, so the transform chunk always has the
        // same layout.
        putTM(b, n.local);
        putU32(b, uint32_t(n.keys.size()));
        for (const NodeTransformKey& k : n.keys) {
            putI32(b, k.time);
            for (int j = 0; j < 3; ++j) putF(b, k.position[j]);
            for (int j = 0; j < 3; ++j) putF(b, k.rotation[j]);
            for (int j = 0; j < 3; ++j) putF(b, k.scale[j]);
        }
        chunk(s, kTransformChunk, b);
        b.clear();
        putTM(b, n.offset);
        chunk(s, kOffsetChunk, b);
        if (n.hasObject) {
            b.clear();
            putU32(b, n.superClass), putU32(b, n.classId.PartA()), putU32(b, n.classId.PartB());
            chunk(s, kClassChunk, b);
            if (n.hasObjectData) chunk(s, kObjectChunk, n.objectData);
            for (const auto& [index, data] : n.references) {
                b.clear();
                putU32(b, index);
                b.insert(b.end(), data.begin(), data.end());
                chunk(s, kReferenceChunk, b);
            }
            if (n.hasMesh) {
                b.clear();
                putU32(b, uint32_t(n.mesh.numVerts)), putU32(b, uint32_t(n.mesh.numFaces));
                for (int i = 0; i < n.mesh.numVerts; ++i)
                    for (int j = 0; j < 3; ++j) putF(b, n.mesh.verts[i][j]);
                for (int i = 0; i < n.mesh.numFaces; ++i) {
                    const Face& f = n.mesh.faces[i];
                    putU32(b, f.v[0]), putU32(b, f.v[1]), putU32(b, f.v[2]), putU32(b, f.smGroup),
                        putU32(b, f.flags);
                }
                chunk(s, kMeshChunk, b);
            }
        }
        s.EndChunk();
    }
    if (scene.hasNodeLists) chunk(s, kNodeListsChunk, scene.nodeLists);
    return s.bytes();
}

// The header must come first, the scene record and node lists at most once each, and nodes must
// come parents first; any unknown top-level chunk is refused. `name` prefixes every message.
bool decodeStoredScene(const std::vector<uint8_t>& bytes, const std::string& name, StoredScene& out,
                       std::string& error) {
    MemoryLoad load(bytes);
    StoredScene scene;
    bool header = false, sceneInfo = false;
    std::set<uint32_t> handles;
    size_t consumed = 0;
    uint32_t nodeCount = 0;
    while (load.OpenChunk() == IO_OK) {
        USHORT id = load.CurChunkID();
        // Adds each top-level chunk's size plus a 6-byte chunk header; comparing the sum with
        // bytes.size() afterwards catches trailing bytes or a chunk cut short.
        consumed += 6 + load.CurChunkLength();
        if (!header && id != kHeaderChunk) {
            error = name + ": not a saved scene (no PFXS header)";
            return false;
        }
        if (id == kHeaderChunk) {
            std::vector<uint8_t> b;
            uint32_t version = 0;
            // A header is exactly 8 bytes, "PFXS" then the version; a second header is refused.
            if (header || !payload(load, b) || b.size() != 8 || std::memcmp(b.data(), "PFXS", 4) != 0) {
                error = name + ": not a saved scene (bad header)";
                return false;
            }
            std::memcpy(&version, b.data() + 4, 4);
            if (version != kSceneStoreVersion) {
                error = name + ": saved scene version " + std::to_string(version) + " is not supported";
                return false;
            }
            header = true;
        } else if (id == kSceneChunk) {
            std::vector<uint8_t> b;
            Cursor c{nullptr, 0};
            if (sceneInfo || !payload(load, b) || b.size() != 20) {
                error = name + ": the scene record is malformed";
                return false;
            }
            c = Cursor{b.data(), b.size()};
            // These reads cannot fail: the payload was just checked to be 20 bytes.
            c.i32(scene.time), c.i32(scene.fps), c.i32(scene.rangeStart), c.i32(scene.rangeEnd);
            c.u32(nodeCount);
            // The frame rate bounds match the scene file's 1..4800; a range of a single tick
            // passes, and the time is not checked against it.
            if (scene.fps < 1 || scene.fps > 4800 || scene.rangeEnd < scene.rangeStart) {
                error = name + ": the scene record holds a bad frame rate or range";
                return false;
            }
            sceneInfo = true;
        } else if (id == kNodeChunk) {
            StoredNode n;
            std::string why;
            // Nodes are numbered from 1 in file order in messages.
            std::string place = name + ": node " + std::to_string(scene.nodes.size() + 1);
            if (!decodeNode(load, n, why)) {
                error = place + ": " + why;
                return false;
            }
            if (!handles.insert(n.handle).second) {
                error = place + ": a second node with handle " + std::to_string(n.handle);
                return false;
            }
            // The parent must be an earlier node, which rules out self-parenting and cycles;
            // loadScene relies on it to find each parent already made.
            if (n.parent != 0 && (n.parent == n.handle || !handles.count(n.parent))) {
                error = place + ": its parent is not an earlier node";
                return false;
            }
            scene.nodes.push_back(std::move(n));
        } else if (id == kNodeListsChunk) {
            // The picks record is kept as raw bytes and handed to the plug-in on load.
            if (scene.hasNodeLists || !payload(load, scene.nodeLists)) {
                error = name + ": the node references are repeated or cut short";
                return false;
            }
            scene.hasNodeLists = true;
        } else {
            error = name + ": an unknown chunk " + hex(id);
            return false;
        }
        load.CloseChunk();
    }
    if (!header) {
        error = name + ": not a saved scene (empty or cut short)";
        return false;
    }
    if (consumed != bytes.size()) {
        error = name + ": the file is cut short or has bytes after its last chunk";
        return false;
    }
    if (!sceneInfo) {
        error = name + ": the scene record is missing";
        return false;
    }
    // Catches fewer nodes than the scene record announced, e.g. "3 of 5 nodes".
    if (scene.nodes.size() != nodeCount) {
        error = name + ": the file is cut short (" + std::to_string(scene.nodes.size()) + " of " +
                std::to_string(nodeCount) + " nodes)";
        return false;
    }
    // Only here is `out` replaced, so every failure above leaves it unchanged.
    out = std::move(scene);
    return true;
}

namespace {
// A save is read back through the loader's own checks before it is written, so that every limit
// load enforces (node name length, key and mesh counts, ...) holds for what is written: a save
// that load would refuse is refused and nothing is written (the previous file stays).
bool checkLoadable(const std::vector<uint8_t>& bytes, const std::string& path, std::string& error) {
    // The throwaway decode's message starts with the path, which is stripped because the outer
    // message names it again: "x: node 3: ..." becomes "node 3: ..." inside the parentheses.
    StoredScene check;
    std::string why;
    if (decodeStoredScene(bytes, path, check, why)) return true;
    const std::string prefix = path + ": ";
    if (why.rfind(prefix, 0) == 0) why.erase(0, prefix.size());
    error = path + ": the scene cannot be saved, since loading it would be refused (" + why +
            "); nothing was written";
    return false;
}
}  // namespace

// Snapshots time, frame rate, range and every node in AllNodes order; if that order did not put
// parents first, checkLoadable refuses the save.
bool HostSession::saveScene(const std::string& path, std::string& error) {
    StoredScene st;
    st.time = scene_->GetTime();
    st.fps = GetFrameRate();
    st.rangeStart = scene_->GetAnimRange().Start();
    st.rangeEnd = scene_->GetAnimRange().End();
    for (INode* node : scene_->AllNodes()) {
        StoredNode n;
        n.handle = node->GetHandle();
        INode* parent = node->GetParentNode();
        // A node hanging from the root is stored with parent 0.
        n.parent = parent && !parent->IsRootNode() ? parent->GetHandle() : 0;
        n.hidden = node->IsHidden() != 0;
        n.name = node->GetName();
        n.keys = node->TransformKeys();
        // Only unkeyed nodes keep their local matrix at time 0; keyed nodes store a default
        // matrix, since their keys rebuild the transform.
        n.local = n.keys.empty() ? node->GetLocalTM(0) : Matrix3();
        n.offset = node->GetObjectOffsetTM();
        if (Object* obj = node->GetObjectRef()) {
            n.hasObject = true;
            n.superClass = obj->SuperClassID();
            n.classId = obj->ClassID();
            // Triangle meshes are stored as a mesh chunk; every other object saves itself, plus
            // each reference it holds.
            if (n.classId == triObjectClassID) {
                n.hasMesh = true;
                n.mesh = static_cast<TriObject*>(obj)->mesh;
            } else {
                MemorySave os;
                // A save that fails or leaves its chunks unbalanced refuses the whole scene.
                if (obj->Save(&os) != IO_OK || !os.balanced()) {
                    error = path + ": node '" + wideToUtf8(n.name) + "': its object could not be saved";
                    return false;
                }
                n.hasObjectData = true;
                n.objectData = os.bytes();
                // Null references are skipped; the slot index is stored so load restores each into
                // the same slot.
                for (int i = 0; i < obj->NumRefs(); ++i) {
                    ReferenceTarget* ref = obj->GetReference(i);
                    if (!ref) continue;
                    MemorySave rs;
                    if (ref->Save(&rs) != IO_OK || !rs.balanced()) {
                        error = path + ": node '" + wideToUtf8(n.name) + "': reference " + std::to_string(i) +
                                " could not be saved";
                        return false;
                    }
                    n.references.emplace_back(uint32_t(i), rs.bytes());
                }
            }
        }
        st.nodes.push_back(std::move(n));
    }
    // The fluid plug-in's picks travel in its object's own chunks: the host writes none of them.
    std::vector<uint8_t> bytes = encodeStoredScene(st);
    // A file load would refuse is not written: the previous save stays.
    if (bytes.size() > kSceneStoreMaxBytes) {
        // Checked first because loadScene reads at most kSceneStoreMaxBytes; the MB figures are
        // cut by the shift, so 16.5 MB shows as 16.
        error = path + ": the scene is too large to save (" + std::to_string(bytes.size() >> 20) +
                " MB; a saved scene " + "holds at most " + std::to_string(kSceneStoreMaxBytes >> 20) +
                " MB); nothing was written";
        return false;
    }
    if (!checkLoadable(bytes, path, error)) return false;
    return writeFileAtomically(path, bytes.data(), bytes.size(), error);
}

// Everything that can fail comes first: read (size capped), decode, check picks and classes, make
// and load every object. Only then is the current scene cleared and rebuilt, and nothing after
// that returns false.
bool HostSession::loadScene(const std::string& path, std::string& error) {
    std::string text;
    static constexpr InputFileKind kSavedScene{"scene file", "a scene file", nullptr};
    if (!readWholeFile(path, kSavedScene, kSceneStoreMaxBytes, text, error)) return false;
    const std::vector<uint8_t> bytes(text.begin(), text.end());
    StoredScene st;
    if (!decodeStoredScene(bytes, path, st, error)) return false;

    // The picks are checked before the current scene is touched as well.
    auto loadLists = PFX_PLUGIN_FN(*this, pfxLoadNodeLists);
    // Checked only when the plug-in can load picks; its checker is optional. The size guard keeps
    // the int length passed to it in range.
    if (st.hasNodeLists && loadLists) {
        auto checkLists = PFX_PLUGIN_FN(*this, pfxCheckNodeLists);
        char why[256] = {};
        if (st.nodeLists.size() > size_t(INT32_MAX) ||
            (checkLists &&
             !checkLists(st.nodeLists.data(), int(st.nodeLists.size()), why, int(sizeof why)))) {
            error = path + ": the picked nodes: " + (why[0] ? why : "the record is too large");
            return false;
        }
    }

    // Every node's class is checked before any object is made or loads: a load a later node
    // refuses would otherwise have run the earlier objects' loads already.
    for (const StoredNode& n : st.nodes) {
        if (!n.hasObject) continue;
        const std::string place = path + ": node '" + wideToUtf8(n.name) + "'";
        // Mesh objects are rebuilt by the host and need their mesh chunk; any other class needs a
        // loaded plug-in that offers it.
        if (n.classId == triObjectClassID && n.superClass == GEOMOBJECT_CLASS_ID) {
            if (!n.hasMesh) {
                error = place + ": a mesh object without its mesh";
                return false;
            }
        } else if (!findClass(n.superClass, n.classId)) {
            error = place + ": no loaded plug-in offers the class (" + hex(n.classId.PartA()) + ", " +
                    hex(n.classId.PartB()) + ")";
            return false;
        }
    }

    // Every object is made and loaded before the current scene is touched; what the objects
    // asked to do once the scene has loaded runs only when every one of them loaded.
    std::vector<PostLoadCallback*> postLoad;
    // Gathers the callbacks queued by each object's and reference's load; they run only once every
    // node exists.
    const auto keepPostLoad = [&postLoad](ILoad& l) {
        for (PostLoadCallback* cb : l.takePostLoadCallbacks()) postLoad.push_back(cb);
    };
    struct Made {
        Object* obj = nullptr;
    };
    std::vector<Made> made(st.nodes.size());
    // Deletes every object made so far; an entry is cleared once its node owns the object, so
    // nothing is deleted twice.
    auto discard = [&]() {
        for (Made& m : made)
            if (m.obj) m.obj->DeleteThis();
    };
    for (size_t i = 0; i < st.nodes.size(); ++i) {
        StoredNode& n = st.nodes[i];
        if (!n.hasObject) continue;
        std::string place = path + ": node '" + wideToUtf8(n.name) + "'";
        if (n.classId == triObjectClassID && n.superClass == GEOMOBJECT_CLASS_ID) {
            TriObject* tri = CreateNewTriObject();
            tri->mesh = std::move(n.mesh);
            made[i].obj = tri;
            continue;
        }
        ClassDesc* cd = findClass(n.superClass, n.classId);
        Animatable* a = LoadedPlugin::createObject(cd, true);
        Object* obj = dynamic_cast<Object*>(a);
        // A class that makes something other than a scene object is deleted and the whole load is
        // abandoned.
        if (!obj) {
            if (a) a->DeleteThis();
            discard();
            error = place + ": the class did not create a scene object";
            return false;
        }
        made[i].obj = obj;
        if (n.hasObjectData) {
            MemoryLoad ol(n.objectData);
            const IOResult r = obj->Load(&ol);
            keepPostLoad(ol);
            if (r != IO_OK) {
                discard();
                error = place + ": the object refused its saved data";
                return false;
            }
        }
        for (auto& [index, data] : n.references) {
            // A slot beyond the object's references, or a null reference, counts as refused data.
            ReferenceTarget* ref = index < uint32_t(obj->NumRefs()) ? obj->GetReference(int(index)) : nullptr;
            MemoryLoad rl(data);
            const IOResult r = ref ? ref->Load(&rl) : IO_ERROR;
            keepPostLoad(rl);
            if (r != IO_OK) {
                discard();
                error = place + ": reference " + std::to_string(index) + " refused its saved data";
                return false;
            }
        }
    }

    // From here the current scene is replaced; the early returns below still report success.
    endEditing();
    scene_->ClearScene();
    // Cleared with the old scene's nodes.
    fluidHandle_ = 0;
    SetFrameRate(st.fps);
    scene_->SetAnimRange(Interval(st.rangeStart, st.rangeEnd));
    scene_->SetTime(st.time, FALSE);
    // Maps saved handles to the new nodes; parents come earlier, so the lookup finds them already
    // made.
    std::map<uint32_t, INode*> byHandle;
    for (size_t i = 0; i < st.nodes.size(); ++i) {
        const StoredNode& n = st.nodes[i];
        INode* parent = n.parent ? byHandle[n.parent] : nullptr;
        // The node takes ownership of the object, hence the entry is cleared next.
        INode* node = scene_->CreateObjectNode(made[i].obj, n.name.c_str(), parent, n.handle);
        made[i].obj = nullptr;
        // Mirrors saveScene: keyed nodes get their keys, unkeyed ones their stored local matrix.
        if (n.keys.empty())
            node->SetLocalTM(n.local);
        else
            node->SetTransformKeys(n.keys);
        node->SetObjectOffsetTM(n.offset);
        node->Hide(n.hidden ? TRUE : FALSE);
        byHandle[n.handle] = node;
    }
    // Run after all nodes exist and only because every object loaded.
    runPostLoadCallbacks(std::move(postLoad), nullptr);
    // What the plug-in warned of while its objects resolved their picks: a pick whose node is
    // gone, named by its role and saved handle.
    const auto takeLines = [&](const char* text) {
        // Splits newline-separated text into warnings, skipping empty lines: "a\n\nb" gives two,
        // each prefixed with the path.
        const std::string lines(text);
        for (size_t at = 0, end; at < lines.size(); at = end + 1) {
            end = lines.find('\n', at);
            if (end == std::string::npos) end = lines.size();
            if (end > at) warnings_.push_back(path + ": " + lines.substr(at, end - at));
        }
    };
    if (auto takeWarnings = PFX_PLUGIN_FN(*this, pfxTakeLoadWarnings)) {
        // A zero-filled buffer, so the text is terminated even if the plug-in writes nothing.
        std::vector<char> text(4096, 0);
        takeWarnings(text.data(), int(text.size()));
        takeLines(text.data());
    }
    // A scene saved by an earlier host keeps the picks in a chunk of the host's own; its nodes
    // kept their handles, so each saved handle names its node.
    if (st.hasNodeLists) {
        // Without the plug-in's loader the scene still loads, without its picks, and a warning
        // says so.
        if (!loadLists) {
            warnings_.push_back(path +
                                ": the picked nodes need the fluid plug-in; the scene loads without them");
            return true;
        }
        // Both lists are filled in handle order from the map; since nodes kept their saved
        // handles, each pair names the same node.
        std::vector<uint32_t> saved, loaded;
        for (const auto& [handle, node] : byHandle) {
            saved.push_back(handle);
            loaded.push_back(node->GetHandle());
        }
        std::vector<char> text(4096, 0);
        loadLists(st.nodeLists.data(), int(st.nodeLists.size()), saved.data(), loaded.data(),
                  int(saved.size()), text.data(), int(text.size()));
        takeLines(text.data());
    }
    return true;
}
