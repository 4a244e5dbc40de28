// The service host over TCP: the line protocol's framing, the GET endpoints, browser
// requests, and the start-up rules of the listen address.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "tcp/server.h"
#include "tests/harness.h"

namespace {

using harness::Connection;
using harness::Service;

// Tests compare this body as exact bytes, so the key order and the absence of spaces are part of
// what they check.
const std::string HEALTH_BODY =
    R"({"protocol_version":"v0","service":"quorvelin-vorn-adapter","status":"ok","warmed_up":false})";
const std::string NOT_FOUND_BODY =
    R"({"available":["/health","/methods"],"error_code":"HTTP_NOT_FOUND",)"
    R"("message":"endpoint not found","status":"error"})";

// Builds the whole expected response. Any status other than 200 gets the words "Not Found", so
// this serves only for 200 and 404. Content-Length is the byte count of `body`.
std::string http(int status, const std::string& body) {
  return "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Not Found") +
         "\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// The invalid-JSON answer with the decoder's message `reason`.
std::string invalid_json(const std::string& reason) {
  // `reason` is pasted in without JSON escaping, so it must already have the form it takes on the
  // wire. With duration_ms fixed at 0, the text is the complete line to compare against.
  return R"({"version":"v0","request_id":"unknown","trace_id":"unknown","status":"error",)"
         R"("data":null,"error":{"code":"COMMON_BAD_REQUEST","message":"invalid json request: )" +
         reason +
         R"(","retryable":false,"node":"Adapter","details":{}},"fallback_used":false,)"
         R"("cost":{"duration_ms":0}})";
}

// True for an invalid-JSON answer line, whatever the decoder's message.
bool is_invalid_json_answer(const std::optional<std::string>& line) {
  if (!line) return false;
  size_t at = line->find("invalid json request: ");
  size_t end = line->find(R"(","retryable")");
  if (at == std::string::npos || end == std::string::npos) return false;
  // The phrase "invalid json request: " is 22 characters long, so the reason runs from at + 22 up
  // to the quote that closes the message.
  std::string reason = line->substr(at + 22, end - at - 22);
  // Rebuilding the answer around the extracted reason checks every other byte of the line, so a
  // changed code, node or field order still fails.
  return *line == invalid_json(reason);
}

std::string health_line(const std::string& id) {
  return harness::envelope_line("system.health", nlohmann::json::object(), id);
}

// An action the service refuses. Its answer is fixed except for the request id, so tests use these
// lines as markers to see which requests were answered and in what order.
std::string unknown_line(const std::string& id) {
  return harness::envelope_line("no.such.action", nlohmann::json::object(), id);
}

// The exact answer to unknown_line(id), without the line feed. Only the request id varies; the
// trace id is always t1.
std::string unsupported_answer(const std::string& id) {
  return R"({"version":"v0","request_id":")" + id +
         R"(","trace_id":"t1","status":"error","data":null,"error":{"code":"ADAPTER_ROUTE_FAILED",)"
         R"("message":"unsupported action","retryable":true,"node":"Adapter","details":{}},)"
         R"("fallback_used":false,"cost":{"duration_ms":0}})";
}

// One service for the protocol tests; each test opens its own connections.
class HostTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { service_ = std::make_unique<Service>(); }
  // Destroys the service when the suite ends, rather than leaving it to the destruction of static
  // objects at program exit.
  static void TearDownTestSuite() { service_.reset(); }
  static uint16_t port() { return service_->port(); }
  // The service's next log line about the connection `c` (other connections' lines are
  // passed over), or none.
  static std::optional<std::string> log_line_for(const Connection& c) {
    // The client's local port is the peer port the service sees, which tells connections apart on
    // the shared service. The closing colon keeps port 4100 from matching a line about port 41001.
    return service_->stderr_line_starting(
        "connection error from 127.0.0.1:" + std::to_string(c.local_port()) + ":");
  }
  // Shared by all HostTest cases, so a test must leave the service running and must pick out its
  // own log lines by port.
  static std::unique_ptr<Service> service_;
};
std::unique_ptr<Service> HostTest::service_;

