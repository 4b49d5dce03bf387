// The sand bed; there are no grains yet.
#include "fluid/substances/sand_bed.h"

#include "fluid/engine/step_hooks.h"

void fillSandBed(float, float, int) {}
int32_t getSandCount() {
    return 0;
}
int stageSand(float*, int) {
    return 0;
}
int32_t readSand(float4*, float4*, int32_t) {
    return 0;
}
// The grain step and the drag of the bed on the water: nothing yet.
void stepSandBed(const StepParams&) {}
