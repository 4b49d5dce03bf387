#include "fluid/object/unbuilt_work.h"

#include <cstring>

namespace {
struct UnbuiltPick {
    const char* role;
    const char* ignored;
};

constexpr UnbuiltPick kUnbuiltPicks[] = {
    {"floaters", "floating bodies are not built yet: picked floaters are not moved by the water"},
};
}  // namespace

const char* pfxUnbuiltPick(const char* role) {
    if (!role) return nullptr;
    for (const UnbuiltPick& p : kUnbuiltPicks)
        if (std::strcmp(p.role, role) == 0) return p.ignored;
    return nullptr;
}