TEST_F(HostTest, HealthResponseBytesThenClose) {
  Connection c(port());
  c.send("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: */*\r\n\r\n");
  EXPECT_EQ(c.read_all(), http(200, HEALTH_BODY));
}

TEST_F(HostTest, GetTargets) {
  static const struct {
    const char* request;
    int status;
    const std::string* body;
  } cases[] = {
      {"GET /health?x=1 HTTP/1.1\r\n\r\n", 200, &HEALTH_BODY},
      {"GET /Health HTTP/1.1\r\n\r\n", 404, &NOT_FOUND_BODY},
      {"GET /health/ HTTP/1.1\r\n\r\n", 404, &NOT_FOUND_BODY},
      {"GET \r\n\r\n", 404, &NOT_FOUND_BODY},
      {"GET  \t /health  HTTP/1.0\n\n", 200, &HEALTH_BODY},
  };
  for (const auto& c : cases) {
    // Each case needs a new connection because the service closes it after a response.
    Connection connection(port());
    connection.send(c.request);
    EXPECT_EQ(connection.read_all(), http(c.status, *c.body)) << c.request;
  }
}

TEST_F(HostTest, GetWithoutHeadersIsAnswered) {
  Connection with_feed(port());
  // The request line is complete, but the blank line that ends the headers never comes.
  with_feed.send("GET /health HTTP/1.1\r\n");
  // The half close ends the request's input while the other direction stays open for the response.
  with_feed.shutdown_write();
  EXPECT_EQ(with_feed.read_all(), http(200, HEALTH_BODY));

  Connection bare(port());
  // Here even the request line has no feed, so the end of input must finish it.
  bare.send("GET /health");
  bare.shutdown_write();
  EXPECT_EQ(bare.read_all(), http(200, HEALTH_BODY));
}

TEST_F(HostTest, GetAfterEnvelopeLines) {
  Connection c(port());
  // The empty line after "a" gets no answer. The GET then ends the conversation: the envelope
  // "never" is already sent, but the expected stream stops after the HTTP response.
  c.send(unknown_line("a") + "\n\n" + unknown_line("b") + "\nGET /health HTTP/1.1\r\n\r\n" +
         unknown_line("never") + "\n");
  EXPECT_EQ(c.read_all(), unsupported_answer("a") + "\n" + unsupported_answer("b") + "\n" +
                              http(200, HEALTH_BODY));
}

TEST_F(HostTest, MethodsListing) {
  Connection c(port());
  c.send("GET /methods HTTP/1.1\r\n\r\n");
  std::string response = c.read_all();
  std::string body = response.substr(response.find("\r\n\r\n") + 4);
  // The expected response is built from the received body, so this checks the status line, the
  // headers and that Content-Length equals the body's real size. The content is checked below.
  EXPECT_EQ(response, http(200, body));
  nlohmann::json listing = nlohmann::json::parse(body);
  // The list and the summary must agree, so adding or removing a method means changing both counts
  // here.
  EXPECT_EQ(listing["methods"].size(), 10u);
  EXPECT_EQ(listing["summary"]["total_methods"], 10);
  EXPECT_EQ(listing["status"], "ok");
}

// A line is an HTTP GET only if it starts with uppercase "GET" and a space. Lower case, a tab
// after the word or a leading blank makes it an ordinary envelope line, which gets an error and
// leaves the connection open.
TEST_F(HostTest, LinesThatAreNotGetStayOpen) {
  static const char* const lines[] = {"get /health", "GET\t/health", " GET /health", "hello"};
  Connection c(port());
  for (const char* line : lines) {
    c.send(std::string(line) + "\n");
    EXPECT_TRUE(is_invalid_json_answer(c.read_line())) << line;
  }
  // A valid envelope answered on the same connection shows that none of the four bad lines closed
  // it.
  c.send(unknown_line("after") + "\n");
  EXPECT_EQ(c.read_line(), unsupported_answer("after"));
}

