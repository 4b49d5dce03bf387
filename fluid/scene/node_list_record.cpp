// The node lists' record in a saved scene.
#include "fluid/scene/node_list_record.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include "fluid/engine/event_log.h"

namespace {

// Every record starts with these four bytes; decodeNodeLists rejects anything else before it reads
// the version.
constexpr char kMagic[4] = {'P', 'F', 'N', 'L'};
// The highest emitter shape and substance row a record may hold; decodeNodeLists rejects larger or
// negative values.
constexpr int32_t kMaxEmitterShape = 2;
constexpr int32_t kMaxSubstance = 14;

// Appends the bytes of `v` as they lie in memory and grows the buffer by sizeof v, so an int32
// adds four bytes and a uint8 adds one.
template <typename T>
void put(std::vector<uint8_t>& b, T v) {
    const size_t at = b.size();
    b.resize(at + sizeof v);
    std::memcpy(b.data() + at, &v, sizeof v);
}

// A bounds-checked cursor over the input: `n` is the usable size and `at` is the read position,
// which never passes `n`.
struct Reader {
    const uint8_t* p;
    size_t n, at = 0;
    template <typename T>
    bool get(T& v) {
        // Because `at` never exceeds `n`, `n - at` cannot wrap. A failed read leaves both `v` and
        // `at` unchanged.
        if (sizeof v > n - at) return false;
        std::memcpy(&v, p + at, sizeof v);
        at += sizeof v;
        return true;
    }
    // Reads a float and accepts it only when it is neither NaN nor infinite.
    bool finite(float& v) { return get(v) && std::isfinite(v); }
    // A list's count, which must fit in what is left at `entryBytes` each.
    bool count(uint32_t& c, size_t entryBytes) {
        // Checking count * entryBytes against the bytes left lets callers read each entry's fields
        // without testing every get. For example, 3 floating bodies need 3 * 53 = 159 bytes left.
        // The entry cap keeps the product far below overflow.
        return get(c) && c <= kNodeListRecordMaxEntries && size_t(c) * entryBytes <= n - at;
    }
};

// The colliders the user picked: the floaters the evaluation put in the list while they float
// are taken out, one occurrence each, as removeFloatersFromColliders does.
std::vector<int32_t> pickedColliders() {
    // This is a copy, so scenePicks.colliderNodes itself still holds the floaters.
    std::vector<int32_t> list = scenePicks.colliderNodes;
    if (!scenePicks.floatersActive) return list;
    for (int32_t h : scenePicks.floaterNodes) {
        auto it = std::find(list.begin(), list.end(), h);
        // Each non-zero floater removes only its first match. For example, colliders {5, 7, 5}
        // with active floaters {5} give {7, 5}.
        if (h != 0 && it != list.end()) list.erase(it);
    }
    return list;
}

// Whether a pick names a node of the open scene: a deleted node, or one of an earlier scene (the
// material sources outlive a scene reset), has nothing to keep.
bool inScene(int32_t handle) {
    // Handle 0 resolves to null, so 0 is never kept.
    return resolveListNode(handle) != nullptr;
}

// Holds the warnings of restoreSavedNodeLists until takeNodeListLoadWarnings empties it.
std::vector<std::string> g_loadWarnings;

// Copies `text` into a caller's buffer of `capacity` bytes, cut, with a terminator.
void copyOut(const std::string& text, char* out, int capacity) {
    // With "abcdef", capacity 4 writes "abc" and a terminator, and capacity 1 writes only the
    // terminator. A null buffer or a capacity of 0 or less writes nothing.
    if (!out || capacity <= 0) return;
    const size_t n = std::min(text.size(), size_t(capacity) - 1);
    std::memcpy(out, text.data(), n);
    out[n] = 0;
}

void setList(std::vector<int32_t>& list, std::vector<int32_t> value, int32_t* version) {
    // An unchanged list keeps its version, so the evaluation sees no change. A null `version` (the
    // fill shapes have no counter) only replaces the list.
    if (list == value) return;
    list = std::move(value);
    if (version) bumpListVersion(*version);
}

}  // namespace

