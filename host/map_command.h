#pragma once
// `pfx-host map NAME --output K [--param name=value ...] --size WxH --out FILE.png`: renders one
// texture map over a grid of shading points into a PNG. Returns the process exit code.
#include <string>
#include <vector>

int runMapCommand(const std::vector<std::string>& args);
