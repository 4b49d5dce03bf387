#include "fluid/object/unbuilt_work.h"

#include <cstring>

namespace {
struct UnbuiltPick {
    const char* role;
    const char* ignored;
};

// Every pick role's stage is built today; a role whose stage is left out adds a row here.
constexpr UnbuiltPick kUnbuiltPicks[] = {
    {nullptr, nullptr},
};
}  // namespace

const char* pfxUnbuiltPick(const char* role) {
    if (!role) return nullptr;
    for (const UnbuiltPick& p : kUnbuiltPicks)
        if (p.role != nullptr && std::strcmp(p.role, role) == 0) return p.ignored;
    return nullptr;
}
