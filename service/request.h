// The request function both fronts share: an envelope line in, the answer line out. It knows
// nothing of sockets or framing; a front reads lines, calls this and writes what it returns.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "service/envelope.h"

namespace adapter {

// The answer line (without "\n") to an envelope line, or the decoded request when its action
// blocks and must run elsewhere (answer it with answer_request).
std::variant<std::string, RequestEnvelope> answer_or_defer(std::string_view line);

// The answer line (without "\n") to a decoded request. Blocks while its action runs.
std::string answer_request(RequestEnvelope request);

// The same in parts (envelope.h), so that a large answer is written without a copy.
AnswerLine answer_request_parts(RequestEnvelope request);

}  // namespace adapter
