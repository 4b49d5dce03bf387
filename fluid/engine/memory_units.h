// Memory units shared by the engine, the object and their tests.
#pragma once

// Bytes in a GB as memory figures are shown to the user (2^30).
inline constexpr double kGiB = 1073741824.0;
