// The particle pool's buffer group: the slot arrays (positions, velocities, fuel, flags, their
// back buffers, the stable-id pair) and the stable-id counter. Setup claims the pool first;
// growth replaces the arrays, keeping the live particles when asked.
#pragma once

#include "fluid/engine/buffer_group.h"

// Gives the live particles ids when the pool has none (stable ids off): index + 1 for each, the
// id counter at the live count, so that later particles take new ids. The step calls it before it
// first reorders the pool by cell (the CPU build with more than one worker): the exports name
// particles by their ids (the PRT ID channel), and the pool index names the same particle from
// frame to frame only while nothing reorders the pool. From then on the pool's growth,
// compaction and sort carry the ids, and its bill counts them on the stable-id line. True when
// the pool has ids; false, changing nothing, when they cannot be had.
bool givePoolIds();

// Makes room for need particles (clamped to 1..Max particles) without the set-up test (setup
// claims the pool before the solver is set up); see growParticlePool for the rules. The old
// arrays stay untouched when the new ones cannot be made.
bool growPoolSlots(int need, bool keepContents);
