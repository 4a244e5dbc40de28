/*
 * Turns an envelope line into its answer line, or hands back the decoded request when running its
 * action would block. answer_or_defer_into does the work and answer_or_defer wraps it with a fresh
 * buffer; a request handed back is finished through answer_request or answer_request_parts. Where
 * memory runs out, each of them replaces its answer with out_of_memory_answer.
 */
#include "service/request.h"

#include <cerrno>
#include <new>

#include "service/dispatcher.h"
#include "service/graph_action.h"
#include "service/index_actions.h"
#include "service/payload.h"

namespace adapter {

namespace {

// What an error answer to `request` needs of it: its ids and action.
RequestEnvelope ids_of(const RequestEnvelope& request) {
  RequestEnvelope ids;
  ids.request_id = request.request_id;
  ids.trace_id = request.trace_id;
  ids.action = request.action;
  return ids;
}

}  // namespace

std::optional<RequestEnvelope> answer_or_defer_into(std::string_view line, std::string& out) {
  const std::size_t kept = out.size();
  // An answer that cannot be written whole leaves nothing of itself behind.
  auto answer_out_of_memory = [&](const RequestEnvelope* request) {
    // Shrinking allocates nothing, and the earlier answers in `out` stay.
    out.resize(kept);
    out += out_of_memory_answer(request);
  };
  try {
    engine::Result<RequestEnvelope> decoded = decode_envelope(line);
    if (!decoded) {
      append_envelope(out, invalid_json_envelope(decoded.error().text));
      return std::nullopt;
    }
    const RequestEnvelope& request = *decoded;
    // Inside this block the request is decoded, so a failure can be answered with its ids. If that
    // answer runs out of memory too, the outer handler tries the one with unknown ids.
    try {
      // A request of another version is not handed on, even when its action blocks.
      if (request.version == PROTOCOL_VERSION && action_blocks(request.action)) {
        // A cached call graph, or a lookup whose kept index is up to date, is answered at
        // once: it waits for nothing.
        if (std::optional<ResponseEnvelope> cached = cached_graph_calls(request)) {
          append_envelope(out, *cached);
        } else if (std::optional<ResponseEnvelope> held = answer_held_lookup(request)) {
          append_envelope(out, *held);
        } else {
          // `request` refers to the object moved from here, so nothing may read it afterwards.
          return std::move(*decoded);
        }
        return std::nullopt;
      }
      append_envelope(out, check_version_and_dispatch(request));
    } catch (const std::bad_alloc&) {
      answer_out_of_memory(&request);
    }
  } catch (const std::bad_alloc&) {
    answer_out_of_memory(nullptr);
  }
  return std::nullopt;
}

std::variant<std::string, RequestEnvelope> answer_or_defer(std::string_view line) {
  std::string out;
  if (std::optional<RequestEnvelope> request = answer_or_defer_into(line, out)) {
    return std::move(*request);
  }
  return out;
}

std::string answer_request(const RequestEnvelope& request) {
  try {
    return encode_envelope(check_version_and_dispatch(request));
  } catch (const std::bad_alloc&) {
    return out_of_memory_answer(&request);
  }
}

std::string out_of_memory_answer(const RequestEnvelope* request) {
  RequestEnvelope ids;
  if (request) {
    ids = ids_of(*request);
  } else {
    ids.request_id = "unknown";
    ids.trace_id = "unknown";
  }
  // A decoded request with an empty action also reads "request failed: ".
  std::string cause = ids.action.empty() ? "request" : ids.action;
  cause += " failed: ";
  cause += engine::system_error_text(ENOMEM);
  return encode_envelope(internal_error(ids, std::move(cause)));
}

AnswerLine answer_request_parts(const RequestEnvelope& request) {
  try {
    return encode_envelope_parts(check_version_and_dispatch(request));
  } catch (const std::bad_alloc&) {
    return AnswerLine{out_of_memory_answer(&request), {}, {}};
  }
}

}  // namespace adapter
