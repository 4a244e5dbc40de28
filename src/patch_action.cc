#include "src/patch_action.h"

namespace adapter {

ResponseEnvelope handle_patch_apply(const RequestEnvelope& request) {
  return error_envelope(request, ADAPTER_ROUTE_FAILED, "unsupported action");
}

}  // namespace adapter