// Request lines of other HTTP methods and header lines such as Host or origin, in either case, get
// one invalid-JSON answer, and then the connection is closed. This differs from plain bad text
// such as "hello", after which it stays open.
TEST_F(HostTest, BrowserRequestLinesAreAnsweredThenClosed) {
  static const char* const lines[] = {"POST / HTTP/1.1", "OPTIONS * HTTP/1.1\r",
                                      "Host: 127.0.0.1:8787", "origin: http://example.test"};
  for (const char* line : lines) {
    Connection c(port());
    // The envelope in front shows that the rule also holds later in a connection, not just on its
    // first line.
    c.send(unknown_line("before") + "\n" + line + "\n");
    EXPECT_EQ(c.read_line(), unsupported_answer("before")) << line;
    EXPECT_TRUE(is_invalid_json_answer(c.read_line())) << line;
    EXPECT_EQ(c.read_all(), "") << line;
  }
}

TEST_F(HostTest, PrettyPrintedEnvelopeGetsOneAnswerPerLine) {
  Connection c(port());
  // Five lines, one of them empty. The empty one gets no answer, so four answers are expected,
  // although the text as a whole is one JSON object.
  c.send("{\n  \"version\": \"v0\",\n\n  \"action\": \"system.health\"\n}\n");
  c.shutdown_write();
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(is_invalid_json_answer(c.read_line())) << i;
  EXPECT_EQ(c.read_all(), "");
}

TEST_F(HostTest, CrlfAndLastLineWithoutFeed) {
  Connection c(port());
  // Two lines end in CR LF and the third has no ending at all. The half close below is what
  // completes the third.
  c.send(unknown_line("crlf") + "\r\n" + health_line("h") + "\r\n" + unknown_line("last"));
  c.shutdown_write();
  std::optional<std::string> first = c.read_line();
  std::optional<std::string> second = c.read_line();
  std::optional<std::string> third = c.read_line();
  EXPECT_EQ(first, unsupported_answer("crlf"));
  // Stops the test here if no line came, because the next check dereferences the optional.
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(nlohmann::json::parse(*second)["status"], "ok");
  EXPECT_EQ(third, unsupported_answer("last"));
  EXPECT_EQ(c.read_all(), "");
}

// repo.map runs on the blocking pool; the answers still come back in request order.
TEST_F(HostTest, BlockingActionsAnswerInOrderBetweenInlineOnes) {
  harness::TempTree tree;
  tree.write("src/App.java", "public class App {\n  void run() {}\n}\n");
  std::string map = harness::envelope_line("repo.map", {{"path", tree.path()}}, "map");
  Connection c(port());
  // The refused actions need no blocking work, so "b" could be ready before the first map. Its
  // answer must still wait its turn: a, map, b, map.
  c.send(unknown_line("a") + "\n" + map + "\n" + unknown_line("b") + "\n" + map + "\n");
  EXPECT_EQ(c.read_line(), unsupported_answer("a"));
  std::optional<std::string> first_map = c.read_line();
  ASSERT_TRUE(first_map.has_value());
  nlohmann::json answer = nlohmann::json::parse(*first_map);
  EXPECT_EQ(answer["request_id"], "map");
  EXPECT_EQ(answer["status"], "ok") << *first_map;
  EXPECT_EQ(c.read_line(), unsupported_answer("b"));
  // Both map requests are the same bytes over an unchanged tree, so the second answer must equal
  // the first in full.
  EXPECT_EQ(c.read_line(), first_map);
}

TEST_F(HostTest, NulBytesAreAnEnvelopeLine) {
  Connection c(port());
  // The explicit length is needed: built from the literal alone, the string would end at the first
  // NUL and be empty.
  c.send(std::string("\0\0\n", 3));
  EXPECT_TRUE(is_invalid_json_answer(c.read_line()));
}

