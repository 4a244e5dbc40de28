/*
 * Defines the tools a client can list and call, and turns each call into an action of the session
 * and the action's answer into a tool result. call_tool finds the tool in a table built once,
 * checks the arguments against its input schema and only then runs its function, so the run
 * functions rely on the argument types. The functions that take a `path` first resolve a scope,
 * send its base to the service, and put a prefix on the file paths that come back. Failures found
 * here and errors of the service end in one shape: a code, a message, a retryable flag, and a text
 * that closes with the next step.
 */
#include "mcp/tools.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <utility>

#include "json/json_writer.h"
#include "mcp/arguments.h"
#include "mcp/json_rpc.h"
#include "mcp/patch_diff.h"
#include "mcp/paths.h"
#include "mcp/repo_pages.h"

namespace mcp {

namespace {

using Properties = std::initializer_list<std::pair<const std::string, json::Value>>;

constexpr std::string_view SCHEMA_DIALECT = "https://json-schema.org/draft/2020-12/schema";

// ---- Schemas --------------------------------------------------------------------------

json::Value typed(std::string_view type, std::string_view description = {}) {
  // An empty description adds no member at all, so typed("null") is just {"type":"null"}.
  json::Value schema = json::Value::object({{"type", type}});
  if (!description.empty()) schema["description"] = description;
  return schema;
}

// The minimum is inclusive: integer_from(0), as used for `remaining`, admits 0 itself.
json::Value integer_from(int64_t minimum, std::string_view description = {}) {
  json::Value schema = typed("integer", description);
  schema["minimum"] = minimum;
  return schema;
}

// nullable("string") gives {"anyOf":[{"type":"string"},{"type":"null"}]}: the member may be null,
// but a schema that requires it still refuses an answer that leaves it out.
json::Value nullable(std::string_view type) {
  return json::Value::object({{"anyOf", json::Value::array({typed(type), typed("null")})}});
}

// Both ends are inclusive, so the 1 to 50 of limit_argument admits 1 and 50 and excludes 0 and 51.
json::Value integer_between(int64_t minimum, int64_t maximum, std::string_view description) {
  json::Value schema = integer_from(minimum, description);
  schema["maximum"] = maximum;
  return schema;
}

json::Value one_of_texts(std::initializer_list<std::string_view> texts,
                         std::string_view description) {
  json::Value schema = typed("string", description);
  schema["enum"] = json::Value::array();
  for (std::string_view text : texts) schema["enum"].push_back(text);
  return schema;
}

json::Value list_of(json::Value items) {
  return json::Value::object({{"type", "array"}, {"items", std::move(items)}});
}

// Leaves the object open: additionalProperties is not set, so an answer with members beyond those
// named still fits. input() closes the object for arguments. The names in `required` should also
// be in `properties`, which nothing here checks.
json::Value record(Properties properties, std::vector<std::string> required) {
  json::Value schema = json::Value::object({{"type", "object"}});
  // Set before the loop so that a tool without arguments, such as warmup, gets an empty object
  // here and not a missing member.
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
  // The choice is anyOf and not oneOf because both records are open: a value that happened to
  // satisfy both would fail oneOf. The object type is repeated at the top because the Model
  // Context Protocol expects an output schema whose root is an object.
  return json::Value::object({{"$schema", SCHEMA_DIALECT},
                              {"type", "object"},
                              {"anyOf", json::Value::array({std::move(data), std::move(error)})}});
}

// Built on the first call and then shared; each tool that lists it in its properties gets a copy.
const json::Value& path_argument() {
  static const json::Value schema =
      typed("string",
            "Narrow the call to this directory (relative to the project root, or absolute). "
            "Paths in the answer stay relative to the project root.");
  return schema;
}

// ---- Calls ----------------------------------------------------------------------------

// The front asks for the service's syntax map ("mode":"syntax") in repo.map, symbol.lookup
// and symbol.lookup.fuzzy: declarations parsed from the files of MAPPED_EXTENSIONS, each with
// its kind, container and end line.
void add_map_mode(json::Value& payload) { payload["mode"] = "syntax"; }
// The files the syntax map reads, as its README section lists them, and the languages named
// when a tree has none of them.
constexpr std::string_view MAPPED_EXTENSIONS[] = {".java", ".ts", ".tsx", ".mts", ".cts",
                                                  ".js",   ".jsx", ".mjs", ".cjs", ".py"};
constexpr std::string_view MAPPED_LANGUAGES = "Java, TypeScript, JavaScript or Python";

// How much of a patch's diff an answer shows.
constexpr std::size_t MAX_DIFF_BYTES = 4000;

// The same JSON serves as structured content and as text, so a client that reads only the text
// still gets all the data.
ToolResult success(const json::Value& data) {
  std::string text = json::write_compact(data);
  return ToolResult{false, text, text};
}

ToolResult from_answer(const ActionAnswer& answer) {
  return answer.ok ? success(answer.data) : error_result(answer.error);
}

// A failure found by this front: structured content {"code","message","retryable":false}
// and a text that ends in what to do next.
ToolResult front_error(std::string_view code, const std::string& message, std::string_view next) {
  json::Value structured =
      json::Value::object({{"code", code}, {"message", message}, {"retryable", false}});
  // The pieces are joined as "CODE: message. next", so `message` must not end in a full stop of
  // its own, and `next` must be a whole sentence.
  std::string text = std::string(code) + ": " + message + ". " + std::string(next);
  return ToolResult{true, json::write_compact(structured), std::move(text)};
}

// The argument `name`, or nullptr when the call leaves it out. Only string arguments are
// read this way, and call_tool has refused any other kind before the tool runs.
const std::string* string_argument(const json::Value& arguments, const char* name) {
  // The pointer refers to the string inside `arguments` and is valid only as long as that value
  // lives unchanged. The null result lets callers tell an argument left out from an empty one.
  auto found = arguments.find(name);
  return found != arguments.end() && found->is_string() ? found->get_ptr<const std::string*>()
                                                        : nullptr;
}

// What one call works on: the directory (or file) its `path` names under the root, and
// the prefix that makes the paths the service answers relative to the root.
struct Scope {
  // The project root, never empty in a scope that scope_of returns.
  std::string root;
  // The existing directory or file the call works on; it is what the service gets as `path`, or,
  // for a single file in repo_map, the file whose parent directory is sent.
  std::string base;
  // Goes directly before a path in an answer. When empty, prefix_paths changes nothing and
  // not_found_in shows the place as ".".
  std::string prefix;
};

// The scope of a call, or the error result when there is no root or `path` names nothing
// (or, unless `file_allowed`, a file).
std::variant<Scope, ToolResult> scope_of(Session& session, const json::Value& arguments,
                                         bool file_allowed) {
  Scope scope;
  scope.root = session.root();
  // Without a root there is nothing to resolve `path` against, so this check has to come before
  // resolve_under.
  if (scope.root.empty()) {
    return front_error("COMMON_PRECONDITION_REQUIRED", session.root_refusal(),
                       "Restart vorn_mcp with --root naming the project's directory.");
  }
  const std::string* path = string_argument(arguments, "path");
  scope.base = path ? resolve_under(scope.root, *path) : scope.root;
  // With the error code, a missing or unreadable path does not throw: the status is then neither a
  // directory nor a regular file, and the call ends in PATH_NOT_FOUND. Symbolic links are
  // followed, so a link to a directory counts as one.
  std::error_code ec;
  const auto status = std::filesystem::status(scope.base, ec);
  const bool usable = std::filesystem::is_directory(status) ||
                      (file_allowed && std::filesystem::is_regular_file(status));
  if (!usable) {
    // The message repeats `path` as the caller wrote it, which is easier to correct than the
    // resolved form. Without a `path` it is the root itself that is not a directory, and that is
    // shown.
    return front_error("PATH_NOT_FOUND",
                       "no " + std::string(file_allowed ? "file or directory" : "directory") +
                           " at `" + (path ? *path : scope.base) + "`",
                       "Pass a `path` relative to the project root (see repo_map), or leave it "
                       "out to use the whole project.");
  }
  scope.prefix = answer_prefix(scope.root, scope.base);
  return scope;
}

// Puts `prefix` before the member `key` of each object in `list`.
void prefix_paths(json::Value& list, const char* key, const std::string& prefix) {
  // Callers reach the list with operator[], which turns a missing member into null; the array
  // check lets such an answer pass unchanged.
  if (prefix.empty() || !list.is_array()) return;
  for (json::Value& item : list) {
    if (item.is_object() && item.contains(key) && item[key].is_string()) {
      // Plain concatenation, so the prefix has to bring its own separator: "src/" and "a.ts" give
      // "src/a.ts".
      item[key] = prefix + item[key].get<std::string>();
    }
  }
}

// Whether a directory is one the syntax map leaves out.
bool left_out_directory(const std::filesystem::path& dir) {
  // Only the last component is looked at, so ".git" and "web/node_modules" are left out while
  // "node_modules_old" is kept.
  const std::string name = dir.filename().string();
  return name == "node_modules" || name.starts_with('.');
}

// Whether a file the maps cover lies below `dir` (stops at the first).
bool has_mapped_file(const std::string& dir) {
  namespace fs = std::filesystem;
  // Governs the walk itself: when the directory cannot be opened or advancing fails, the loop ends
  // and the answer is false unless a mapped file was met before.
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec),
       end;
       !ec && it != end; it.increment(ec)) {
    // Kept apart from `ec` so that one entry whose type cannot be read does not end the walk; it
    // is then treated as a file and judged by its extension.
    std::error_code unreadable;
    if (it->is_directory(unreadable)) {
      // Takes effect on the next increment, so it must be called before the loop advances. Only
      // entries below `dir` are tested: a scope that is itself a dotted directory is still walked.
      if (left_out_directory(it->path())) it.disable_recursion_pending();
      continue;
    }
    // Directories never get here, so a directory called "lib.js" does not count as a source file.
    // The extension is the last one, case included: "types.d.ts" gives ".ts" and matches,
    // "Main.JAVA" does not.
    const std::string extension = it->path().extension().string();
    for (std::string_view mapped : MAPPED_EXTENSIONS) {
      if (extension == mapped) return true;
    }
  }
  return false;
}

