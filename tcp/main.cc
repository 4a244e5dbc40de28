// vorn_adapter: the service on one loopback TCP port. Its settings come from the
// environment; the command line only asks for the usage or the version.
#include <cstdio>
#include <string>
#include <string_view>

#include "tcp/server.h"

namespace {

// The default address is written out here, so it has to be changed together with
// DEFAULT_LISTEN_ADDR.
const char USAGE[] =
    "usage: vorn_adapter [--help | --version]\n"
    "\n"
    "A local code-intelligence service: one process on one loopback TCP port, answering\n"
    "newline-delimited JSON envelopes and plain HTTP GET requests. It prints one line when\n"
    "it is listening and serves until it is stopped (Ctrl-C).\n"
    "\n"
    "Settings, from the environment:\n"
    "  VORN_ADAPTER_ADDR        host:port to listen on (default 127.0.0.1:8787)\n"
    "  VORN_LINE_BUDGET_BYTES   bytes that request lines and unwritten answers of all\n"
    "                           connections may hold together (default an eighth of the\n"
    "                           memory)\n"
    "  VORN_LINE_STALL_MS       milliseconds an unfinished line may go without a byte before\n"
    "                           its connection is closed (default 30000)\n"
    "\n"
    "  --help       this text\n"
    "  --version    the version\n"
    "\n"
    "The protocol, its actions and the error codes: README.md in the source tree.\n";

}  // namespace

int main(int argc, char** argv) {
  // The options are only noted in the loop and acted on after it, so an unknown one anywhere wins:
  // "--help --bad" prints no usage and exits with 2. With both known options given, the usage is
  // printed and the version is not.
  bool help = false;
  bool version = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i];
    if (argument == "--help" || argument == "-h") {
      help = true;
    } else if (argument == "--version") {
      version = true;
    } else {
      std::fprintf(stderr, "vorn_adapter: unknown option `%s` (see vorn_adapter --help)\n",
                   argv[i]);
      return 2;
    }
  }
  if (help) {
    std::fputs(USAGE, stdout);
    return 0;
  }
  if (version) {
    // The copy supplies the terminating NUL that %s needs and a string_view does not promise.
    std::printf("vorn_adapter %s\n", std::string(adapter::SERVICE_VERSION).c_str());
    return 0;
  }
  // Returns when start-up fails; once the accept loop has run and ended, run_service() exits the
  // process itself.
  return adapter::run_service();
}