TEST_F(HostTest, InvalidUtf8ClosesWithLogLine) {
  Connection c(port());
  // The byte 0xff never occurs in UTF-8. The line before it is answered, the bad line gets no
  // answer, and the line after it is not processed because the connection closes.
  c.send(unknown_line("ok") + "\nab\xff\n" + unknown_line("never") + "\n");
  EXPECT_EQ(c.read_all(), unsupported_answer("ok") + "\n");
  EXPECT_EQ(log_line_for(c), "connection error from 127.0.0.1:" + std::to_string(c.local_port()) +
                                 ": stream did not contain valid UTF-8");
}

TEST_F(HostTest, OverlongLineClosesWithLogLine) {
  Connection c(port());
  std::string chunk(1 << 20, 'x');
  try {
    // Counting from 0 to 64 sends 65 chunks of 1 MiB, 68157440 bytes, with no line feed, so the
    // service sees one unfinished line that keeps growing.
    for (int i = 0; i <= 64; ++i) c.send(chunk);
  } catch (const std::exception&) {
    // The service may close before the last bytes are sent.
  }
  // An overlong line gets no error answer; the reason appears only in the log.
  EXPECT_EQ(c.read_all(), "");
  EXPECT_EQ(log_line_for(c), "connection error from 127.0.0.1:" + std::to_string(c.local_port()) +
                                 ": line too long");
}

TEST_F(HostTest, IdleConnectionDoesNotBlockOthers) {
  Connection idle(port());
  idle.send("{\"partial\":");
  Connection other(port());
  other.send(unknown_line("x") + "\n");
  EXPECT_EQ(other.read_line(), unsupported_answer("x"));
  idle.send("1}\n");
  EXPECT_TRUE(is_invalid_json_answer(idle.read_line()));
}

// Silent peers whose lines hold the whole line budget: a long request of another client is
// answered once their lines have stalled for the limit, and each is logged.
TEST(HostLimits, SilentLinesGiveTheirRoomBack) {
  constexpr std::size_t MIB = std::size_t{1} << 20;
  harness::ServiceOptions options;
  options.env = {{"VORN_LINE_BUDGET_BYTES", std::to_string(4 * MIB)},
                 {"VORN_LINE_STALL_MS", "300"}};
  // A service of its own, so that the small budget and the short stall limit do not affect the
  // shared one.
  Service service(options);
  std::vector<std::unique_ptr<Connection>> silent;
  for (int i = 0; i < 3; ++i) {
    silent.push_back(std::make_unique<Connection>(service.port()));
    // The string is never closed and no feed follows, so the line stays unfinished. Each is 8 +
    // 1572864 bytes; three come to 4718616, more than the budget of 4194304.
    silent.back()->send("{\"pad\":\"" + std::string(1536 * 1024, 'x'));
  }
  Connection waiter(service.port());
  // With its envelope this line is longer than 1 MiB. Two silent lines alone would leave slightly
  // less than 1 MiB of the budget, so the request depends on stalled lines being dropped.
  nlohmann::json payload = {{"pad", std::string(MIB, 'y')}};
  std::string line = harness::envelope_line("system.health", payload, "long");
  waiter.send(line + "\n");
  std::optional<std::string> answer = waiter.read_line();
  ASSERT_TRUE(answer.has_value());
  EXPECT_NE(answer->find(R"("request_id":"long","trace_id":"t1","status":"ok")"),
            std::string::npos);
  // Sets, because the order in which the stalled connections are logged is not fixed.
  std::set<std::string> expected;
  std::set<std::string> logged;
  for (const auto& c : silent) {
    EXPECT_EQ(c->read_all(), "");
    expected.insert("connection error from 127.0.0.1:" + std::to_string(c->local_port()) +
                    ": unfinished line stalled");
    // A missing log line becomes an empty string, which is not among the expected lines, so the
    // comparison below fails.
    logged.insert(service.stderr_line_starting("connection error from ").value_or(""));
  }
  EXPECT_EQ(logged, expected);
}

