// Legacy viewport drawing; nothing is drawn yet.
#include "fluid/object/legacy_display.h"

int legacyDisplay(PellimarFluidObject&, TimeValue, INode*, ViewExp*, int) {
    return 0;
}
