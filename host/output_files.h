#pragma once
// What the host program does to write files safely: file names made from a scene's text, whole
// files written under a temporary name and renamed, and the temporary files a killed run left.
#include <cstddef>
#include <string>

// `text` (a node name, a stem) as one file-name component: separators, control characters and
// the characters Windows refuses become "_", a name of only dots or blanks and the device names
// Windows reserves (CON, NUL, COM1, ...) get a leading "_", and an empty text becomes "_". A name
// that needs none of this comes back unchanged.
std::string fileNameComponent(const std::string& text);

// Writes `size` bytes to `path` whole or not at all: a new temporary file in the same folder
// (name "<file>.<12 hex digits>.tmp", locked while it is written), flushed to disk and renamed
// over `path`. False with `error` when anything failed; `path` then keeps its previous content.
bool writeFileAtomically(const std::string& path, const void* data, size_t size, std::string& error);

// Removes from `folder` the temporary files ("<name>.<12 hex digits>.tmp") that no live writer
// holds, of the files whose names begin with `prefix`: what a run killed while it wrote left
// behind. Returns how many were removed.
int removeStaleTemporaries(const std::string& folder, const std::string& prefix);
