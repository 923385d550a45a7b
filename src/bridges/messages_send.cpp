/*
 * Sends one message by running a fixed AppleScript and then watching the Messages database for the
 * outcome. send_message checks the input, chooses the kinds of service to try, and for each notes
 * the newest row id, runs the script and polls for a newer outgoing row to the same recipient.
 * Only a definite failure leads on to the next kind; a timeout or a permission refusal ends the
 * attempt. The script runner and the pause are passed in through MessagesSender, so the flow
 * itself starts no process and does no sleeping directly.
 */
#include "bridges/messages_send.hpp"

#include "bridges/sqlite_reader.hpp"
#include "core/utf8.hpp"

#include <sys/wait.h>

#include <algorithm>
#include <thread>

namespace vorn {

// Recipient and text arrive through argv instead of being pasted into the source, so quotes or
// line breaks in them cannot change the script.
const std::string_view messages_send_script =
    "on run argv\n"
    "  set theTarget to item 1 of argv\n"
    "  set theText to item 2 of argv\n"
    "  set theKind to item 3 of argv\n"
    "  tell application \"Messages\"\n"
    "    if theKind is \"SMS\" then\n"
    "      set theAccount to 1st account whose service type = SMS\n"
    "    else\n"
    "      set theAccount to 1st account whose service type = iMessage\n"
    "    end if\n"
    "    send theText to participant theTarget of theAccount\n"
    "  end tell\n"
    "end run";

namespace {

// send_message recognises this refusal by the words "isn't allowed", so they must stay in the
// sentence.
constexpr std::string_view not_allowed =
    "Vorn isn't allowed to control Messages: System Settings → Privacy & Security → Automation → Vorn, turn on "
    "Messages";
// Finds the newest outgoing row after the one noted before the send. A comparison with NULL is
// never true in SQL, so an unknown starting row matches nothing.
constexpr std::string_view delivery_sql =
    "SELECT m.error, m.is_sent FROM message m LEFT JOIN handle h ON h.ROWID = m.handle_id WHERE m.ROWID > ?1 AND "
    "m.is_from_me = 1 AND h.id = ?2 ORDER BY m.ROWID DESC LIMIT 1";
constexpr auto watch_step = std::chrono::milliseconds(500);

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The length counts the optional plus sign: up to 17 digits without it, 16 with it. Spaces, dashes
// and brackets are refused.
bool is_phone_number(std::string_view to) {
  if (to.size() < 6 || to.size() > 17) return false;
  std::string_view digits = to.starts_with('+') ? to.substr(1) : to;
  return !digits.empty() && std::ranges::all_of(digits, is_digit);
}

// Wants exactly one "@", neither first nor last, and otherwise only ASCII letters, digits and the
// few signs listed.
bool is_address(std::string_view to) {
  if (to.size() > 200) return false;
  const auto at = to.find('@');
  if (at == std::string_view::npos || at == 0 || at + 1 == to.size() || to.find('@', at + 1) != std::string_view::npos) {
    return false;
  }
  return std::ranges::all_of(to, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '@' || c == '.' || c == '_' ||
           c == '+' || c == '-';
  });
}

// A named service gets a single attempt, and any name but "SMS" means iMessage. Without one, a
// phone number may fall back to SMS, but an address may not.
std::vector<std::string> kinds_to_try(std::string_view to, const std::optional<std::string>& service) {
  if (service) return {*service == "SMS" ? "SMS" : "iMessage"};
  if (to.find('@') != std::string_view::npos) return {"iMessage"};
  return {"iMessage", "SMS"};
}

std::optional<std::int64_t> newest_row(const std::filesystem::path& chat_db) {
  auto db = ReadonlyDb::open(chat_db);
  if (!db) return std::nullopt;
  auto newest = query_integer(*db, "SELECT COALESCE(MAX(ROWID), 0) FROM message");
  if (!newest || !*newest) return std::nullopt;
  return **newest;
}

// The unknown value covers a row not there yet, a row with neither mark, and a database that could
// not be read.
enum class Delivery { unknown, sent, failed };

// Takes one look through a fresh connection. The recipient must equal the stored handle exactly,
// or the result stays unknown. An error code outweighs the sent mark.
Delivery delivery(const std::filesystem::path& chat_db, std::optional<std::int64_t> before, std::string_view to) {
  auto db = ReadonlyDb::open(chat_db);
  if (!db) return Delivery::unknown;
  auto query = db->prepare(delivery_sql);
  if (!query) return Delivery::unknown;
  if (!(before ? query->bind(1, *before) : query->bind_null(1)) || !query->bind(2, to)) return Delivery::unknown;
  auto row = query->step();
  if (!row || !*row) return Delivery::unknown;
  const auto error = query->integer(0);
  const auto sent = query->integer(1);
  if (error && error->value_or(0) != 0) return Delivery::failed;
  if (sent && sent->value_or(0) == 1) return Delivery::sent;
  return Delivery::unknown;
}

// Keeps only the last line of the error output, cut to 200 characters, to fit into one sentence
// for the person.
std::string refusal_line(std::string_view errors) {
  const auto lines = text_lines(errors);
  if (lines.empty()) return "Messages refused it";
  return first_characters(trim_unicode_space(lines.back()), 200);
}

}  // namespace

