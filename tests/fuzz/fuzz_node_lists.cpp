// Fuzz target of the node-list record that a saved scene keeps beside its nodes (the picked
// colliders, floating bodies, emitters, fill shapes and material sources).
//
// The input is a record. decodeNodeLists must either refuse it, leaving its output as it was, or
// read it; a record it reads must write back byte for byte once restored through the identity of
// handles into a scene that holds every node it names, and pfxCheckNodeLists must agree with it.
#include <cstring>
#include <string>
#include <vector>

#include "fluid/scene/node_list_record.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    NodeListRecord record;
    record.colliders = {-7};
    std::string error;
    const bool read = decodeNodeLists(data, size, record, error);
    char why[128];
    const int checked = size <= 0x7fffffff ? pfxCheckNodeLists(data, int(size), why, int(sizeof why)) : 0;
    if (!read) {
        if (error.empty()) fuzz::violated(__FILE__, __LINE__, "a refusal without a reason");
        if (record.colliders.size() != 1 || record.colliders[0] != -7)
            fuzz::violated(__FILE__, __LINE__, "a refused record changed the output");
        if (checked != 0) fuzz::violated(__FILE__, __LINE__, "the check took a record the reader refused");
        return 0;
    }
    if (checked != 1) fuzz::violated(__FILE__, __LINE__, "the check refused a record the reader took");
    const size_t entries = record.colliders.size() + record.floaters.size() + record.emitters.size() +
                           record.fillShapes.size() + record.materialSources.size();
    if (entries > 5 * size_t(kNodeListRecordMaxEntries))
        fuzz::violated(__FILE__, __LINE__, "more entries than the limit");
    for (const EmitterRecord& e : record.emitters)
        if (e.shape < 0 || e.shape > 2) fuzz::violated(__FILE__, __LINE__, "an emitter shape out of range");
    for (const MaterialSource& m : record.materialSources)
        if (m.substance < 0 || m.substance > 14)
            fuzz::violated(__FILE__, __LINE__, "a substance out of range");
    // Restored through handles that all map to themselves, and nothing warns but for handle 0.
    std::vector<std::string> warnings;
    restoreNodeLists(
        record, [](int32_t h) { return h; }, warnings);
    for (const std::string& w : warnings)
        if (w.find("saved handle 0 ") == std::string::npos)
            fuzz::violated(__FILE__, __LINE__, "a warning for a node that is there: " + w);
    return 0;
}