std::vector<uint8_t> encodeNodeLists() {
    std::vector<uint8_t> b(kMagic, kMagic + 4);
    put(b, kNodeListRecordVersion);
    // The count written is that of the kept handles, so it matches the entries that follow it.
    const auto putHandles = [&](const std::vector<int32_t>& list) {
        std::vector<int32_t> kept;
        for (int32_t h : list)
            if (inScene(h)) kept.push_back(h);
        put(b, uint32_t(kept.size()));
        for (int32_t h : kept) put(b, h);
    };
    // The collider list is written without the floaters that the evaluation added.
    putHandles(pickedColliders());
    std::vector<size_t> floaters;
    // Each entry pairs floaterNodes[i] with floatingBodies[i], so only indexes present in both
    // lists are written.
    for (size_t i = 0; i < std::min(scenePicks.floaterNodes.size(), scenePicks.floatingBodies.size()); ++i)
        if (inScene(scenePicks.floaterNodes[i])) floaters.push_back(i);
    put(b, uint32_t(floaters.size()));
    for (size_t i : floaters) {
        const FloatingBody& f = scenePicks.floatingBodies[i];
        put(b, scenePicks.floaterNodes[i]);
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 3; ++c) put(b, f.startTM[r][c]);
        // The flag takes one byte, 0 or 1, which completes the 53-byte entry that decodeNodeLists
        // expects: a 4-byte handle, a 48-byte transform and a 1-byte flag.
        put(b, uint8_t(f.hasStartTM ? 1 : 0));
    }
    std::vector<EmitterRecord> emitters;
    for (size_t i = 0; i < scenePicks.emitterNodes.size(); ++i) {
        if (!inScene(scenePicks.emitterNodes[i])) continue;
        // An emitter without a record at its index is written with defaultEmitterRecord's shape
        // and temperature and no link. The node always comes from emitterNodes.
        EmitterRecord e =
            i < scenePicks.emitterRecords.size() ? scenePicks.emitterRecords[i] : defaultEmitterRecord;
        e.node = scenePicks.emitterNodes[i];
        // A link to a node not in the scene is saved as 0 (no link). A link of 0 stays 0, since it
        // never resolves.
        if (!inScene(e.linkNode)) e.linkNode = 0;
        emitters.push_back(e);
    }
    put(b, uint32_t(emitters.size()));
    for (const EmitterRecord& e : emitters)
        put(b, e.node), put(b, e.shape), put(b, e.temperature), put(b, e.linkNode);
    putHandles(scenePicks.fillShapeNodes);
    std::vector<MaterialSource> sources;
    for (const MaterialSource& m : scenePicks.materialSources)
        if (inScene(m.node)) sources.push_back(m);
    put(b, uint32_t(sources.size()));
    // Each source takes 8 bytes: a handle and a substance.
    for (const MaterialSource& m : sources) put(b, m.node), put(b, m.substance);
    return b;
}

bool decodeNodeLists(const uint8_t* data, size_t size, NodeListRecord& out, std::string& error) {
    // A null `data` is read as empty input, so it fails at the magic check.
    Reader r{data, data ? size : 0};
    char magic[4] = {};
    uint32_t version = 0;
    // Each comma expression sets `error` and returns false in one statement.
    if (!r.get(magic) || std::memcmp(magic, kMagic, 4) != 0) return error = "not a node-list record", false;
    if (!r.get(version) || version != kNodeListRecordVersion)
        return error = "node-list record version " + std::to_string(version) + " is not supported", false;
    // Everything is decoded into `rec`, and `out` is assigned only after every check passes, so a
    // failing record leaves `out` as it was.
    NodeListRecord rec;
    uint32_t n = 0;
    if (!r.count(n, 4)) return error = "the collider list is cut short", false;
    rec.colliders.resize(n);
    // The count check above guarantees that these reads succeed.
    for (int32_t& h : rec.colliders) r.get(h);
    if (!r.count(n, 53)) return error = "the floating-body list is cut short", false;
    for (uint32_t i = 0; i < n; ++i) {
        FloatingBody f;
        // Zeroing leaves the motion, bounds, mass and restitution at zero, because the record
        // holds none of them.
        std::memset(&f, 0, sizeof f);
        uint8_t flag = 0;
        bool ok = r.get(f.node);
        for (int k = 0; k < 12 && ok; ++k) ok = r.finite(f.startTM[k / 3][k % 3]);
        // A non-finite transform element, a missing flag, or a flag byte other than 0 or 1 rejects
        // the whole record.
        if (!ok || !r.get(flag) || flag > 1)
            return error = "a floating body's start transform is not valid", false;
        f.hasStartTM = flag == 1;
        rec.floaters.push_back(f);
    }
    if (!r.count(n, 16)) return error = "the emitter list is cut short", false;
    for (uint32_t i = 0; i < n; ++i) {
        EmitterRecord e{};
        // The 16-byte count check covers every field, so only a non-finite temperature or a shape
        // outside 0..2 rejects an entry.
        r.get(e.node), r.get(e.shape);
        if (!r.finite(e.temperature) || !r.get(e.linkNode) || e.shape < 0 || e.shape > kMaxEmitterShape)
            return error = "an emitter record is not valid", false;
        rec.emitters.push_back(e);
    }
    if (!r.count(n, 4)) return error = "the fill-shape list is cut short", false;
    rec.fillShapes.resize(n);
    for (int32_t& h : rec.fillShapes) r.get(h);
    if (!r.count(n, 8)) return error = "the material-source list is cut short", false;
    for (uint32_t i = 0; i < n; ++i) {
        MaterialSource m{};
        // The 8-byte count check covers both reads; only a substance outside 0..14 rejects an
        // entry.
        r.get(m.node), r.get(m.substance);
        if (m.substance < 0 || m.substance > kMaxSubstance)
            return error = "a material source is not valid", false;
        rec.materialSources.push_back(m);
    }
    // A record must end exactly after its last list, so trailing bytes fail it.
    if (r.at != r.n) return error = "the node-list record has bytes after its last list", false;
    out = std::move(rec);
    return true;
}

