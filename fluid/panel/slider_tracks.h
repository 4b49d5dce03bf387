#pragma once
// The panel's own keyframe tracks, as the slider paths call them. The keying itself is not built
// yet: these two are do-nothing defaults in namespace `pending`, which the slider-track work
// replaces (slider_tracks.cpp).
#include <cstdint>

namespace pending {
// Keys the current value of slider `controlId` at the current scene time while ANIMATE is armed.
void autoKeyControl(int32_t controlId);
// Keys every animatable slider whose value moved away from its track (after linked settings
// changed several at once).
void keyChangedSliders();
}  // namespace pending