// The answer when a name was not found: a tree without mapped files says so, any other
// answers `not_found`.
ToolResult not_found_in(const Scope& scope, ToolResult not_found) {
  // The tree is walked only after a lookup has failed, so a lookup that finds something does not
  // pay for it, and the walk stops at the first mapped file.
  if (has_mapped_file(scope.base)) return not_found;
  return front_error("LANGUAGE_UNSUPPORTED",
                     "no " + std::string(MAPPED_LANGUAGES) + " source file under `" +
                         (scope.prefix.empty() ? std::string(".") : scope.prefix) +
                         "`: the declaration tools read those languages",
                     "Pass a `path` that holds .java, .ts, .js or .py files; for C or C++ "
                     "callers use find_callers.");
}

// Serves one page of a listing that the session keeps between calls. A first call builds the
// listing, hands it to keep_map and cuts a page from it; the cursor of that page carries the
// listing's generation and the index to go on from. A later call finds the listing again by key
// and generation, or builds it anew when it is gone, and cuts the next page at that index.
ToolAnswer run_repo_map(Session& session, const json::Value& arguments) {
  auto scoped = scope_of(session, arguments, true);
  if (auto* failure = std::get_if<ToolResult>(&scoped)) return *failure;
  const Scope& scope = std::get<Scope>(scoped);
  // A single file is listed from its directory's map.
  std::error_code ec;
  const bool single_file = std::filesystem::is_regular_file(scope.base, ec);
  // The service is asked for a directory even when the caller named a file: for "src/a.ts" the map
  // of "src" is made and then reduced to that file below.
  const std::string map_dir =
      single_file ? std::filesystem::path(scope.base).parent_path().string() : scope.base;
  // Computed from the mapped directory and not taken from scope.prefix, because the paths in the
  // answer are relative to the directory that was mapped; for a single file the two differ.
  const std::string prefix = answer_prefix(scope.root, map_dir);

  // The input schema has already held a given value to 1 through MAX_PAGE_BYTES, so it needs no
  // clamping here.
  const uint64_t max_bytes = arguments.value("max_bytes", DEFAULT_PAGE_BYTES);
  const bool structured = session.structured_results();
  const std::string* asked_detail = string_argument(arguments, "detail");
  std::optional<PageCursor> cursor;
  // A cursor that does not parse is refused before any action runs. One that parses but belongs to
  // a listing no longer kept is accepted, and leads to a rebuild.
  if (const std::string* text = string_argument(arguments, "cursor")) {
    cursor = parse_cursor(*text);
    if (!cursor) {
      return front_error("COMMON_BAD_REQUEST", "unknown cursor",
                         "Pass the `next_cursor` of the previous page as it was, or leave it "
                         "out for the first page.");
    }
  }
  // Holds everything that shapes the listing, so a cursor passed with other arguments does not
  // pick up a listing made for different ones. Base "/p/src", detail "files" and 40000 bytes give
  // "/p/src\nfiles\n40000", with "\ntext" added when results are not structured. A detail left out
  // stays empty and is not written as "declarations", since only then may the listing turn into a
  // summary; that choice depends on max_bytes, which is why the size is in the key too.
  const std::string key = scope.base + '\n' + (asked_detail ? *asked_detail : "") + '\n' +
                          std::to_string(max_bytes) + (structured ? "" : "\ntext");
  // Without a cursor no kept listing is looked for, so a first page always reflects the tree as it
  // is now. The shared pointer keeps the listing alive through this call, even if the session lets
  // go of it meanwhile.
  std::shared_ptr<const CachedMap> map =
      cursor ? session.cached_map(key, cursor->generation) : nullptr;
  if (!map) {
    // A first page, or a cursor of a listing no longer kept: the map is made again, and the
    // unchanged tree lists the same items in the same order.
    json::Value payload = json::Value::object({{"path", map_dir}});
    add_map_mode(payload);
    ActionAnswer answer = session.run("repo.map", std::move(payload));
    // Returned before keep_map, so a failed map is never kept for later pages.
    if (!answer.ok) return error_result(answer.error);
    // A reference into the answer, so the additions and the filter below change it in place. A
    // missing member reads as null, hence the array checks that follow.
    json::Value& files = answer.data["files"];
    // Files that could not be read are listed in their place, with the reason.
    if (auto skipped = answer.data.find("skipped"); skipped != answer.data.end() &&
                                                    skipped->is_array() && files.is_array()) {
      for (json::Value& file : *skipped) files.push_back(std::move(file));
    }
    // Paths are relative to the mapped directory, so the bare file name matches only the file
    // directly in it: for "a.ts", an entry "sub/a.ts" is dropped. It runs after the skipped files
    // are added, so a single file that could not be read still shows up with its reason. A file
    // the map does not cover leaves an empty list.
    if (single_file && files.is_array()) {
      const std::string name = std::filesystem::path(scope.base).filename().string();
      json::Value only = json::Value::array();
      for (json::Value& file : files) {
        if (file.value("path", "") == name) only.push_back(std::move(file));
      }
      files = std::move(only);
    }
    CachedMap listing;
    listing.key = key;
    listing.list_name = "files";
    // The listing records the detail really used, not the one asked for; the schema admits only
    // the three names handled below.
    listing.detail = asked_detail ? *asked_detail : "declarations";
    if (listing.detail == "files") {
      listing.items = file_count_items(files, prefix);
    } else if (listing.detail == "declarations") {
      listing.items = declaration_items(files, prefix);
      // Without a detail of its own, a map too large for one page starts as a summary.
      if (!asked_detail && listing_wire_bytes(listing.items, structured) > max_bytes) {
        listing.detail = "summary";
      }
    }
    // Not an else branch: it also catches the fallback just above, whose declaration items are
    // replaced here. With max_bytes at 40000 and no detail asked, a listing of 40000 wire bytes
    // stays as declarations and one of 40001 becomes a summary. A caller who asked for
    // "declarations" never gets here and pages through them instead.
    if (listing.detail == "summary") {
      listing.list_name = "directories";
      listing.items = summary_items(files, prefix, max_bytes, structured);
    }
    // The listing is moved into the session, and the pointer that comes back is the one to use
    // from here on: its generation goes into the page's shape.
    map = session.keep_map(std::move(listing));
  }
  const std::size_t start = cursor ? cursor->index : 0;
  // Possible when the tree shrank before a rebuild: a cursor at index 120 is refused if the new
  // listing has 100 items. An index equal to the size passes and leaves no items to show.
  if (start > map->items.size()) {
    return front_error("COMMON_BAD_REQUEST", "the cursor is past the end of the map",
                       "Start again without a cursor.");
  }
  // Detail and list name come from the kept listing and not from the arguments, so the pages after
  // a fallback to a summary go on as a summary.
  RepoPage page = take_page(map->items, start,
                            PageShape{map->detail, map->list_name, max_bytes, map->generation,
                                      structured});
  // The last page has been cut, so the listing is released now. Passing an older cursor again
  // still works, at the cost of building the map again.
  if (page.end == map->items.size()) session.drop_map(map->generation);
  return ToolResult{false, page.json, page.json};
}

