#pragma once
// Reading a whole scene file (a JSON scene description or a saved scene) into memory, with the
// size limit and the error texts both readers share.
#include <cstddef>
#include <string>

// Reads the file at `path` into `bytes`. A file longer than maxBytes is refused with
// "<path>: <tooLarge>"; the other failures are "<path>: cannot open the scene file" and
// "<path>: cannot read the scene file". Returns false with `error` set on any failure.
bool readSceneBytes(const std::string& path, size_t maxBytes, const std::string& tooLarge, std::string& bytes,
                    std::string& error);