// The returned function owns its copy of the program path and limit, so it can outlive this call.
MessagesScriptRunner system_script_runner(std::filesystem::path program, std::chrono::milliseconds limit) {
  return [program = std::move(program), limit](const std::vector<std::string>& args) {
    ChildCommand command;
    command.program = program.string();
    command.args = args;
    command.env_removed = scrubbed_child_variables();
    return run_captured(std::move(command), limit);
  };
}

MessagesSender system_messages_sender() {
  return {system_script_runner(), [](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); }};
}

std::expected<void, std::string> send_message(const MessagesSender& sender, const std::filesystem::path& chat_db,
                                              std::string_view to, std::string_view text,
                                              const std::optional<std::string>& service) {
  if (!is_phone_number(to) && !is_address(to)) return std::unexpected(std::string("that isn't a phone number or an address"));
  if (text.size() > 8000 || trim_unicode_space(text).empty()) {
    return std::unexpected(std::string("nothing to send, or too long"));
  }
  const auto kinds = kinds_to_try(to, service);
  std::string last_failure;
  for (std::size_t k = 0; k < kinds.size(); ++k) {
    const std::string& kind = kinds[k];
    // Must be read before the script runs: if the newest row is 900, only 901 and later can count
    // as this message, and an older one to the same person is not mistaken for it.
    const auto before = newest_row(chat_db);
    // The "--" ends the options, so a recipient beginning with "-" is not taken for one.
    auto run = sender.run({"-e", std::string(messages_send_script), "--", std::string(to), std::string(text), kind});
    std::string failure;
    if (!run) {
      failure = "couldn't reach Messages: " + run.error();
    } else if (run->timed_out) {
      // It may have gone out after all: trying the other kind could reach the person twice.
      return std::unexpected(std::string("Messages didn't answer in time, so it may not have been sent"));
    } else if (!WIFEXITED(run->status) || WEXITSTATUS(run->status) != 0) {
      const std::string errors = utf8_lossy(run->err);
      const bool refused = errors.find("-1743") != std::string::npos ||
                           errors.find("Not authorized") != std::string::npos ||
                           errors.find("not allowed") != std::string::npos;
      failure = refused ? std::string(not_allowed) : "Messages didn't send it: " + refusal_line(errors);
    } else {
      // Sixteen checks of half a second give about 8 seconds while another kind is left to try,
      // and eight give about 4 on the last.
      const int checks = k + 1 < kinds.size() ? 16 : 8;
      for (int check = 0; check < checks && failure.empty(); ++check) {
        sender.pause(watch_step);
        switch (delivery(chat_db, before, to)) {
          case Delivery::sent: return {};
          case Delivery::failed:
            failure = std::string("Messages couldn't deliver it as ") + (kind == "SMS" ? "a text" : "an iMessage");
            break;
          case Delivery::unknown: break;
        }
      }
      // No word either way: counted as sent, never reported as failed without evidence.
      if (failure.empty()) return {};
    }
    // A missing permission would stop the other kind as well, so there is no second attempt.
    if (failure.find("isn't allowed") != std::string::npos) return std::unexpected(failure);
    last_failure = std::move(failure);
  }
  return std::unexpected(last_failure.empty() ? std::string("Messages didn't send it") : last_failure);
}

}  // namespace vorn
