// Callers through import renamings that a server's call hierarchy does not follow.
#pragma once

#include <vector>

#include "engine/engine.h"
#include "engine/lsp_session.h"

namespace engine {

// "callHierarchy/incomingCalls" for `item`; for a server with an import alias word
// (LanguageServer::import_alias_word), also the calls of each local name an import renaming
// binds to it ("from m import f as g": the calls of g), found among the references to the
// item's name. The item's own calls come first, each renaming's after them.
Result<std::vector<IncomingCall>> incoming_calls_through_aliases(LspClient& client,
                                                                 const LanguageServer& server,
                                                                 const json::Value& item);

}  // namespace engine