// Asks the service for exact matches below the scope's base, then answers with paths made relative
// to the root. A "not found" goes through not_found_in, which separates a wrong name from a tree
// that has no source in a mapped language.
ToolAnswer run_symbol_lookup(Session& session, const json::Value& arguments) {
  auto scoped = scope_of(session, arguments, false);
  if (auto* failure = std::get_if<ToolResult>(&scoped)) return *failure;
  const Scope& scope = std::get<Scope>(scoped);
  const std::string symbol = arguments.value("symbol", "");
  // Placed after the scope check, so a call with an unusable `path` returns without starting a
  // warm-up. The outcome is not looked at here; the action that follows reports its own errors.
  session.warm_up_once();
  json::Value payload = json::Value::object({{"symbol", symbol}, {"path", scope.base}});
  // Sent only when the caller gave it, which leaves the default to the service.
  if (arguments.contains("limit")) payload["limit"] = arguments["limit"];
  add_map_mode(payload);
  ActionAnswer answer = session.run("symbol.lookup", std::move(payload));
  if (!answer.ok) {
    // Only this code gets a text of its own, one that names the symbol and the tool to try next;
    // every other error takes the common route through error_result.
    if (answer.error.value("code", "") == "VORN_SYMBOL_NOT_FOUND") {
      return not_found_in(
          scope, front_error("VORN_SYMBOL_NOT_FOUND",
                             "no declaration named exactly `" + symbol + "`",
                             "Try symbol_search with a part of the name (it ignores case)."));
    }
    return error_result(answer.error);
  }
  json::Value& matches = answer.data["matches"];
  prefix_paths(matches, "file", scope.prefix);
  // The result is built afresh with just these three members, and the service's `matches` is
  // renamed to `items`. Moving the list out leaves `total` untouched, so it can still be read from
  // the same answer.
  return success(json::Value::object({{"symbol", symbol},
                                      {"items", std::move(matches)},
                                      {"total", answer.data.value("total", uint64_t{0})}}));
}

