#include "platform/max/interface.h"

namespace {
Interface* g_core = nullptr;
int g_frameRate = 30;
}  // namespace

Interface* GetCOREInterface() {
    return g_core;
}
void SetCOREInterface(Interface* ip) {
    g_core = ip;
}

int GetFrameRate() {
    return g_frameRate;
}
void SetFrameRate(int rate) {
    g_frameRate = rate < 1 ? 1 : rate > TIME_TICKSPERSEC ? TIME_TICKSPERSEC : rate;
}
int GetTicksPerFrame() {
    return TIME_TICKSPERSEC / g_frameRate;
}
