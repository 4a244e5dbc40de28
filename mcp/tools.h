// The tools this front offers: each names one action of the service, with a description
// written for an agent, an input schema and an output schema (JSON Schema 2020-12). A
// successful call answers with the action's "data" as structured content and the same JSON
// as one text block; an error answer becomes a tool result with "isError" true.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/json_reader.h"
#include "mcp/session.h"

namespace mcp {

// find_callers' "mode" when the caller gives none.
inline constexpr std::string_view DEFAULT_CALLERS_MODE = "call_hierarchy";

struct ToolResult {
  bool is_error = false;
  std::string structured;  // compact JSON object
  std::string text;        // the text block
};

// A call the protocol refuses (a JSON-RPC error): an unknown tool.
struct ToolRefusal {
  int code = 0;
  std::string message;
};

using ToolAnswer = std::variant<ToolResult, ToolRefusal>;

struct Tool {
  std::string name;
  std::string title;
  std::string description;
  json::Value input_schema;
  json::Value output_schema;
  ToolAnswer (*run)(Session& session, const json::Value& arguments);
};

// The tools, in the order tools/list gives them. Built once.
const std::vector<Tool>& tools();

// The tools/list "tools" array, compact; without output schemas unless `structured`.
const std::string& tools_list_json(bool structured);

// Checks the arguments against the tool's input schema (a violation is an error result),
// then runs it. `arguments` is an object. Blocks while the action runs.
ToolAnswer call_tool(Session& session, std::string_view name, const json::Value& arguments);

// The tools/call result object: {"content":[{"type":"text","text":...}],"isError":...,
// "structuredContent":...}, compact; without "structuredContent" unless `structured`.
std::string tool_result_json(const ToolResult& result, bool structured);

// The tool result for an error body {"code","message","retryable",...}: structured content
// {"code","message","retryable"}, and a text that says what to do next. A language server
// that ended before it answered "initialize" is not retryable, whatever the body says.
ToolResult error_result(const json::Value& error);

}  // namespace mcp