// Follows the same course as run_symbol_lookup, but passes the service's answer on nearly whole
// and does not build a new object.
ToolAnswer run_symbol_search(Session& session, const json::Value& arguments) {
  auto scoped = scope_of(session, arguments, false);
  if (auto* failure = std::get_if<ToolResult>(&scoped)) return *failure;
  const Scope& scope = std::get<Scope>(scoped);
  session.warm_up_once();
  // The tool's `query` travels as `symbol`, the name the action uses.
  json::Value payload = json::Value::object({{"symbol", arguments.value("query", "")},
                                             {"path", scope.base}});
  if (arguments.contains("limit")) payload["limit"] = arguments["limit"];
  add_map_mode(payload);
  ActionAnswer answer = session.run("symbol.lookup.fuzzy", std::move(payload));
  if (!answer.ok) {
    if (answer.error.value("code", "") == "VORN_SYMBOL_NOT_FOUND") {
      return not_found_in(
          scope, front_error("VORN_SYMBOL_NOT_FOUND",
                             "no declaration name contains `" + arguments.value("query", "") + "`",
                             "Try a shorter part of the name, or repo_map to see what the "
                             "project declares."));
    }
    return error_result(answer.error);
  }
  prefix_paths(answer.data["items"], "file", scope.prefix);
  // The mode is a detail of the request made by add_map_mode and is not in the tool's output
  // schema; erasing it does nothing when the answer lacks it.
  answer.data.erase("mode");
  return success(answer.data);
}

