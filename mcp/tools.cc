#include "mcp/tools.h"

#include <filesystem>
#include <optional>
#include <utility>

#include "json/json_writer.h"
#include "mcp/arguments.h"
#include "mcp/json_rpc.h"
#include "mcp/repo_pages.h"

namespace mcp {

namespace {

using Properties = std::initializer_list<std::pair<const std::string, json::Value>>;

constexpr std::string_view SCHEMA_DIALECT = "https://json-schema.org/draft/2020-12/schema";

// ---- Schemas --------------------------------------------------------------------------

json::Value typed(std::string_view type, std::string_view description = {}) {
  json::Value schema = json::Value::object({{"type", type}});
  if (!description.empty()) schema["description"] = description;
  return schema;
}

json::Value integer_from(int64_t minimum, std::string_view description = {}) {
  json::Value schema = typed("integer", description);
  schema["minimum"] = minimum;
  return schema;
}

json::Value nullable(std::string_view type) {
  return json::Value::object({{"type", json::Value::array({type, "null"})}});
}

json::Value list_of(json::Value items) {
  return json::Value::object({{"type", "array"}, {"items", std::move(items)}});
}

json::Value record(Properties properties, std::vector<std::string> required) {
  json::Value schema = json::Value::object({{"type", "object"}});
  schema["properties"] = json::Value::object();
  for (const auto& [name, property] : properties) schema["properties"][name] = property;
  schema["required"] = std::move(required);
  return schema;
}

// A tool's input: a closed object, so a misspelt argument is refused rather than ignored.
json::Value input(Properties properties, std::vector<std::string> required = {}) {
  json::Value schema = record(properties, std::move(required));
  schema["additionalProperties"] = false;
  schema["$schema"] = SCHEMA_DIALECT;
  return schema;
}

// A tool's output: the action's data, or on a result with "isError" the error's code,
// message and retryable (clients may check both against the schema).
json::Value output(json::Value data) {
  json::Value error = record(
      {{"code", typed("string")}, {"message", typed("string")}, {"retryable", typed("boolean")}},
      {"code", "message", "retryable"});
  return json::Value::object({{"$schema", SCHEMA_DIALECT},
                              {"type", "object"},
                              {"anyOf", json::Value::array({std::move(data), std::move(error)})}});
}

const json::Value& path_argument() {
  static const json::Value schema =
      typed("string",
            "Project root to use for this call instead of the server's root (absolute, or relative "
            "to the server's working directory).");
  return schema;
}

json::Value skeleton_entry() {
  return record(
      {{"name", typed("string")}, {"signature", typed("string")}, {"line", typed("integer")}},
      {"line", "name", "signature"});
}

json::Value symbol_hit(bool fuzzy) {
  json::Value schema = record({{"symbol", typed("string")},
                               {"file", typed("string")},
                               {"line", typed("integer")},
                               {"signature", typed("string")},
                               {"kind", typed("string")}},
                              {"file", "kind", "line", "signature", "symbol"});
  if (fuzzy) {
    schema["properties"]["match_type"] = typed("string");
    schema["properties"]["score"] = typed("integer");
    schema["required"].push_back("match_type");
    schema["required"].push_back("score");
  }
  return schema;
}

// ---- Calls ----------------------------------------------------------------------------

ToolResult success(const json::Value& data) {
  std::string text = json::write_compact(data);
  return ToolResult{false, text, text};
}

ToolResult from_answer(const ActionAnswer& answer) {
  return answer.ok ? success(answer.data) : error_result(answer.error);
}

// The argument `name`, or nullptr when the call leaves it out. Only string arguments are
// read this way, and call_tool has refused any other kind before the tool runs.
const std::string* string_argument(const json::Value& arguments, const char* name) {
  auto found = arguments.find(name);
  return found != arguments.end() && found->is_string() ? found->get_ptr<const std::string*>()
                                                        : nullptr;
}

using Renames = std::initializer_list<std::pair<const char*, const char*>>;

// The payload made of the arguments the call gives, each `{argument, member}` renamed.
json::Value payload_of(const json::Value& arguments, Renames names) {
  json::Value payload = json::Value::object();
  for (const auto& [argument, member] : names) {
    auto found = arguments.find(argument);
    if (found != arguments.end()) payload[member] = *found;
  }
  return payload;
}

// An action that needs the warmup. Without a `path` of the call's own, the session's bound
// root serves.
ToolAnswer warmed_up_call(Session& session, const char* action, json::Value payload) {
  session.warm_up_once();
  return from_answer(session.run(action, std::move(payload)));
}

ToolAnswer run_repo_map(Session& session, const json::Value& arguments) {
  const std::string* path = string_argument(arguments, "path");
  const std::string root = path ? *path : session.root();
  const uint64_t max_bytes = arguments.value("max_bytes", DEFAULT_PAGE_BYTES);
  std::optional<PageCursor> cursor;
  if (const std::string* text = string_argument(arguments, "cursor")) {
    cursor = parse_cursor(*text);
    if (!cursor) return ToolRefusal{INVALID_PARAMS, "Invalid params: unknown cursor"};
  }
  const CachedMap* map = cursor ? session.cached_map(root, cursor->generation) : nullptr;
  if (!map) {
    // A first page, or a cursor of a map no longer kept: the map is made again, and the
    // unchanged tree lists its files in the same order.
    ActionAnswer answer = session.run("repo.map", json::Value::object({{"path", root}}));
    if (!answer.ok) return error_result(answer.error);
    map = &session.keep_map(root, file_texts(answer.data["files"]));
  }
  const std::size_t start = cursor ? cursor->index : 0;
  if (start > map->files.size()) {
    return ToolRefusal{INVALID_PARAMS, "Invalid params: the cursor is past the end of the map"};
  }
  RepoPage page = take_page(map->files, start, max_bytes, map->generation);
  if (page.end == map->files.size()) session.drop_map();
  return ToolResult{false, page.json, page.json};
}

ToolAnswer run_symbol_lookup(Session& session, const json::Value& arguments) {
  return warmed_up_call(session, "symbol.lookup",
                        payload_of(arguments, {{"symbol", "symbol"}, {"path", "path"}}));
}

ToolAnswer run_symbol_search(Session& session, const json::Value& arguments) {
  return warmed_up_call(
      session, "symbol.lookup.fuzzy",
      payload_of(arguments, {{"query", "symbol"}, {"limit", "limit"}, {"path", "path"}}));
}

ToolAnswer run_find_callers(Session& session, const json::Value& arguments) {
  json::Value payload = payload_of(
      arguments, {{"symbol", "symbol"}, {"depth", "depth"}, {"mode", "mode"}, {"path", "path"}});
  if (!payload.contains("mode")) payload["mode"] = DEFAULT_CALLERS_MODE;
  return warmed_up_call(session, "graph.calls", std::move(payload));
}

// A relative target names a file under the session's root, where the map's paths start.
std::string target_under_root(const std::string& root, const std::string& target) {
  std::filesystem::path path(target);
  if (path.is_absolute() || root == ".") return target;
  return (std::filesystem::path(root) / path).string();
}

ToolAnswer run_apply_patch(Session& session, const json::Value& arguments) {
  json::Value block = payload_of(arguments, {{"search", "search"}, {"replace", "replace"}});
  json::Value payload = json::Value::object();
  payload["target"] = target_under_root(session.root(), arguments.value("target", ""));
  payload["search_replace_blocks"] = json::Value::array({std::move(block)});
  return from_answer(session.run("patch.apply", std::move(payload)));
}

ToolAnswer run_warmup(Session& session, const json::Value&) {
  return from_answer(session.warm_up());
}

ToolAnswer run_health(Session& session, const json::Value&) {
  return from_answer(session.run("system.health", json::Value::object()));
}

// What an agent should do about an error, by code (and, where one code has several, by the
// action its details name as the one to run first).
std::string_view next_step(std::string_view code, std::string_view next_action) {
  if (code == "COMMON_PRECONDITION_REQUIRED") {
    if (next_action == "system.warmup") {
      return "Call the warmup tool, then repeat this call.";
    }
    return "Pass `path` with the project root, then repeat this call.";
  }
  if (code == "VORN_SYMBOL_NOT_FOUND") {
    return "No class or method has exactly this name. Try symbol_search with a part of the "
           "name, or pass `path` to look in another project root.";
  }
  if (code == "COMMON_BAD_REQUEST") return "Correct the arguments and call again.";
  if (code == "COMMON_INTERNAL") {
    return "Check that the project root (or `path`) is a readable directory, then try again.";
  }
  if (code == "VORN_LSP_TIMEOUT") {
    return "The TypeScript language server did not answer in time; try again.";
  }
  if (code == "VORN_LSP_UNAVAILABLE") {
    return "typescript-language-server could not be started: install the project's set-up "
           "(`make run` installs it) and make sure it is on PATH.";
  }
  if (code == "PATCHLET_SEARCH_MISS") {
    return "The search text does not occur in the file: read the file and pass the exact text "
           "to replace, white space included.";
  }
  if (code == "PATCHLET_APPLY_FAILED") {
    return "Check that `target` names an existing, writable file (relative paths start at the "
           "project root).";
  }
  if (code == "PATCHLET_CONFLICT") return "Read the file again and retry with its current text.";
  return "Try again.";
}

std::vector<Tool> make_tools() {
  std::vector<Tool> list;
  list.push_back(Tool{
      "repo_map", "Repository map",
      "Skeleton of the Java sources under the project root: for every file that declares "
      "something, its path (relative to the root) with the classes and methods it declares "
      "(name, trimmed source line, 1-based line number). Large trees are answered in pages: "
      "each answer holds as many files as fit in `max_bytes` of JSON, `remaining_files`, and "
      "`next_cursor`; pass that cursor back (with the same `path`) to get the next page, until "
      "`next_cursor` is null. Use it to get an overview before reading files.",
      input({{"path", path_argument()},
             {"max_bytes", integer_from(1,
                                        "Largest size in bytes of one page's `files` JSON (default "
                                        "200000). A page always holds at least one file.")},
             {"cursor", typed("string", "The `next_cursor` of the previous page.")}}),
      output(record({{"files", list_of(record({{"path", typed("string")},
                                               {"classes", list_of(skeleton_entry())},
                                               {"methods", list_of(skeleton_entry())}},
                                              {"classes", "methods", "path"}))},
                     {"next_cursor", nullable("string")},
                     {"remaining_files", integer_from(0)}},
                    {"files", "next_cursor", "remaining_files"})),
      run_repo_map});
  list.push_back(
      Tool{"symbol_lookup", "Find a declaration",
           "Where a Java class, interface, enum or method is declared: the first declaration whose "
           "name is exactly `symbol` (case-sensitive), with its file, line, source line and kind "
           "(\"class\" or \"method\"). When you only know part of the name, use symbol_search.",
           input({{"symbol", typed("string", "The exact name, e.g. \"HashMap\" or \"putAll\".")},
                  {"path", path_argument()}},
                 {"symbol"}),
           output(symbol_hit(false)), run_symbol_lookup});
  list.push_back(
      Tool{"symbol_search", "Search declarations by name",
           "Java declarations whose names begin with or contain `query` (ignoring case), best "
           "matches first: prefix matches before containment, shorter names first. Each item has "
           "the name, file, line, source line, kind and match type.",
           input({{"query", typed("string", "A name or part of one.")},
                  {"limit",
                   [] {
                     json::Value schema = integer_from(1, "How many items at most (default 10).");
                     schema["maximum"] = 50;
                     return schema;
                   }()},
                  {"path", path_argument()}},
                 {"query"}),
           output(record({{"items", list_of(symbol_hit(true))},
                          {"limit", typed("integer")},
                          {"symbol", typed("string")}},
                         {"items", "limit", "symbol"})),
           run_symbol_search});
  list.push_back(Tool{
      "find_callers", "Find callers",
      "Who calls a function or method in a TypeScript or JavaScript project, through the "
      "TypeScript language server: one edge per call site with the caller, the callee, the "
      "file and the line. In a Java project, in the \"call_hierarchy\" mode, javac resolves "
      "the calls and `unresolved` counts those it could not resolve (a missing dependency); "
      "other projects, and Java in the textual mode, answer no calls and name the language. "
      "The first call on a project starts the language server and may take a "
      "while.",
      input({{"symbol", typed("string", "The function or method name.")},
             {"depth", integer_from(0, "Levels of callers to follow (default 1).")},
             {"mode",
              [] {
                json::Value schema =
                    typed("string",
                          "\"call_hierarchy\" (default): the language server's call hierarchy, "
                          "the true caller of each call site; \"textual\": the caller found "
                          "in the text above each reference (import lines included).");
                schema["enum"] = json::Value::array({"textual", "call_hierarchy"});
                return schema;
              }()},
             {"path", path_argument()}},
            {"symbol"}),
      output([] {
        json::Value schema =
            record({{"symbol", typed("string")},
                    {"depth", typed("integer")},
                    {"provider", typed("string")},
                    {"truncated", typed("boolean")},
                    {"language", typed("string")},
                    {"unresolved", typed("integer")},
                    {"calls", list_of(record({{"caller", typed("string")},
                                              {"callee", typed("string")},
                                              {"file", typed("string")},
                                              {"line", typed("integer")}},
                                             {"callee", "caller", "file", "line"}))}},
                   {"calls", "depth", "provider", "symbol", "truncated"});
        return schema;
      }()),
      run_find_callers});
  list.push_back(Tool{
      "apply_patch", "Replace text in a file",
      "Replaces every occurrence of `search` in the file `target` with `replace`, after saving "
      "the old content beside it as \"<target>.patchlet.bak\". A relative `target` starts at "
      "the project root. Answers the number of replacements; nothing is written when `search` "
      "does not occur.",
      input({{"target", typed("string", "The file to change.")},
             {"search", typed("string", "The exact text to replace (not empty).")},
             {"replace", typed("string", "The new text.")}},
            {"replace", "search", "target"}),
      output(record({{"target_file", typed("string")},
                     {"backup_file", typed("string")},
                     {"replacements", integer_from(0)}},
                    {"backup_file", "replacements", "target_file"})),
      run_apply_patch});
  list.push_back(Tool{
      "warmup", "Warm up",
      "Snapshots the Java files under the project root and lists those changed since the "
      "previous warmup. The lookup tools warm up by themselves on first use; call this to learn "
      "which files changed.",
      input({}),
      output(record({{"status", typed("string")},
                     {"adapter", typed("string")},
                     {"message", typed("string")},
                     {"project_root", typed("string")},
                     {"changed_files", list_of(typed("string"))},
                     {"reindexed_files", integer_from(0)},
                     {"duration_ms", integer_from(0)}},
                    {"adapter", "changed_files", "duration_ms", "message", "project_root",
                     "reindexed_files", "status"})),
      run_warmup});
  list.push_back(
      Tool{"health", "Service health",
           "The service's state and the actions it offers: whether it has warmed up, the active "
           "project root, and one entry per action with its requirements.",
           input({}),
           output(record(
               {{"status", typed("string")},
                {"service", typed("string")},
                {"protocol_version", typed("string")},
                {"warmed_up", typed("boolean")},
                {"active_project", nullable("string")},
                {"methods", list_of(record({{"action", typed("string")},
                                            {"available", typed("boolean")},
                                            {"category", typed("string")},
                                            {"description", typed("string")},
                                            {"requires_project_activation", typed("boolean")},
                                            {"requires_warmup", typed("boolean")}},
                                           {"action", "available", "category", "description",
                                            "requires_project_activation", "requires_warmup"}))},
                {"summary", record({{"requires_project_activation_methods", integer_from(0)},
                                    {"requires_warmup_methods", integer_from(0)},
                                    {"total_methods", integer_from(0)}},
                                   {"requires_project_activation_methods",
                                    "requires_warmup_methods", "total_methods"})}},
               {"active_project", "methods", "protocol_version", "service", "status", "summary",
                "warmed_up"})),
           run_health});
  return list;
}

}  // namespace

const std::vector<Tool>& tools() {
  static const std::vector<Tool> list = make_tools();
  return list;
}

const std::string& tools_list_json() {
  static const std::string text = [] {
    json::Value list = json::Value::array();
    for (const Tool& tool : tools()) {
      list.push_back(json::Value::object({{"name", tool.name},
                                          {"title", tool.title},
                                          {"description", tool.description},
                                          {"inputSchema", tool.input_schema},
                                          {"outputSchema", tool.output_schema}}));
    }
    return json::write_compact(list);
  }();
  return text;
}

ToolAnswer call_tool(Session& session, std::string_view name, const json::Value& arguments) {
  for (const Tool& tool : tools()) {
    if (tool.name != name) continue;
    if (auto problem = check_arguments(tool.input_schema, arguments)) {
      return ToolRefusal{INVALID_PARAMS, "Invalid params: " + *problem};
    }
    return tool.run(session, arguments);
  }
  return ToolRefusal{INVALID_PARAMS, "Invalid params: unknown tool `" + std::string(name) + "`"};
}

std::string tool_result_json(const ToolResult& result) {
  std::string out = "{\"content\":[{\"type\":\"text\",\"text\":";
  json::append_string(out, result.text);
  out += "}],\"isError\":";
  out += result.is_error ? "true" : "false";
  out += ",\"structuredContent\":";
  out += result.structured;
  out += '}';
  return out;
}

ToolResult error_result(const json::Value& error) {
  auto text_member = [&](const char* key) {
    auto found = error.find(key);
    return found != error.end() && found->is_string() ? found->get<std::string>() : "";
  };
  const std::string code = text_member("code");
  const std::string message = text_member("message");
  auto retryable = error.find("retryable");
  json::Value structured =
      json::Value::object({{"code", code},
                           {"message", message},
                           {"retryable", retryable != error.end() && *retryable == true}});
  std::string next_action;
  if (auto details = error.find("details"); details != error.end() && details->is_object()) {
    auto found = details->find("next_action");
    if (found != details->end() && found->is_string()) next_action = found->get<std::string>();
  }
  std::string text = code + ": " + message + ". " + std::string(next_step(code, next_action));
  return ToolResult{true, json::write_compact(structured), std::move(text)};
}

}  // namespace mcp