// Arguments ask for the usage or the version and never start the service. The address
// given cannot be listened on, so a run that starts the service ends at once with status 1.
TEST(HostStartup, CommandLine) {
  const std::string usage = "usage: vorn_adapter [--help | --version]\n";
  const std::string version = "vorn_adapter " + std::string(adapter::SERVICE_VERSION) + "\n";
  // Starts with the backquote that closes the quoted option, so an empty argument is reported as
  // two backquotes with nothing between them.
  const std::string see_help = "` (see vorn_adapter --help)\n";
  // An unknown argument wins over --help and gives status 2, --help wins over --version, and an
  // empty argument counts as unknown. With no arguments the run goes on to the listen address and
  // fails there with status 1.
  const struct {
    std::vector<std::string> args;
    int status;
    std::string out;  // standard output exactly, or its start for the usage
    std::string err;
  } cases[] = {
      {{"--help"}, 0, usage, ""},
      {{"-h"}, 0, usage, ""},
      {{"--version"}, 0, version, ""},
      {{"--version", "--help"}, 0, usage, ""},
      {{"--bogus"}, 2, "", "vorn_adapter: unknown option `--bogus" + see_help},
      {{"serve"}, 2, "", "vorn_adapter: unknown option `serve" + see_help},
      {{"--help", "-x"}, 2, "", "vorn_adapter: unknown option `-x" + see_help},
      {{""}, 2, "", "vorn_adapter: unknown option `" + see_help},
      {{},
       1,
       "",
       "Error: invalid socket address\n"
       "vorn_adapter: cannot listen on no-port (set by VORN_ADAPTER_ADDR)\n"},
  };
  for (const auto& c : cases) {
    std::string row;
    // The brackets make an empty argument visible in a failure message, as [].
    for (const std::string& arg : c.args) row += "[" + arg + "]";
    harness::ServiceOptions options;
    options.args = c.args;
    harness::Exit exit = harness::run_until_exit("no-port", options);
    EXPECT_EQ(exit.status, c.status) << row;
    // For the usage only its first line is compared, by cutting the output to that length; other
    // rows must match in full.
    EXPECT_EQ(c.out == usage ? exit.out.substr(0, usage.size()) : exit.out, c.out) << row;
    EXPECT_EQ(exit.err, c.err) << row;
  }
}

// The usage names the settings and where the protocol is described.
TEST(HostStartup, UsageNamesTheSettings) {
  harness::ServiceOptions options;
  options.args = {"--help"};
  harness::Exit exit = harness::run_until_exit("no-port", options);
  ASSERT_EQ(exit.status, 0);
  for (const char* name :
       {"VORN_ADAPTER_ADDR", "VORN_LINE_BUDGET_BYTES", "VORN_LINE_STALL_MS", "README.md", "Ctrl-C"}) {
    EXPECT_NE(exit.out.find(name), std::string::npos) << name;
  }
}

