#include "service/request.h"

#include "service/dispatcher.h"

namespace adapter {

std::variant<std::string, RequestEnvelope> answer_or_defer(std::string_view line) {
  engine::Result<RequestEnvelope> decoded = decode_envelope(line);
  if (!decoded) return encode_envelope(invalid_json_envelope(decoded.error().text));
  if (decoded->version == PROTOCOL_VERSION && action_blocks(decoded->action)) {
    return std::move(*decoded);
  }
  return answer_request(std::move(*decoded));
}

std::string answer_request(RequestEnvelope request) {
  return encode_envelope(check_version_and_dispatch(std::move(request)));
}

AnswerLine answer_request_parts(RequestEnvelope request) {
  return encode_envelope_parts(check_version_and_dispatch(std::move(request)));
}

}  // namespace adapter
