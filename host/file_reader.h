#pragma once
// Reading a whole input file into memory. Every file the host program reads itself (scene files,
// saved scenes, OBJ meshes) comes in through readWholeFile, so each is refused the same way:
// only a regular file is read (a folder, a pipe or a device is refused without blocking), never
// more than the caller's limit, and every failure is one line naming the path and the file.
#include <cstddef>
#include <string>

// How the errors name a kind of file.
struct InputFileKind {
    const char* name;     // "scene file": "cannot open the scene file", "the scene file is larger than 16 MB"
    const char* aName;    // "a scene file": "is a folder, not a scene file"
    const char* missing;  // the text for a path with nothing there; null: "cannot open the <name>"
};

// Reads the file at `path` into `bytes` (at most maxBytes). False with `error` set on failure,
// `bytes` then unchanged:
//   "<path>: is a folder, not <aName>"       "<path>: not a regular file"
//   "<path>: <missing>"                      "<path>: cannot open the <name>"
//   "<path>: the <name> is larger than N MB" "<path>: cannot read the <name>"
bool readWholeFile(const std::string& path, const InputFileKind& kind, size_t maxBytes, std::string& bytes,
                   std::string& error);
