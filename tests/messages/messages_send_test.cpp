// Sending through Messages: the checks, the exact script and arguments, the kinds tried, the
// delivery watch on the database, the sentences, and the time limit on the script runner.
#include "bridges/messages_send.hpp"
#include "messages/messages_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <signal.h>
#include <sys/wait.h>

namespace vorn::testing {
namespace {

// Plays the script runner: records each run and answers with the scripted outcome, writing the
// row the Messages application would write for it.
struct ScriptedMessages {
  // What one run of the script does. The defaults are an exit without an error and no row, meaning
  // Messages accepted the script but the database never shows the message.
  struct Outcome {
    int exit_code = 0;
    std::string errors;
    std::optional<Row> row;  // written into the database when the script "sends"
  };
  MessagesHome& m;
  std::vector<Outcome> outcomes;
  std::vector<std::vector<std::string>> runs;
  int pauses = 0;

  // Both callables keep a pointer to this object, so it has to outlive the sender and the calls
  // made with it.
  MessagesSender sender() {
    return {[this](const std::vector<std::string>& args) -> std::expected<CapturedRun, std::string> {
              runs.push_back(args);
              // Outcomes are used in the order of the runs. A run beyond the list makes at()
              // throw, so an unplanned extra attempt can't go unnoticed.
              const Outcome outcome = outcomes.at(runs.size() - 1);
              // Written before the run returns, as the delivery watch only starts looking
              // afterwards.
              if (outcome.row) m.add(*outcome.row);
              CapturedRun run;
              run.status = outcome.exit_code << 8;  // as waitpid reports an exit
              run.err = outcome.errors;
              return run;
            },
            [this](std::chrono::milliseconds) { ++pauses; }};
  }
};

// The error and the sent mark go into the guid, so the rows of one case differ: 22 and 0 give
// "out-220", 0 and 1 give "out-01".
Row outgoing(const std::string& to, std::int64_t error, std::int64_t sent) {
  return {.guid = "out-" + std::to_string(error) + std::to_string(sent), .text = "hi", .from_me = 1, .date = 1,
          .handle = to, .error = error, .is_sent = sent};
}

TEST(MessagesSend, RecipientAndTextChecks) {
  MessagesHome m;
  // Enough default outcomes for the accepted cases, each of which runs the script once; the
  // refused ones must not reach it.
  ScriptedMessages messages{m, {{}, {}, {}, {}, {}}};
  const std::string refused_to = "that isn't a phone number or an address";
  const std::string refused_text = "nothing to send, or too long";
  // The pairs sit on the limits: 17 digits pass and 18 don't, 8,000 characters pass and 8,001
  // don't. An address needs exactly one @ with something on both sides, and letters outside ASCII
  // are refused.
  struct Case {
    std::string to;
    std::string text;
    std::optional<std::string> failure;
  } cases[] = {
      {"+1234567", "hi", std::nullopt},
      {"12345", "hi", refused_to},
      {std::string(17, '1'), "hi", std::nullopt},
      {std::string(18, '1'), "hi", refused_to},
      {"a@b@c", "hi", refused_to},
      {"@b.example", "hi", refused_to},
      {"a@", "hi", refused_to},
      {"zoë@example.com", "hi", refused_to},
      {"a.b+c_d-e@example.com", "hi", std::nullopt},
      {"+1234567", std::string(8001, 'x'), refused_text},
      {"+1234567", " \n\t ", refused_text},
      {"+1234567", std::string(8000, 'x'), std::nullopt},
  };
  for (const auto& c : cases) {
    // Naming SMS leaves a single kind to try, so no case uses up a second outcome.
    auto sent = send_message(messages.sender(), m.chat_db, c.to, c.text, std::string("SMS"));
    EXPECT_EQ(sent ? std::nullopt : std::optional(sent.error()), c.failure) << c.to;
  }
}

TEST(MessagesSend, RunsTheFixedScriptWithTheMessageAsArguments) {
  // The size and the line count pin the script down, so even a small edit to it shows up here.
  EXPECT_EQ(messages_send_script.size(), 390u);
  EXPECT_EQ(std::count(messages_send_script.begin(), messages_send_script.end(), '\n'), 12);
  MessagesHome m;
  ScriptedMessages messages{m, {{.row = outgoing("+15550001111", 0, 1)}}};
  EXPECT_TRUE(send_message(messages.sender(), m.chat_db, "+15550001111", " hi \"there\" ", std::nullopt));
  ASSERT_EQ(messages.runs.size(), 1u);
  // The text travels as an argument and never becomes part of the script, so its quotes need no
  // escaping and its outer spaces survive.
  EXPECT_EQ(messages.runs[0], (std::vector<std::string>{"-e", std::string(messages_send_script), "--", "+15550001111",
                                                        " hi \"there\" ", "iMessage"}));
  EXPECT_EQ(messages.pauses, 1) << "sent as soon as the database shows it";
}

TEST(MessagesSend, KindsTriedAndTheirOutcomes) {
  using Outcome = ScriptedMessages::Outcome;
  const std::string phone = "+15550001111";
  const std::string automation =
      "Vorn isn't allowed to control Messages: System Settings → Privacy & Security → Automation → Vorn, turn on "
      "Messages";
  // With no service named, a phone number is tried as iMessage and then as SMS, and the last
  // failure is the one reported. A refusal to control Messages ends the attempts, because another
  // kind would meet the same refusal. Of a longer error output only the last line is shown,
  // trimmed.
  struct Case {
    std::string name;
    std::string to;
    std::optional<std::string> service;
    std::vector<Outcome> outcomes;
    std::optional<std::string> failure;
    std::vector<std::string> kinds;
  } cases[] = {
      {"iMessage fails, SMS sends", phone, std::nullopt,
       {{.row = outgoing(phone, 22, 0)}, {.row = outgoing(phone, 0, 1)}}, std::nullopt, {"iMessage", "SMS"}},
      {"both fail: the SMS failure", phone, std::nullopt,
       {{.row = outgoing(phone, 22, 0)}, {.row = outgoing(phone, 7, 0)}}, "Messages couldn't deliver it as a text",
       {"iMessage", "SMS"}},
      {"automation refused stops at once", phone, std::nullopt,
       {{.exit_code = 1, .errors = "execution error: Not authorized to send Apple events (-1743)\n"}}, automation,
       {"iMessage"}},
      {"an empty refusal", "a@b.example", std::nullopt, {{.exit_code = 1}}, "Messages didn't send it: Messages refused it",
       {"iMessage"}},
      {"the last line of the refusal", phone, std::string("SMS"),
       {{.exit_code = 1, .errors = "first\n  Can't get participant.  \n"}}, "Messages didn't send it: Can't get participant.",
       {"SMS"}},
      {"another service is iMessage", phone, std::string("RCS"), {{.row = outgoing(phone, 0, 1)}}, std::nullopt,
       {"iMessage"}},
      {"no word at all counts as sent", phone, std::string("SMS"), {{}}, std::nullopt, {"SMS"}},
  };
  for (const auto& c : cases) {
    MessagesHome m;
    // Its error of 9 would be taken for a failed delivery if the watch didn't limit itself to rows
    // added after the send began.
    m.add(outgoing(phone, 9, 0));  // an earlier failed message to the same person is not this one
    ScriptedMessages messages{m, c.outcomes};
    auto sent = send_message(messages.sender(), m.chat_db, c.to, "hi", c.service);
    EXPECT_EQ(sent ? std::nullopt : std::optional(sent.error()), c.failure) << c.name;
    std::vector<std::string> kinds;
    // The kind is the last argument of each run, so this list gives the attempts in order.
    for (const auto& run : messages.runs) kinds.push_back(run.back());
    EXPECT_EQ(kinds, c.kinds) << c.name;
  }
}

TEST(MessagesSend, WatchesSixteenTimesWhenAnotherKindRemainsElseEight) {
  MessagesHome m;
  // One outcome without a row: the watch runs to its end, and the silence counts as sent. Trying
  // SMS as well would ask for a second outcome and throw.
  ScriptedMessages two_kinds{m, {{}}};
  EXPECT_TRUE(send_message(two_kinds.sender(), m.chat_db, "+15550001111", "hi", std::nullopt));
  EXPECT_EQ(two_kinds.pauses, 16);
  ScriptedMessages one_kind{m, {{}}};
  // With SMS named there is no other kind to fall back on, so the watch is half as long.
  EXPECT_TRUE(send_message(one_kind.sender(), m.chat_db, "+15550001111", "hi", std::string("SMS")));
  EXPECT_EQ(one_kind.pauses, 8);
}

TEST(MessagesSend, TheScriptRunnerIsBoundInTime) {
  MessagesHome m;
  const auto hang = m.dir / "hang.sh";
  // The shell writes down its process id and then exec turns that same process into sleep, so the
  // id in the file is the one that hangs.
  write_file(hang, "#!/bin/sh\necho $$ > \"" + (m.dir / "pid").string() + "\"\nexec sleep 600\n");
  std::filesystem::permissions(hang, std::filesystem::perms::owner_all);
  // Half a second against a sleep of 600, so the limit is certain to end the run; the pause does
  // nothing, to keep the test quick.
  MessagesSender sender{system_script_runner(hang, std::chrono::milliseconds(500)), [](auto) {}};
  auto sent = send_message(sender, m.chat_db, "+15550001111", "hi", std::nullopt);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), "Messages didn't answer in time, so it may not have been sent");
  const pid_t pid = std::stoi(read_file(m.dir / "pid"));
  // Signal 0 only asks whether the process exists. One that was killed but not yet waited for
  // would still answer, so this also shows that the runner collected it.
  EXPECT_NE(::kill(pid, 0), 0) << "the hung runner was ended";

  // A program that can't be started is reported with a sentence of its own, apart from one that
  // ran and was refused.
  MessagesSender missing{system_script_runner(m.dir / "no-such-program"), [](auto) {}};
  sent = send_message(missing, m.chat_db, "+15550001111", "hi", std::string("SMS"));
  ASSERT_FALSE(sent);
  EXPECT_TRUE(sent.error().starts_with("couldn't reach Messages: ")) << sent.error();
}

}  // namespace
}  // namespace vorn::testing
