// uri_to_path over arbitrary text, as a language server may send it in a reference, and
// the path it gives made relative to a project root. The path never grows: the scheme is
// removed and escapes only shrink.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/call_edges.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view uri(reinterpret_cast<const char*>(data), size);
  std::string path = engine::uri_to_path(uri);
  if (path.size() > uri.size()) std::abort();
  for (const char* root : {"/srv/proj", "/", "", "proj/", "C:/work/app"}) {
    std::string relative = engine::relative_to_root(root, path);
    if (relative.size() > path.size()) std::abort();
  }
  return 0;
}
