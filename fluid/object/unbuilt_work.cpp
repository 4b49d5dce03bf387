#include "fluid/object/unbuilt_work.h"

#include <cstring>

namespace {
struct UnbuiltPick {
    const char* role;
    const char* ignored;
};

constexpr UnbuiltPick kUnbuiltPicks[] = {
    {"material_sources", "material sources are not built yet: no particle changes substance"},
};
}  // namespace

const char* pfxUnbuiltPick(const char* role) {
    if (!role) return nullptr;
    for (const UnbuiltPick& p : kUnbuiltPicks)
        if (std::strcmp(p.role, role) == 0) return p.ignored;
    return nullptr;
}
