// The "patch.apply" action.
#pragma once

#include <string>

#include "service/envelope.h"

namespace adapter {

// Validates the payload (target, first block, non-empty search, conflict hook) and applies
// the first search/replace block. Blocks while the file is patched. `root` is not used: the
// target is a path of its own and needs no activated project.
ResponseEnvelope handle_patch_apply(const RequestEnvelope& request, const std::string& root);

}  // namespace adapter