int restoreNodeLists(const NodeListRecord& record, const std::function<int32_t(int32_t)>& loadedHandle,
                     std::vector<std::string>& warnings) {
    int restored = 0;
    // The handle a saved pick became, or 0 (with a warning) when its node is not in the scene.
    const auto map = [&](int32_t saved, const char* role) {
        // A saved 0 is not looked up and, like an unknown handle, yields 0 and a warning.
        const int32_t h = saved != 0 ? loadedHandle(saved) : 0;
        if (h == 0)
            warnings.push_back(std::string(role) + ": the node of saved handle " + std::to_string(saved) +
                               " is not in the scene; the pick is dropped");
        return h;
    };
    const auto mapList = [&](const std::vector<int32_t>& saved, const char* role) {
        std::vector<int32_t> list;
        for (int32_t s : saved)
            if (int32_t h = map(s, role); h != 0 && std::find(list.begin(), list.end(), h) == list.end())
                list.push_back(h);
        restored += int(list.size());
        return list;
    };

    // setList raises the collider version only when the mapped list differs from the current one.
    setList(scenePicks.colliderNodes, mapList(record.colliders, "colliders"),
            &scenePicks.colliderListVersion);
    std::vector<int32_t> floaters;
    std::vector<FloatingBody> bodies;
    for (FloatingBody f : record.floaters) {
        f.node = map(f.node, "floaters");
        // A floater whose node is gone or already taken is skipped together with its body, which
        // keeps floaterNodes and floatingBodies parallel.
        if (f.node == 0 || std::find(floaters.begin(), floaters.end(), f.node) != floaters.end()) continue;
        floaters.push_back(f.node);
        bodies.push_back(f);
    }
    restored += int(floaters.size());
    // The version is raised whenever bodies were or will be present, even when the handles are
    // equal, because their start transforms may differ.
    if (floaters != scenePicks.floaterNodes || !scenePicks.floatingBodies.empty() || !bodies.empty())
        bumpListVersion(scenePicks.floaterListVersion);
    scenePicks.floaterNodes = std::move(floaters);
    scenePicks.floatingBodies = std::move(bodies);
    scenePicks.floatersActive = false;  // the evaluation puts them among the colliders again

    std::vector<int32_t> emitters;
    std::vector<EmitterRecord> records;
    for (EmitterRecord e : record.emitters) {
        e.node = map(e.node, "emitters");
        if (e.node == 0 || std::find(emitters.begin(), emitters.end(), e.node) != emitters.end()) continue;
        // A saved link of 0 stays 0 without a warning. An unknown link is cleared and the emitter
        // is kept.
        if (e.linkNode != 0) {
            const int32_t saved = e.linkNode;
            e.linkNode = loadedHandle(saved);
            if (e.linkNode == 0)
                warnings.push_back("emitters: the link node of saved handle " + std::to_string(saved) +
                                   " is not in the scene; the emitter has no link");
        }
        emitters.push_back(e.node);
        records.push_back(e);
    }
    restored += int(emitters.size());
    // The version is raised on the same rule as for the floaters, since the records may differ
    // while the handles are equal.
    if (emitters != scenePicks.emitterNodes || !scenePicks.emitterRecords.empty() || !records.empty())
        bumpListVersion(scenePicks.emitterListVersion);
    scenePicks.emitterNodes = std::move(emitters);
    scenePicks.emitterRecords = std::move(records);

    // The fill shapes have no version counter. The label is rebuilt because it is taken from the
    // restored nodes' names.
    setList(scenePicks.fillShapeNodes, mapList(record.fillShapes, "fill_shapes"), nullptr);
    updateFillShapeLabel();

    std::vector<MaterialSource> sources;
    for (MaterialSource m : record.materialSources) {
        m.node = map(m.node, "material_sources");
        if (m.node == 0) continue;
        auto same = [&](const MaterialSource& x) { return x.node == m.node; };
        // Sources are deduplicated by node, so the first source's substance wins.
        if (std::find_if(sources.begin(), sources.end(), same) == sources.end()) sources.push_back(m);
    }
    restored += int(sources.size());
    // The version is raised whenever the old or the new list is non-empty, without comparing their
    // contents.
    if (!sources.empty() || !scenePicks.materialSources.empty())
        bumpListVersion(scenePicks.materialSourceVersion);
    scenePicks.materialSources = std::move(sources);
    return restored;
}