TEST(HostStartup, AddressFailures) {
  // An address without a colon is invalid as a whole, while one with a colon fails on its port:
  // 99999 is above 65535, and a service name such as http is not accepted. The message shows plain
  // addresses as given, but quotes an empty one and quotes and escapes one holding a tab.
  static const struct {
    const char* address;
    const char* err;
  } cases[] = {
      {"",
       "Error: invalid socket address\n"
       "vorn_adapter: cannot listen on \"\" (set by VORN_ADAPTER_ADDR)\n"},
      {"localhost",
       "Error: invalid socket address\n"
       "vorn_adapter: cannot listen on localhost (set by VORN_ADAPTER_ADDR)\n"},
      {"127.0.0.1:99999",
       "Error: invalid port value\n"
       "vorn_adapter: cannot listen on 127.0.0.1:99999 (set by VORN_ADAPTER_ADDR)\n"},
      {"127.0.0.1:http",
       "Error: invalid port value\n"
       "vorn_adapter: cannot listen on 127.0.0.1:http (set by VORN_ADAPTER_ADDR)\n"},
      {"a\tb",
       "Error: invalid socket address\n"
       "vorn_adapter: cannot listen on \"a\\tb\" (set by VORN_ADAPTER_ADDR)\n"},
  };
  for (const auto& c : cases) {
    // The empty string is a variable that is set but empty, reported as set by VORN_ADAPTER_ADDR;
    // it does not fall back to the default address as an unset one does.
    harness::Exit exit = harness::run_until_exit(std::string(c.address));
    EXPECT_EQ(exit.status, 1) << c.address;
    EXPECT_EQ(exit.err, c.err) << c.address;
    EXPECT_EQ(exit.out, "") << c.address;
  }
}

TEST(HostStartup, PortInUse) {
  int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays 0, so bind picks a free one, and getsockname reads it back into the same
  // structure for the address below.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(holder, 8), 0);
  socklen_t len = sizeof addr;
  ::getsockname(holder, reinterpret_cast<sockaddr*>(&addr), &len);
  std::string address = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  // The holder must stay open until the service has exited, or the port could be free when the
  // service binds it.
  harness::Exit exit = harness::run_until_exit(address);
  ::close(holder);
  EXPECT_EQ(exit.status, 1);
  EXPECT_EQ(exit.err, "Error: Address already in use\nvorn_adapter: cannot listen on " + address +
                          " (set by VORN_ADAPTER_ADDR)\n");
  EXPECT_EQ(exit.out, "");
}

// With the default port held here (or by anyone else), a service that falls back to the
// default address fails to bind it.
TEST(HostStartup, UnsetOrNonUtf8AddressFallsBackToDefault) {
  int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(8787);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Either this socket takes the default port or someone else already has it; both leave it
  // occupied, which is all the test needs.
  if (::bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    ASSERT_EQ(::listen(holder, 8), 0);
  } else {
    // Any other bind error would not show that the port is taken, and the expected message below
    // would have no basis.
    ASSERT_EQ(errno, EADDRINUSE);
  }
  // The second address has a port of its own, 1, yet the message must name 8787: a value that is
  // not UTF-8 is dropped whole, not used in part.
  static const struct {
    std::optional<std::string> address;
    const char* origin;
  } cases[] = {
      {std::nullopt, "the default; VORN_ADAPTER_ADDR is unset"},
      {std::string("\xff:1"), "the default; VORN_ADAPTER_ADDR is not UTF-8"},
  };
  for (const auto& c : cases) {
    harness::Exit exit = harness::run_until_exit(c.address);
    EXPECT_EQ(exit.status, 1) << c.origin;
    EXPECT_EQ(exit.err,
              "Error: Address already in use\nvorn_adapter: cannot listen on "
              "127.0.0.1:8787 (" +
                  std::string(c.origin) + ")\n")
        << c.origin;
    EXPECT_EQ(exit.out, "");
  }
  ::close(holder);
}

TEST(HostStartup, HostNameResolvesAndReadyLineShowsIt) {
  std::string address = "localhost:" + std::to_string(harness::free_port());
  Service service({{"VORN_ADAPTER_ADDR", address}});
  // The ready line repeats the address as configured, with the name localhost and not the IP
  // address it resolved to.
  EXPECT_EQ(service.ready_line(), "vorn_adapter listening on " + address);
  // Connects by the same name, since localhost may resolve to the IPv4 or the IPv6 loopback
  // address.
  Connection c("localhost", service.port());
  c.send(unknown_line("r") + "\n");
  EXPECT_EQ(c.read_line(), unsupported_answer("r"));
}

