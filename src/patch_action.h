// The "patch.apply" action.
#pragma once

#include "src/envelope.h"

namespace adapter {

// Validates the payload (target, first block, non-empty search, conflict hook) and applies
// the first search/replace block. Blocks while the file is patched.
ResponseEnvelope handle_patch_apply(const RequestEnvelope& request);

}  // namespace adapter
