// The whitewater pool; there is none yet, so every read answers as an empty pool.
#include "fluid/whitewater/whitewater_pool.h"

void pushWhitewaterInSystemRam(bool) {}
void pushWhitewaterEnabled(bool) {}
float pushWhitewaterAutoThreshold(float) {
    return 0.f;
}
int getWhitewaterResidence() {
    return 0;
}
int stageWhitewater(float4*, int) {
    return 0;
}
int32_t getWhitewaterRoom() {
    return 0;
}
int32_t getWhitewaterPoolSize() {
    return 0;
}
int32_t readWhitewaterParticles(float4*, float4*, int32_t) {
    return 0;
}
