#pragma once
// `pfx-host map NAME --out FILE.png [--output K] [--param name=value ...] [--size WxH] ...`:
// renders one texture map over a grid of shading points into a PNG. The options are defined, with
// their help, in host/commands.cpp.
#include <string>
#include <utility>
#include <vector>

#include "host/map_render.h"

// The largest side of a map picture, in pixels.
constexpr int kMapMaxImageSide = 8192;

// The map command line, parsed and checked (each value within its option's bounds).
struct MapOptions {
    std::string name;        // the map's class, internal or scripting name
    std::string outputText;  // --output: a name or a number; empty: the map's own
    std::vector<std::pair<std::string, std::string>> params;  // --param name=value, in order
    MapPlaneOptions plane;                                    // --size, --extent, --threads
    float frame = 0.f;                                        // --frame
    bool normalize = false;                                   // --normalize
    std::string out;                                          // --out: the PNG to write
};

// Renders the map and writes the PNG; messages on stderr, a line naming the file on stdout.
// Returns the process exit code: 0 done, 1 failed, 2 a map, output or parameter that is not there
// or a value it refuses.
int runMapCommand(const MapOptions& options);

// The names of the maps and of each map's outputs, as the map command's help lists them.
std::string mapNamesHelp();
