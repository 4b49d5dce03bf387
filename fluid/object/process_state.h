#pragma once
// Everything the fluid plug-in keeps for the life of the process, in one table: what it is,
// whether it belongs to a scene (and so goes back to its load state at scene reset and File >
// New) or to the process (kept while the plug-in stays loaded), and how it is reset.
//
// A new piece of process-wide state gets its row here; the scene reset runs the scene rows in
// table order, so a scene played after another one starts from the state a fresh process has.
// Host main thread only.
#include <cstddef>

enum class StateLifetime {
    Scene,    // reset at scene reset and File > New
    Process,  // kept until the plug-in is unloaded
};

struct ProcessStateRow {
    const char* name;        // what the state is, for people and tests
    StateLifetime lifetime;  // who it belongs to
    void (*reset)();         // back to the load state; null for state that is never reset
};

// The table: every row, scene rows in the order the scene reset runs them.
const ProcessStateRow* processStateRows(size_t* count);

// Runs the reset of every scene row in table order: the panel window and the engine, the
// settings, the slider keys, the dynamic-domain motion, the node lists but the material sources,
// the RAM cache and the statistics the frame evaluation keeps between frames.
void resetSceneState();

// Empties the node lists, resets their counters and defaults to their values at plug-in load and
// zeroes the container motion with its guard. For tests that need the state of a fresh process;
// the plug-in never calls it.
void resetNodeListsProcessState();
