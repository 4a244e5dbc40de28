// The request function both fronts share: an envelope line in, the answer line out. It knows
// nothing of sockets or framing; a front reads lines, calls this and writes what it returns.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "service/envelope.h"

namespace adapter {

// The answer line (without "\n") to an envelope line, or the decoded request when its action
// blocks and must run elsewhere (answer it with answer_request). A lookup whose kept index is
// up to date is answered here: it does not block.
std::variant<std::string, RequestEnvelope> answer_or_defer(std::string_view line);
// The same, the answer line appended to `out`; the request when it is handed on (then `out`
// is as it was).
std::optional<RequestEnvelope> answer_or_defer_into(std::string_view line, std::string& out);

// The answer line (without "\n") to a decoded request. Blocks while its action runs.
std::string answer_request(const RequestEnvelope& request);

// The same in parts (envelope.h), so that a large answer is written without a copy.
AnswerLine answer_request_parts(const RequestEnvelope& request);

// The answer line to a request that ran out of memory: COMMON_INTERNAL "{action} failed:
// {ENOMEM text}" with the ids of `request`, or with ids "unknown" and "request failed: ..."
// when the line was never decoded (null). Both functions above answer so themselves when
// memory runs out while they work; a front calls this when memory runs out while it hands
// a request on. Throws std::bad_alloc when even this answer cannot be built.
std::string out_of_memory_answer(const RequestEnvelope* request);

}  // namespace adapter