ToolAnswer run_find_callers(Session& session, const json::Value& arguments) {
  auto scoped = scope_of(session, arguments, false);
  if (auto* failure = std::get_if<ToolResult>(&scoped)) return *failure;
  const Scope& scope = std::get<Scope>(scoped);
  json::Value payload = json::Value::object();
  // Copies only the arguments that were given, so an absent `depth` is left for the service to
  // fill in. `path` is not among them because the resolved base is sent instead.
  for (const char* name : {"symbol", "depth", "mode"}) {
    if (arguments.contains(name)) payload[name] = arguments[name];
  }
  if (!payload.contains("mode")) payload["mode"] = DEFAULT_CALLERS_MODE;
  // Copied before the payload is moved into session.run; the error texts below depend on the mode
  // that was used, including the default.
  const std::string payload_mode = payload["mode"].get<std::string>();
  payload["path"] = scope.base;
  session.warm_up_once();
  ActionAnswer answer = session.run("graph.calls", std::move(payload));
  if (!answer.ok) return error_result(answer.error);
  // A successful answer with a `language` member stands for a project the chosen mode does not
  // read, so it is turned into an error here. The textual mode covers fewer languages, so its text
  // points to the default mode first; in call_hierarchy mode no other mode is left to suggest, and
  // the text names the declaration tools.
  if (answer.data.contains("language")) {
    const std::string language = answer.data.value("language", std::string("another language"));
    if (payload_mode == "textual") {
      return front_error("LANGUAGE_UNSUPPORTED",
                         "the textual mode finds callers in TypeScript and JavaScript projects "
                         "only; this one reads as " + language,
                         "Leave `mode` out to use call_hierarchy, which reads Python, C, C++ "
                         "and Java projects too.");
    }
    return front_error("LANGUAGE_UNSUPPORTED",
                       "find_callers reads TypeScript, JavaScript, Python, C, C++ and Java "
                       "projects; this one is " + language,
                       "Find the function with symbol_lookup and search its name with "
                       "symbol_search or repo_map.");
  }
  prefix_paths(answer.data["calls"], "file", scope.prefix);
  return success(answer.data);
}

// The text of the file at `path`, or none when it cannot be read.
std::optional<std::string> file_text(const std::string& path) {
  // Binary mode keeps line endings as they are on disk, so the occurrences counted and the diff
  // shown refer to the file's real bytes.
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  // Inserting an empty file sets the fail bit of `text`, not of `in`, so an empty file gives an
  // empty string and not nullopt.
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(text).str();
}

// Checks the target and how often the search text occurs, lets the service do the writing, and
// then describes the change. The old text is read before the action runs because the diff is made
// from it, and afterwards the file no longer holds it.
ToolAnswer run_apply_patch(Session& session, const json::Value& arguments) {
  const std::string root = session.root();
  if (root.empty()) {
    return front_error("COMMON_PRECONDITION_REQUIRED", session.root_refusal(),
                       "Restart vorn_mcp with --root naming the project's directory.");
  }
  const std::string given = arguments.value("target", "");
  const std::string target = resolve_under(root, given);
  // Tested on the resolved target, not on the text as given, and before the file is opened, so a
  // refused target is not read.
  if (!session.allow_outside_root() && !is_inside(root, target)) {
    return front_error("OUTSIDE_ROOT", "`" + given + "` is outside the project root",
                       "Name a file below the project root (relative paths start there).");
  }
  const std::string search = arguments.value("search", "");
  const std::string replace = arguments.value("replace", "");
  // Stays empty when `search` is empty or the file cannot be read. The call then goes on without
  // the count, the service decides what to answer, and the diff is left empty.
  const std::optional<std::string> before = search.empty() ? std::nullopt : file_text(target);
  if (before && !arguments.value("replace_all", false)) {
    // The payload sent below has no replace_all member, so this is where a text that occurs more
    // than once is stopped. Two occurrences without `replace_all` are refused; none at all goes on
    // to the service, which reports the miss.
    const std::size_t found = count_occurrences(*before, search);
    if (found > 1) {
      return front_error("SEARCH_AMBIGUOUS",
                         "the search text occurs " + std::to_string(found) + " times in `" +
                             given + "`",
                         "Make `search` longer so that it occurs once, or pass "
                         "`replace_all: true` to replace every occurrence.");
    }
  }
  json::Value block = json::Value::object({{"search", search}, {"replace", replace}});
  json::Value payload = json::Value::object(
      {{"target", target}, {"search_replace_blocks", json::Value::array({std::move(block)})}});
  ActionAnswer answer = session.run("patch.apply", std::move(payload));
  if (!answer.ok) return error_result(answer.error);
  const std::string shown = display_path(root, target);
  json::Value& data = answer.data;
  // The target was sent in resolved form; the answer shows it as display_path gives it.
  data["target_file"] = shown;
  // The backup's name is built from the shown path, so both members have the same form. An empty
  // value is left as it is and gets no suffix.
  if (data.value("backup_file", "") != "") data["backup_file"] = shown + ".patchlet.bak";
  // The member is always set, as the output schema requires it: it is an empty string when nothing
  // was replaced or the old text could not be read. MAX_DIFF_BYTES is the limit handed to
  // replacement_diff.
  data["diff"] = before && data.value("replacements", uint64_t{0}) > 0
                     ? replacement_diff(shown, *before, search, replace, MAX_DIFF_BYTES)
                     : "";
  return success(data);
}

