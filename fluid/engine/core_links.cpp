#include "fluid/engine/core_links.h"

CoreLinks& coreLinks() {
    static CoreLinks links;
    return links;
}
