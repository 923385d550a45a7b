/*
 * Looks up tabs and sends the engine's numbered DevTools commands. `call_command` checks for room,
 * has `send_command` queue the frame, then records the waiter in `pending` under the same number,
 * where the loop finds it when the answer comes.
 */
#include "engine/engine_state.hpp"

#include "core/utf8.hpp"
#include "engine/engine_links.hpp"
#include "engine/pipe_frames.hpp"

namespace vorn::engine {

namespace {

constexpr std::size_t pending_call_limit = 1024;
constexpr std::size_t error_message_characters = 200;

}  // namespace

std::string_view lock_mode_name(LockMode mode) {
  switch (mode) {
    case LockMode::none: return "none";
    case LockMode::typed: return "typed";
    case LockMode::approved: return "approved";
    case LockMode::handed_back: return "handed_back";
    case LockMode::asked: return "asked";
  }
  return "none";
}

// The pointer reaches into the `tabs` vector, so it must not be kept across a change that adds or
// removes tabs.
TabRecord* EngineState::find_tab(std::uint32_t id) {
  for (auto& tab : tabs)
    if (tab.id == id) return &tab;
  return nullptr;
}

TabRecord* EngineState::tab_of_session(std::string_view session_id) {
  for (auto& tab : tabs)
    if (tab.session_id == session_id) return &tab;
  return nullptr;
}

TabRecord* EngineState::current() { return current_tab ? find_tab(*current_tab) : nullptr; }

// The first reason stays, so failures that follow from it do not hide the cause.
void EngineState::set_end_reason(std::string reason) {
  if (!end_reason) end_reason = std::move(reason);
}

void EngineState::notify(Json notice) {
  if (links) links->notices.try_send(boost::system::error_code{}, std::optional<Json>(std::move(notice)));
}

// A number is used up even when queuing fails. Starting from 100, a failed first command leaves
// 101 for the next.
std::pair<bool, std::uint64_t> send_command(EngineState& state, const std::string* session_id, std::string_view method,
                                            const Json& params) {
  std::uint64_t id = state.next_command_id++;
  bool queued = state.links && state.links->outbound.try_send(boost::system::error_code{},
                                                              command_frame(id, method, params, session_id));
  if (!queued) state.set_end_reason("unsound");
  return {queued, id};
}

void call_command(EngineState& state, const std::string* session_id, std::string_view method, const Json& params,
                  Duration deadline, Waiter waiter) {
  auto* reply = std::get_if<ReplySlot<CallResult>>(&waiter);
  // Checked before sending, so no command goes out whose answer could not be recorded: with 1024
  // calls pending, the next is turned away unsent.
  if (state.pending.size() >= pending_call_limit) {
    if (reply) reply->answer(std::unexpected(std::string("busy")));
    else state.set_end_reason("unsound");
    return;
  }
  auto [queued, id] = send_command(state, session_id, method, params);
  if (!queued) {
    if (reply) reply->answer(std::unexpected(std::string("gone")));
    return;
  }
  state.pending.emplace(id, PendingCall{state.now() + deadline, std::move(waiter)});
}

// An `error` member wins even beside a `result`; a message with neither gives "failed".
CallResult answer_of(const Json& message) {
  auto error = message.find("error");
  auto result = message.find("result");
  if (error == message.end() && result != message.end()) return *result;
  std::string text = "failed";
  if (error != message.end() && error->is_object()) {
    auto text_member = error->find("message");
    if (text_member != error->end() && text_member->is_string())
      text = first_characters(utf8_lossy(text_member->get_ref<const std::string&>()), error_message_characters);
  }
  return std::unexpected(std::move(text));
}

}  // namespace vorn::engine
