/*
 * Reads a command's arguments by name and shapes its results and error texts. Every getter goes
 * through one lookup, which yields null for a missing argument, so the optional getters treat
 * missing and null alike. The plain getters convert without looking at the kind first, so they
 * suit arguments already checked.
 */
#include "ground/commands.hpp"

namespace vorn {

const Json& CommandArgs::value(std::string_view key) const {
  // The first entry of that name wins.
  for (const auto& [name, value] : values_) {
    if (name == key) return value;
  }
  // Static, so the returned reference outlives the call.
  static const Json absent;
  return absent;
}

std::string CommandArgs::text(std::string_view key) const { return value(key).get<std::string>(); }

std::optional<std::string> CommandArgs::optional_text(std::string_view key) const {
  const Json& v = value(key);
  return v.is_string() ? std::optional(v.get<std::string>()) : std::nullopt;
}

bool CommandArgs::boolean(std::string_view key) const { return value(key).get<bool>(); }

std::optional<bool> CommandArgs::optional_boolean(std::string_view key) const {
  const Json& v = value(key);
  return v.is_boolean() ? std::optional(v.get<bool>()) : std::nullopt;
}

std::uint32_t CommandArgs::count(std::string_view key) const {
  return static_cast<std::uint32_t>(value(key).get<std::uint64_t>());
}

std::optional<std::uint64_t> CommandArgs::optional_whole(std::string_view key) const {
  const Json& v = value(key);
  // Only null counts as absent here; a value of another kind goes to the conversion, unlike in the
  // optional text and boolean getters.
  return v.is_null() ? std::nullopt : std::optional(v.get<std::uint64_t>());
}

const Json& CommandArgs::record(std::string_view key) const { return value(key); }

std::optional<Agent> CommandArgs::optional_agent(std::string_view key) const {
  const Json& v = value(key);
  if (v.is_null()) return std::nullopt;
  auto agent = deserialize_agent(v);
  // An agent that can't be read gives the same empty result as none.
  return agent ? std::optional(*agent) : std::nullopt;
}

std::expected<void, std::string> require_main_window(std::string_view label) {
  if (label == main_label) return {};
  return std::unexpected(std::string("not allowed from this window"));
}

CommandResult to_response(const std::expected<void, std::string>& result) {
  // Success without a value is answered as JSON null.
  if (result) return Json(nullptr);
  return std::unexpected(result.error());
}

std::string argument_error(std::string_view command, std::string_view key, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

}  // namespace vorn