// Calls warm_up and not warm_up_once, so every call does the work and reports on it. The arguments
// can be ignored because the closed, empty input schema has refused any.
ToolAnswer run_warmup(Session& session, const json::Value&) {
  return from_answer(session.warm_up());
}

// Runs without warming up first, since whether the service has warmed up is part of what it
// reports.
ToolAnswer run_health(Session& session, const json::Value&) {
  ActionAnswer answer = session.run("system.health", json::Value::object());
  // The action table is for the service's own clients; the tools are listed by tools/list.
  if (answer.ok && answer.data.is_object()) answer.data.erase("methods");
  return from_answer(answer);
}

// What the front reads from a service error to tell an agent what to do next.
struct ErrorFacts {
  // Empty when the error has no string `code`; next_step then ends at its general advice.
  std::string code;
  std::string message;
  std::string next_action;  // details.next_action: the action to run first
  std::string language;     // details.language: the project's language, for server errors
};

// Whether the language server ended before it answered "initialize" (a missing interpreter,
// a broken installation): the same call would fail the same way.
bool server_exited_at_start(const ErrorFacts& error) {
  // The same code also covers a server that is not installed or not on the PATH, so only the
  // message can tell the two apart. The searched text is the engine's own constant, which keeps
  // this test in step with the wording of the message.
  return error.code == "VORN_LSP_UNAVAILABLE" &&
         error.message.find(engine::ENDED_AT_START_TEXT) != std::string::npos;
}

// "the typescript language server", or "the language server" when the error names no
// language.
std::string server_of(const ErrorFacts& error) {
  return error.language.empty() ? "the language server"
                                : "the " + error.language + " language server";
}

