// The particle pool's buffer group: the slot arrays (positions, velocities, fuel, flags, their
// back buffers, the stable-id pair) and the stable-id counter. Setup claims the pool first;
// growth replaces the arrays, keeping the live particles when asked.
#pragma once

#include "fluid/engine/buffer_group.h"

// Makes room for need particles (clamped to 1..Max particles) without the set-up test (setup
// claims the pool before the solver is set up); see growParticlePool for the rules. The old
// arrays stay untouched when the new ones cannot be made.
bool growPoolSlots(int need, bool keepContents);
