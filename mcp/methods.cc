/*
 * Turns one parsed JSON-RPC message into the line to send back, or into nothing. A request first
 * has its revision settled from "_meta", then goes by method name to a function that returns a
 * whole result or error line. The session carries what later messages depend on: "initialize"
 * stores the agreed version and whether the client has roots, and the "notifications/initialized"
 * step reads the latter to choose between asking for roots and falling back. The client's answer
 * to that question then sets the root or falls back too.
 */
#include "mcp/methods.h"

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <variant>

#include "json/json_writer.h"
#include "mcp/tools.h"

namespace mcp {

namespace {

// Newest first: "initialize" answers with the first when the client's is not listed.
constexpr std::string_view INITIALIZE_VERSIONS[] = {"2025-11-25", "2025-06-18", "2025-03-26",
                                                    "2024-11-05"};

// The id of this front's one request to the client: "roots/list".
constexpr std::string_view ROOTS_REQUEST_ID = "\"vorn_mcp/roots\"";
// The revision negotiated through "server/discover", each request naming it in its "_meta".
constexpr std::string_view DISCOVER_VERSION = "2026-07-28";

// Keys inside "_meta": the first is read from a request's params, the second is written into
// results of the discovered revision.
constexpr const char* PROTOCOL_VERSION_META = "io.modelcontextprotocol/protocolVersion";
constexpr const char* SERVER_INFO_META = "io.modelcontextprotocol/serverInfo";

// How long a client may keep the tool list: it never changes while the process runs.
constexpr int TOOLS_TTL_MS = 3'600'000;

// Both "initialize" and "server/discover" send this text.
constexpr std::string_view INSTRUCTIONS =
    "Code intelligence for Java, TypeScript, JavaScript and Python source trees (and callers "
    "in C and C++ too). Start with repo_map for an overview (page with next_cursor), find "
    "declarations with symbol_lookup (exact name) or symbol_search (part of a name), callers "
    "with find_callers, and edit with apply_patch. Paths in answers are relative to the "
    "project root.";

// Sent as "serverInfo" by "initialize" and inside "_meta" under the discovered revision, so both
// name the server alike.
json::Value server_info() {
  return json::Value::object({{"name", SERVER_NAME}, {"version", SERVER_VERSION}});
}

// "listChanged" is false because the tool list stays the same for the life of the process, the
// same fact that TOOLS_TTL_MS rests on.
json::Value capabilities() {
  return json::Value::object({{"tools", json::Value::object({{"listChanged", false}})}});
}

// Goes into the "server/discover" result and into the unsupported-version error, so a refused
// client can pick a revision from the error itself.
json::Value all_versions() {
  json::Value list = json::Value::array({DISCOVER_VERSION});
  for (std::string_view version : INITIALIZE_VERSIONS) list.push_back(version);
  return list;
}

// Matches the exact text only: versions are not ordered or compared, so one that falls between two
// listed ones is unknown.
bool is_initialize_version(std::string_view version) {
  for (std::string_view known : INITIALIZE_VERSIONS) {
    if (known == version) return true;
  }
  return false;
}

// The revision a request asks for in its "_meta": the discovered one (true), an earlier one
// or none (false), or an unknown one (the error line).
std::variant<bool, std::string> requested_revision(const Incoming& request,
                                                   const json::Value& params) {
  // Missing or oddly shaped params and "_meta" count as no revision rather than an error; the
  // methods check the params they need themselves.
  if (!params.is_object()) return false;
  auto meta = params.find("_meta");
  if (meta == params.end() || !meta->is_object()) return false;
  auto version = meta->find(PROTOCOL_VERSION_META);
  if (version == meta->end() || !version->is_string()) return false;
  const std::string& text = version->get_ref<const std::string&>();
  if (text == DISCOVER_VERSION) return true;
  if (is_initialize_version(text)) return false;
  return error_line(request.id, UNSUPPORTED_PROTOCOL_VERSION, "Unsupported protocol version",
                    json::Value::object({{"supported", all_versions()}, {"requested", text}}));
}

// A result object under the discovered revision: "resultType", the server's identity in
// "_meta", and the cache hints of list results.
std::string with_revision_members(std::string_view result, bool cacheable) {
  // Works on text, without parsing `result` again: it must be a compact JSON object that starts
  // with its brace and has none of the members added here. For example {"tools":[]} becomes
  // {"_meta":...,"resultType":"complete","tools":[]}.
  std::string out = "{\"_meta\":";
  json::append_compact(out, json::Value::object({{SERVER_INFO_META, server_info()}}));
  out += ",\"resultType\":\"complete\"";
  if (cacheable) {
    out += ",\"ttlMs\":";
    out += std::to_string(TOOLS_TTL_MS);
    out += ",\"cacheScope\":\"public\"";
  }
  // More than two characters means the object has members: its opening brace is dropped and its
  // own closing brace ends the whole. For "{}" a comma would be left dangling, so only the brace
  // is added.
  if (result.size() > 2) {
    out += ',';
    out += result.substr(1);
  } else {
    out += '}';
  }
  return out;
}

std::string initialize_result(Session& session, const Incoming& request,
                              const json::Value& params) {
  // The default iterator only fills the other branch. The next condition tests is_object() first,
  // so it is never compared or dereferenced.
  auto version =
      params.is_object() ? params.find("protocolVersion") : json::Value::const_iterator();
  if (!params.is_object() || version == params.end() || !version->is_string()) {
    return error_line(request.id, INVALID_PARAMS,
                      "Invalid params: \"protocolVersion\" must be a string");
  }
  const std::string& asked = version->get_ref<const std::string&>();
  // A listed version is echoed; any other string is answered with "2025-11-25", and it is then up
  // to the client whether to go on.
  const std::string_view agreed =
      is_initialize_version(asked) ? std::string_view(asked) : INITIALIZE_VERSIONS[0];
  session.set_protocol_version(std::string(agreed));
  auto client = params.find("capabilities");
  // The presence of "roots" is enough, whatever its value. notification_reply reads this flag
  // later, so "initialize" has to come before "notifications/initialized".
  session.set_client_roots(client != params.end() && client->is_object() &&
                           client->contains("roots"));
  json::Value result = json::Value::object(
      {{"protocolVersion", agreed},
       {"capabilities", capabilities()},
       {"serverInfo", server_info()},
       {"instructions", INSTRUCTIONS}});
  return result_line(request.id, json::write_compact(result));
}

// Needs no session, and adds the revision members whether or not the request named a revision. The
// server's identity travels in "_meta" here, not in a "serverInfo" member.
std::string discover_result(const Incoming& request) {
  json::Value result = json::Value::object({{"supportedVersions", all_versions()},
                                            {"capabilities", capabilities()},
                                            {"instructions", INSTRUCTIONS}});
  return result_line(request.id, with_revision_members(json::write_compact(result), true));
}

std::string tools_list_result(Session& session, const Incoming& request,
                              const json::Value& params, bool revision) {
  // The whole list goes out in one answer and no cursor is ever handed out, so any "cursor", even
  // null, is refused.
  if (params.is_object() && params.contains("cursor")) {
    return error_line(request.id, INVALID_PARAMS, "Invalid params: unknown cursor");
  }
  std::string result =
      "{\"tools\":" + tools_list_json(revision || session.structured_results()) + "}";
  if (revision) result = with_revision_members(result, true);
  return result_line(request.id, result);
}

// Failures come in two kinds: a ToolRefusal becomes a JSON-RPC error, while a ToolResult becomes a
// normal result line.
std::string tools_call_result(Session& session, const Incoming& request,
                              const json::Value& params, bool revision) {
  auto name = params.is_object() ? params.find("name") : json::Value::const_iterator();
  if (!params.is_object() || name == params.end() || !name->is_string()) {
    return error_line(request.id, INVALID_PARAMS, "Invalid params: \"name\" must be a string");
  }
  // Absent and null arguments both become an empty object, so call_tool receives an object in
  // every case.
  json::Value arguments = json::Value::object();
  auto given = params.find("arguments");
  if (given != params.end() && !given->is_null()) {
    if (!given->is_object()) {
      return error_line(request.id, INVALID_PARAMS,
                        "Invalid params: \"arguments\" must be an object");
    }
    arguments = *given;
  }
  ToolAnswer answer = call_tool(session, name->get_ref<const std::string&>(), arguments);
  if (auto* refusal = std::get_if<ToolRefusal>(&answer)) {
    return error_line(request.id, refusal->code, refusal->message);
  }
  std::string result =
      tool_result_json(std::get<ToolResult>(answer), revision || session.structured_results());
  // Not cacheable, unlike the tool list: the result belongs to this one call.
  if (revision) result = with_revision_members(result, false);
  return result_line(request.id, result);
}

std::string answer_request(Session& session, const Incoming& request) {
  const json::Value params = params_value(request);
  auto revision = requested_revision(request, params);
  // An unknown revision is refused before the method is looked at, so it wins over "Method not
  // found".
  if (auto* refusal = std::get_if<std::string>(&revision)) return std::move(*refusal);
  const bool discovered = std::get<bool>(revision);
  const std::string& method = request.method;
  if (method == "initialize") return initialize_result(session, request, params);
  if (method == "server/discover") return discover_result(request);
  if (method == "ping") {
    return result_line(request.id, discovered ? with_revision_members("{}", false) : "{}");
  }
  if (method == "tools/list") return tools_list_result(session, request, params, discovered);
  if (method == "tools/call") return tools_call_result(session, request, params, discovered);
  return error_line(request.id, METHOD_NOT_FOUND, "Method not found: " + method);
}

// The path of a "file:" URI ("file:///a%20b" or "file://localhost/a"), or none.
std::optional<std::string> file_uri_path(std::string_view uri) {
  constexpr std::string_view scheme = "file://";
  if (!uri.starts_with(scheme)) return std::nullopt;
  uri.remove_prefix(scheme.size());
  if (uri.starts_with("localhost/")) uri.remove_prefix(9);
  if (!uri.starts_with('/')) return std::nullopt;
  std::string path;
  for (std::size_t i = 0; i < uri.size(); ++i) {
    // Both hex digits must be present: "/a%20b" gives "/a b", while "%zz" or a final "%4" is
    // copied as it stands. The extra step of two skips the digits, and the loop's own step the
    // percent sign.
    if (uri[i] == '%' && i + 2 < uri.size() && std::isxdigit(uri[i + 1]) &&
        std::isxdigit(uri[i + 2])) {
      path += static_cast<char>(std::stoi(std::string(uri.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      path += uri[i];
    }
  }
  return path;
}

}  // namespace

// A client without roots gets the fallback root at once, with nothing sent. Otherwise the request
// goes out only if ask_for_roots() agrees, and take_response finishes the job.
std::optional<std::string> notification_reply(Session& session, const Incoming& message) {
  if (message.method != "notifications/initialized") return std::nullopt;
  if (!session.client_roots()) {
    session.use_fallback_root();
    return std::nullopt;
  }
  if (!session.ask_for_roots()) return std::nullopt;
  return "{\"jsonrpc\":\"2.0\",\"id\":" + std::string(ROOTS_REQUEST_ID) +
         ",\"method\":\"roots/list\"}";
}

void take_response(Session& session, const Incoming& message) {
  // The id is compared as raw JSON text, which is why ROOTS_REQUEST_ID includes its quotes.
  if (message.id != ROOTS_REQUEST_ID) return;
  const json::Value result = params_value(message);
  auto roots = result.is_object() ? result.find("roots") : json::Value::const_iterator();
  // Only the first root is considered; when it is unusable the later ones are not tried.
  if (result.is_object() && roots != result.end() && roots->is_array() && !roots->empty() &&
      roots->front().is_object()) {
    if (auto path = file_uri_path(roots->front().value("uri", ""))) {
      std::error_code ec;
      if (std::filesystem::is_directory(*path, ec)) {
        session.set_root(std::filesystem::path(*path).lexically_normal().string());
        return;
      }
      std::fprintf(stderr, "vorn_mcp: the client's first root is not a directory: %s\n",
                   path->c_str());
    }
  }
  // Reached by every answer to the roots request that gave no usable directory, so the session is
  // not left waiting for a root.
  session.use_fallback_root();
}

// Notifications and responses yield no line here; notification_reply and take_response act on
// them.
std::optional<std::string> answer_message(Session& session, const Incoming& message) {
  switch (message.kind) {
    case Incoming::Kind::invalid:
      return message.answer;
    case Incoming::Kind::request:
      return answer_request(session, message);
    case Incoming::Kind::notification:
    case Incoming::Kind::response:
      break;
  }
  return std::nullopt;
}

}  // namespace mcp