// What an agent should do about an error, by code (and, where one code has several, by the
// action its details name as the one to run first, or by how the language server failed).
std::string next_step(const ErrorFacts& error) {
  const std::string_view code = error.code;
  // One code with two remedies: a `next_action` of "system.warmup" asks for the warmup tool,
  // anything else is taken as a missing project root.
  if (code == "COMMON_PRECONDITION_REQUIRED") {
    if (error.next_action == "system.warmup") {
      return "Call the warmup tool, then repeat this call.";
    }
    return "Pass `path` with the project root, then repeat this call.";
  }
  // The two lookup tools answer this code themselves, so this text is for the other tools, such as
  // find_callers.
  if (code == "VORN_SYMBOL_NOT_FOUND") {
    return "No declaration has exactly this name. Try symbol_search with a part of the "
           "name, or pass `path` to look in another project root.";
  }
  if (code == "COMMON_BAD_REQUEST") return "Correct the arguments and call again.";
  if (code == "COMMON_INTERNAL") {
    return "Check that the project root (or `path`) is a readable directory, then try again.";
  }
  if (code == "VORN_LSP_TIMEOUT") {
    return "The call waited too long for " + server_of(error) + "; try again.";
  }
  // Has to come before the general test for VORN_LSP_UNAVAILABLE, which would also match and would
  // advise trying again.
  if (server_exited_at_start(error)) {
    return "The server ended as it started, so repeating the call will not help: install it "
           "as the message says and make sure vorn_mcp's PATH reaches it.";
  }
  if (code == "VORN_LSP_UNAVAILABLE") {
    return "Check that " + server_of(error) + " is installed (`make run` installs the "
           "language servers) and on vorn_mcp's PATH, then try again.";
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
  // Codes not listed above end here, as does an error without a code.
  return "Try again.";
}

// An output schema names the top-level members and their types; the descriptions say what
// the records in them hold.
json::Value shape(Properties properties, std::vector<std::string> required) {
  return output(record(properties, std::move(required)));
}

json::Value limit_argument(std::string_view description) {
  return integer_between(1, 50, description);
}

// Builds the table that both the listing and the calls use; its order is the order in which
// clients see the tools. The descriptions repeat defaults and limits as plain text, such as 40000
// bytes or 10 items, so a change to such a value has to be made in the wording as well.
std::vector<Tool> make_tools() {
  std::vector<Tool> list;
  // No argument is required. In the output, `files` and `directories` are both optional because a
  // page carries one or the other, depending on its detail.
  list.push_back(Tool{
      "repo_map", "Repository map",
      "Overview of the Java, TypeScript, JavaScript and Python sources under the project "
      "root, in path order. `detail`: \"summary\" (directories with their files and "
      "declarations), \"files\" (each file with its count of declarations per kind) or "
      "\"declarations\" (each file's language and declarations: kind, name, container, "
      "1-based line and end_line, trimmed source line). Without `detail`, a tree too large for one "
      "page starts as a summary. Narrow with `path` (a directory or a single file, relative to "
      "the project root). Answers come in pages of at most `max_bytes` (default 40000) on the "
      "wire, with `remaining` and `next_cursor`: pass that cursor back with the same arguments "
      "for the next page, until `next_cursor` is null.",
      input({{"path", typed("string",
                            "A directory or a single file to map, relative to the project root.")},
             {"detail", one_of_texts({"summary", "files", "declarations"},
                                     "How much to list per item (see the description).")},
             {"max_bytes",
              integer_between(1, static_cast<int64_t>(MAX_PAGE_BYTES),
                              "Largest size in bytes of one page on the wire (default 40000). A "
                              "page always holds at least one item.")},
             {"cursor", typed("string", "The `next_cursor` of the previous page.")}}),
      shape({{"detail", typed("string")},
             {"files", typed("array")},
             {"directories", typed("array")},
             {"next_cursor", nullable("string")},
             {"remaining", integer_from(0)}},
            {"detail", "next_cursor", "remaining"}),
      run_repo_map});
  // The three required output members are exactly those that run_symbol_lookup puts together, so a
  // change there must be matched here.
  list.push_back(Tool{
      "symbol_lookup", "Find a declaration",
      "Where the declarations named exactly `symbol` (case-sensitive) are, in Java, "
      "TypeScript, JavaScript and Python sources; `Class.method` (or `Outer.Inner.method`) "
      "names a member of a type. `items`: by file, then line; each with file, language, kind "
      "(class, interface, enum, record, annotation, type, function, method or constructor), "
      "name, container (the enclosing types joined by '.'), line, end_line and the trimmed "
      "source line; up to `limit`, and `total`, the number of all such declarations. When "
      "you only know part of the name, use symbol_search.",
      input({{"symbol", typed("string",
                              "The exact name, e.g. \"HashMap\", \"putAll\" or "
                              "\"HashMap.putAll\".")},
             {"limit", limit_argument("How many items at most (default 10).")},
             {"path", path_argument()}},
            {"symbol"}),
      shape({{"symbol", typed("string")}, {"items", typed("array")}, {"total", integer_from(0)}},
            {"items", "symbol", "total"}),
      run_symbol_lookup});
  // The output keeps the service's member names, which is why it has `symbol` where the input has
  // `query`.
  list.push_back(Tool{
      "symbol_search", "Search declarations by name",
      "Declarations whose names begin with or contain `query` (ignoring case), best matches "
      "first: prefix matches before containment, shorter names first. Each item is a "
      "declaration as symbol_lookup answers it, with its match type and score.",
      input({{"query", typed("string", "A name or part of one.")},
             {"limit", limit_argument("How many items at most (default 10).")},
             {"path", path_argument()}},
            {"query"}),
      shape({{"items", typed("array")}, {"limit", typed("integer")}, {"symbol", typed("string")}},
            {"items", "limit", "symbol"}),
      run_symbol_search});
  // `unresolved` is described but not required, because only the Java call hierarchy is said to
  // report it. `depth` has a lower bound of 0 and no upper bound in the schema.
  list.push_back(Tool{
      "find_callers", "Find callers",
      "Who calls a function or method, through the project's language server: TypeScript "
      "and JavaScript (typescript-language-server), Python (pyright), C and C++ (clangd), and "
      "Java (javac, in the \"call_hierarchy\" mode, where `unresolved` counts the calls it "
      "could not resolve, say for a missing dependency). `calls`: one edge per call site with "
      "the caller, the callee, the file and the line (and its `level` in the call_hierarchy "
      "mode). A project of another language answers an error naming it. The first call on a "
      "project starts the language server and may take a while.",
      input({{"symbol", typed("string", "The function or method name.")},
             {"depth", integer_from(0, "Levels of callers to follow (default 1).")},
             {"mode", one_of_texts({"textual", "call_hierarchy"},
                                   "\"call_hierarchy\" (default): the language server's call "
                                   "hierarchy, the true caller of each call site; \"textual\": "
                                   "the caller found in the text above each reference (import "
                                   "lines included).")},
             {"path", path_argument()}},
            {"symbol"}),
      shape({{"symbol", typed("string")},
             {"depth", typed("integer")},
             {"provider", typed("string")},
             {"truncated", typed("boolean")},
             {"unresolved", typed("integer")},
             {"calls", typed("array")}},
            {"calls", "depth", "provider", "symbol", "truncated"}),
      run_find_callers});
  // That `search` must not be empty is stated in words only: the schema lets an empty string
  // through, and run_apply_patch passes it on to the service.
  list.push_back(Tool{
      "apply_patch", "Replace text in a file",
      "Replaces `search` in the file `target` (relative to the project root; files outside it "
      "are refused) with `replace`, after saving the old content beside it as "
      "\"<target>.patchlet.bak\". A search text that occurs more than once is refused unless "
      "`replace_all` is true. Answers the number of replacements and a unified `diff` of the "
      "change; nothing is written when `search` does not occur.",
      input({{"target", typed("string", "The file to change, relative to the project root.")},
             {"search", typed("string", "The exact text to replace (not empty).")},
             {"replace", typed("string", "The new text.")},
             {"replace_all", typed("boolean", "Replace every occurrence (default false).")}},
            {"replace", "search", "target"}),
      shape({{"target_file", typed("string")},
             {"backup_file", typed("string")},
             {"replacements", integer_from(0)},
             {"diff", typed("string")}},
            {"backup_file", "diff", "replacements", "target_file"}),
      run_apply_patch});
  // input({}) still closes the object, so a call with any argument at all is refused before the
  // warm-up starts.
  list.push_back(Tool{
      "warmup", "Warm up",
      "Snapshots the Java files under the project root and lists those changed since the "
      "previous warmup. The lookup tools warm up by themselves on first use; call this to learn "
      "which files changed.",
      input({}),
      shape({{"status", typed("string")},
             {"project_root", typed("string")},
             {"changed_files", list_of(typed("string"))},
             {"reindexed_files", integer_from(0)},
             {"duration_ms", integer_from(0)}},
            {"changed_files", "project_root", "status"}),
      run_warmup});
  // `active_project` is required yet nullable: a service without an active project has to say null
  // and may not leave the member out.
  list.push_back(Tool{"health", "Service health",
                      "The service's state: whether it has warmed up and the active project root.",
                      input({}),
                      shape({{"status", typed("string")},
                             {"service", typed("string")},
                             {"protocol_version", typed("string")},
                             {"warmed_up", typed("boolean")},
                             {"active_project", nullable("string")}},
                            {"active_project", "service", "status", "warmed_up"}),
                      run_health});
  return list;
}

}  // namespace

