#include "engine/interception.hpp"

namespace vorn::engine {

void handle_request_paused(EngineState& state, const std::string* session_id, const Json& params) {
  // Every paused request is answered; the verdicts that refuse some are yet to come, and the
  // guard proxy still judges every destination.
  auto request_id = params.is_object() ? params.find("requestId") : params.end();
  if (!params.is_object() || request_id == params.end() || !request_id->is_string()) return;
  send_command(state, session_id, "Fetch.continueRequest", Json{{"requestId", *request_id}});
}

}  // namespace vorn::engine
