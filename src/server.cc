/*
 * Answers GET routes with 404; starting the service prints an error and returns 1.
 */
#include "src/server.h"

#include <cstdio>

namespace adapter {

HttpReply route_get(std::string_view) { return {404, "{}"}; }

int run_service() {
  std::fprintf(stderr, "Error: service host not built yet\n");
  return 1;
}

}  // namespace adapter
