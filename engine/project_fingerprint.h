// The value that tells a cached call graph from a stale one.
#pragma once

#include <string>

#include "engine/language_server.h"

namespace engine {

using Fingerprint = unsigned __int128;

// A value that changes when a file below `root` with an extension that `server` serves, or
// one of its configuration files, changes its size or modification time, appears or
// disappears. Only comparable within one process. Walks the whole tree.
Fingerprint project_fingerprint(const LanguageServer& server, const std::string& root);

// The same without the walk where a lookup keeps an index of `root`: a value built from its
// kept generation (kept_index.h), which changes with every event that could change one of
// those files; the walk's value elsewhere. The two kinds never compare equal.
Fingerprint current_fingerprint(const LanguageServer& server, const std::string& root);

}  // namespace engine