// The table is built on the first call. The language makes the initialisation of a local static
// wait for one thread, and the table is constant afterwards, so the threads that answer requests
// share it without a lock.
const std::vector<Tool>& tools() {
  static const std::vector<Tool> list = make_tools();
  return list;
}

// Both forms are serialised once, on the first call, and returned by reference for the life of the
// program. The flag should be the same one given to tool_result_json: a tool listed with an output
// schema is expected to send structured content, which that function leaves out when the flag is
// false.
const std::string& tools_list_json(bool structured) {
  auto make = [](bool with_output) {
    json::Value list = json::Value::array();
    for (const Tool& tool : tools()) {
      json::Value entry = json::Value::object({{"name", tool.name},
                                               {"title", tool.title},
                                               {"description", tool.description},
                                               {"inputSchema", tool.input_schema}});
      if (with_output) entry["outputSchema"] = tool.output_schema;
      list.push_back(std::move(entry));
    }
    return json::write_compact(list);
  };
  static const std::string with_output = make(true);
  static const std::string without_output = make(false);
  return structured ? with_output : without_output;
}

// An unknown name gives a ToolRefusal with the JSON-RPC code for invalid parameters, while bad
// arguments give an ordinary tool result marked as an error, whose text tells the agent how to
// correct the call.
ToolAnswer call_tool(Session& session, std::string_view name, const json::Value& arguments) {
  for (const Tool& tool : tools()) {
    if (tool.name != name) continue;
    // Has to pass before the tool runs: the run functions read members with value() and get(),
    // which throw when a member has another type than expected.
    if (auto problem = check_arguments(tool.input_schema, arguments)) {
      return front_error("COMMON_BAD_REQUEST", "invalid arguments: " + *problem,
                         "Correct the arguments as the tool's input schema says and call again.");
    }
    return tool.run(session, arguments);
  }
  return ToolRefusal{INVALID_PARAMS, "Invalid params: unknown tool `" + std::string(name) + "`"};
}

// Assembles the object by hand because result.structured is already serialised: it is appended as
// it stands and so must be one complete JSON value. The text is raw and goes through append_string
// to be quoted and escaped. A success with structured results reads
// {"content":[{"type":"text","text":"..."}],"isError":false,"structuredContent":{...}}.
std::string tool_result_json(const ToolResult& result, bool structured) {
  std::string out = "{\"content\":[{\"type\":\"text\",\"text\":";
  json::append_string(out, result.text);
  out += "}],\"isError\":";
  out += result.is_error ? "true" : "false";
  if (structured) {
    out += ",\"structuredContent\":";
    out += result.structured;
  }
  out += '}';
  return out;
}

// Turns a service error into the same shape front_error gives. Only code, message and retryable
// reach the structured content; the members of `details` serve to choose the wording of the next
// step.
ToolResult error_result(const json::Value& error) {
  // A member that is missing or not a string reads as empty, so a malformed error still gives a
  // result and does not throw.
  auto text_of = [](const json::Value& object, const char* key) {
    auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : "";
  };
  ErrorFacts facts{text_of(error, "code"), text_of(error, "message"), {}, {}};
  if (auto details = error.find("details"); details != error.end() && details->is_object()) {
    facts.next_action = text_of(*details, "next_action");
    facts.language = text_of(*details, "language");
  }
  auto retryable = error.find("retryable");
  // True only when the service says so with a literal true; a missing member counts as false. A
  // language server that ended at its start overrides the service's flag, so that the flag agrees
  // with the text from next_step, which says that repeating the call will not help.
  const bool retry = retryable != error.end() && *retryable == true &&
                     !server_exited_at_start(facts);
  json::Value structured = json::Value::object(
      {{"code", facts.code}, {"message", facts.message}, {"retryable", retry}});
  // For VORN_LSP_TIMEOUT with the language "typescript", the text ends in "The call waited too
  // long for the typescript language server; try again."
  std::string text = facts.code + ": " + facts.message + ". " + next_step(facts);
  return ToolResult{true, json::write_compact(structured), std::move(text)};
}

}  // namespace mcp
