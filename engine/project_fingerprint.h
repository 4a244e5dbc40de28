// The value that tells a cached call graph from a stale one.
#pragma once

#include <string>

namespace engine {

using Fingerprint = unsigned __int128;

// A value that changes when a script file (extension ts, tsx, js or jsx) or a project
// configuration (tsconfig.json, jsconfig.json, tsconfig.*.json) below `root` changes its
// size or modification time, appears or disappears. Only comparable within one process.
// Walks the whole tree.
Fingerprint project_fingerprint(const std::string& root);

}  // namespace engine