TEST(HostStartup, LeadingBlankGoesToTheResolver) {
  harness::Exit exit = harness::run_until_exit(" 127.0.0.1:1", 60000);
  // The resolver takes " 127.0.0.1" as a name or fails; either way nothing is trimmed.
  if (exit.status == 1) {
    EXPECT_EQ(exit.err.rfind("Error: ", 0), 0u) << exit.err;
    EXPECT_EQ(exit.out, "");
  } else {
    // Two blanks before the address: one belongs to the message, the other is the address's own
    // leading blank. Output may follow the ready line, so only the start is compared.
    EXPECT_EQ(exit.out.rfind("vorn_adapter listening on  127.0.0.1:1\n", 0), 0u) << exit.out;
  }
}

// The threads of a running process, from /proc.
std::size_t thread_count(pid_t pid) {
  // Linux keeps one directory per thread under /proc/<pid>/task, so counting the entries counts
  // the threads at that moment.
  std::size_t count = 0;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    (void)entry;
    ++count;
  }
  return count;
}

TEST(HostStartup, ThreadsFollowTheProcessorsTheServiceMayUse) {
  // The service inherits the affinity mask of the thread that starts it: two processors of
  // this process's own (one where it has only one).
  cpu_set_t own;
  ASSERT_EQ(::sched_getaffinity(0, sizeof own, &own), 0);
  cpu_set_t two;
  CPU_ZERO(&two);
  // Takes the lowest permitted processors and stops at two: from a mask of 1, 4 and 6 it picks 1
  // and 4.
  for (int cpu = 0; cpu < CPU_SETSIZE && CPU_COUNT(&two) < 2; ++cpu) {
    if (CPU_ISSET(cpu, &own)) CPU_SET(cpu, &two);
  }
  // Must come before the service is started, since the mask is inherited at that point.
  ASSERT_EQ(::sched_setaffinity(0, sizeof two, &two), 0);
  Service service;
  // Restores the thread's own mask so that later tests are not confined to two processors; the
  // running service keeps the narrow one.
  ASSERT_EQ(::sched_setaffinity(0, sizeof own, &own), 0);
  Connection c(service.port());
  c.send(unknown_line("r") + "\n");
  EXPECT_EQ(c.read_line(), unsupported_answer("r"));
  // Two workers, the blocking pool's floor of 16 and the main thread, with room for a few.
  EXPECT_LE(thread_count(service.pid()), 24u);
}

TEST(HostStartup, RunningOutOfDescriptorsDoesNotStopTheService) {
  // Three descriptors per worker loop go to the service itself; about 70 remain for
  // connections, and the 150 opened here exceed them while fitting in the listen backlog.
  long limit = 3 * static_cast<long>(std::thread::hardware_concurrency()) + 80;
  Service service({}, "", limit);
  {
    // One complete exchange first: the sanitizer runtime of a checked build needs
    // descriptors the first time it meets each type, so it must not meet them exhausted.
    Connection warm(service.port());
    warm.send(unknown_line("warm") + "\n");
    warm.shutdown_write();
    EXPECT_EQ(warm.read_all(), unsupported_answer("warm") + "\n");
  }
  std::vector<std::unique_ptr<Connection>> flood;
  // The kernel completes connections from the listen backlog, so clients can connect even while
  // the service has no descriptor left to accept them.
  for (int i = 0; i < 150; ++i) flood.push_back(std::make_unique<Connection>(service.port()));
  // The first connection is at the head of the queue, so it is accepted before the descriptors run
  // out and must still be served while they are exhausted.
  flood.front()->send(unknown_line("first") + "\n");
  EXPECT_EQ(flood.front()->read_line(), unsupported_answer("first"));
  // Closing all clients lets the service release their descriptors. The new connection then shows
  // that accepting resumes after the shortage.
  flood.clear();
  Connection after(service.port());
  after.send(unknown_line("after") + "\n");
  EXPECT_EQ(after.read_line(), unsupported_answer("after"));
  EXPECT_TRUE(service.running());
}

}  // namespace
