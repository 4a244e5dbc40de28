/*
 * Gathers the callers of a call-hierarchy item in two rounds: its own first, then those reached
 * through local names that imports gave it. The second round looks up references at the item's
 * name, maps them to renamed positions, prepares hierarchy items there and appends their callers.
 * Requests run one after another on the same client, and a failed one returns its error in place
 * of the callers already gathered.
 */
#include "engine/import_aliases.h"

#include <optional>
#include <string>
#include <utility>

#include "engine/call_edges.h"
#include "engine/name_position.h"

namespace engine {

namespace {

// Where the item's name starts: its "uri" and the start of its "selectionRange".
std::optional<ReferenceLocation> item_name(const json::Value& item) {
  if (!item.is_object()) return std::nullopt;
  auto uri = item.find("uri");
  auto range = item.find("selectionRange");
  if (uri == item.end() || !uri->is_string() || range == item.end() || !range->is_object()) {
    return std::nullopt;
  }
  auto start = range->find("start");
  if (start == range->end() || !start->is_object()) return std::nullopt;
  auto line = start->find("line");
  auto character = start->find("character");
  // Requiring unsigned numbers turns away negative and fractional positions, which the uint64_t
  // conversions below would otherwise wrap or truncate.
  if (line == start->end() || !line->is_number_unsigned() || character == start->end() ||
      !character->is_number_unsigned()) {
    return std::nullopt;
  }
  return ReferenceLocation{uri->get<std::string>(), line->get<uint64_t>(),
                           character->get<uint64_t>()};
}

}  // namespace

Result<std::vector<IncomingCall>> incoming_calls_through_aliases(LspClient& client,
                                                                 const LanguageServer& server,
                                                                 const json::Value& item) {
  Result<std::vector<IncomingCall>> calls = incoming_calls(client, item);
  if (!calls || server.import_alias_word.empty()) return calls;
  std::optional<ReferenceLocation> name = item_name(item);
  // An item without a usable name position still answers with its own callers, not with an error.
  if (!name) return calls;
  Result<std::vector<ReferenceLocation>> references =
      query_references(client, name->uri, name->line, name->character);
  if (!references) return references.error();
  for (const ReferenceLocation& reference : *references) {
    std::optional<std::pair<uint64_t, uint64_t>> local =
        renamed_as_position(uri_to_path(reference.uri), reference.line, reference.character,
                            server.import_alias_word);
    // A reference that gives no renamed position costs no further request.
    if (!local) continue;
    Result<std::vector<json::Value>> renamed =
        prepare_call_hierarchy(client, reference.uri, local->first, local->second);
    if (!renamed) return renamed.error();
    for (const json::Value& alias : *renamed) {
      Result<std::vector<IncomingCall>> through = incoming_calls(client, alias);
      if (!through) return through.error();
      // Nothing is merged here: two own callers and three through an alias give five entries.
      for (IncomingCall& call : *through) calls->push_back(std::move(call));
    }
  }
  return calls;
}

}  // namespace engine