int restoreSavedNodeLists(const NodeListRecord& record) {
    std::vector<std::string> warnings;
    const int restored = restoreNodeLists(
        record, [](int32_t saved) { return resolveListNode(saved) ? saved : 0; }, warnings);
    for (const std::string& w : warnings) {
        logEvent(EventLevel::Warn, "load", "%s", w.c_str());
        // Each warning goes both to the event log and to the pending list, where it stays until
        // taken.
        g_loadWarnings.push_back(w);
    }
    return restored;
}

std::vector<std::string> takeNodeListLoadWarnings() {
    std::vector<std::string> out;
    // Swapping empties the global list, so each warning is handed out once.
    out.swap(g_loadWarnings);
    return out;
}

extern "C" {

int pfxTakeLoadWarnings(char* text, int capacity) {
    const std::vector<std::string> lines = takeNodeListLoadWarnings();
    std::string all;
    // Each line ends with a newline. The function returns the line count even when the text was
    // cut to `capacity`.
    for (const std::string& l : lines) all += l + "\n";
    copyOut(all, text, capacity);
    return int(lines.size());
}

int pfxListNodes(int list, uint32_t* out, int capacity) {
    // A null buffer is accepted only with capacity 0, which asks for the count alone.
    if (capacity < 0 || (!out && capacity > 0)) return -1;
    std::vector<int32_t> handles;
    switch (list) {
        // The list numbers are: 0 for colliders as picked (without active floaters), 1 for
        // floaters, 2 for emitters, 3 for fill shapes and 4 for material-source nodes. Any other
        // number returns -1.
        case 0:
            handles = pickedColliders();
            break;
        case 1:
            handles = scenePicks.floaterNodes;
            break;
        case 2:
            handles = scenePicks.emitterNodes;
            break;
        case 3:
            handles = scenePicks.fillShapeNodes;
            break;
        case 4:
            for (const MaterialSource& m : scenePicks.materialSources) handles.push_back(m.node);
            break;
        default:
            return -1;
    }
    // At most `capacity` handles are written, but the full count is returned, so a caller whose
    // buffer was too small can call again with a larger one.
    for (size_t i = 0; i < handles.size() && i < size_t(capacity); ++i) out[i] = uint32_t(handles[i]);
    return int(handles.size());
}

int pfxCheckNodeLists(const uint8_t* data, int size, char* why, int capacity) {
    NodeListRecord record;
    // Preset so that argument failures, which skip decoding, report "bad arguments".
    std::string error = "bad arguments";
    // Decoding runs only with valid arguments, and only checks the record: no list changes.
    const bool ok = size >= 0 && (data || size == 0) && decodeNodeLists(data, size_t(size), record, error);
    // Success writes an empty string.
    copyOut(ok ? std::string() : error, why, capacity);
    return ok ? 1 : 0;
}

int pfxSaveNodeLists(uint8_t* out, int capacity) {
    if (capacity < 0 || (!out && capacity > 0)) return -1;
    const std::vector<uint8_t> b = encodeNodeLists();
    // A record whose size does not fit the int return value gives -1.
    if (b.size() > size_t(INT32_MAX)) return -1;
    // The record is copied only when it fits whole. A smaller capacity, 0 included, returns the
    // needed size and writes nothing.
    if (b.size() <= size_t(capacity)) std::memcpy(out, b.data(), b.size());
    return int(b.size());
}

int pfxLoadNodeLists(const uint8_t* data, int size, const uint32_t* savedHandles,
                     const uint32_t* loadedHandles, int count, char* warnings, int capacity) {
    std::vector<std::string> lines;
    std::string error;
    NodeListRecord record;
    // The result stays -1 for bad arguments or a malformed record, and in those cases no list
    // changes.
    int result = -1;
    if (size < 0 || (size > 0 && !data) || count < 0 || (count > 0 && (!savedHandles || !loadedHandles))) {
        lines.push_back("node lists: bad arguments");
    } else if (!decodeNodeLists(data, size_t(size), record, error)) {
        lines.push_back("node lists: " + error);
    } else {
        std::map<int32_t, int32_t> handles;
        // A saved handle listed twice takes its last loaded handle. A saved handle not listed maps
        // to 0, so its pick is dropped with a warning.
        for (int i = 0; i < count; ++i) handles[int32_t(savedHandles[i])] = int32_t(loadedHandles[i]);
        result = restoreNodeLists(
            record,
            [&](int32_t saved) {
                auto it = handles.find(saved);
                return it == handles.end() ? 0 : it->second;
            },
            lines);
    }
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    // Warnings are written in every case; a bad-argument or decode error becomes a single line.
    copyOut(text, warnings, capacity);
    return result;
}

}  // extern "C"
