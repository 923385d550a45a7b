/*
 * Drives project terminals from opening to closing against a service and a computer that the
 * fixture sets up. open() runs open_box_terminal with a sink, the sink turns output and closes
 * into entries of `reports`, and the tests compare those entries with what the computer received.
 * Open terminals are kept in st->boxes, so input and closes find them there by id. Reports arrive
 * in their own time, so a test waits for one before it counts.
 */
#include "account/account_fixture.hpp"
#include "account/box_terminals.hpp"
#include "standin/box_service.hpp"
#include "standin/pty_computer.hpp"
#include "streams/stream_fixture.hpp"

namespace vorn {
namespace {

using standin::test_project_id;

struct TerminalSink : BoxSink {
  testing::Reports& reports;
  explicit TerminalSink(testing::Reports& r) : reports(r) {}
  void event(const std::string&, Json) override {}
  void state(const std::string&, std::string_view) override {}
  void pty(const PtyMessage& message) override {
    // Only the closed entry carries the terminal id. Output of two terminals on the same reports
    // can't be told apart.
    if (message.kind == PtyMessage::Kind::closed) reports.add(Json{{"closed", message.term_id}});
    else reports.add(Json{{"output", message.data}});
  }
  void signed_out() override {}
};

struct Terminals : testing::AccountFixture {
  standin::BoxService computers{server};
  standin::PtyComputer computer;
  testing::Reports reports;
  BoxAccess access;

  // The sign-in is stored and the project registered before any open(), and box_access gets the
  // state once its boxes are in place.
  Terminals() {
    service.add_person("ada@example.com", {"pw"});
    auto pair = service.issue("ada@example.com");
    EXPECT_TRUE(store->save(server.url(), {pair.access_token, pair.refresh_token, "dev-standin", 4'000'000'000}));
    computers.add_project(std::string(test_project_id), computer.origin());
    st->boxes = std::make_shared<BoxState>();
    access = box_access(*st);
  }
  // Closes what a test left open while `reports` and `computer` still exist: members go only after
  // this body has run, and the sinks refer to `reports`.
  ~Terminals() override { reset_boxes(*st->boxes); }
  std::expected<std::string, ApiError> open(std::string project = std::string(test_project_id)) {
    return run(open_box_terminal(access, runtime.executor(), std::move(project), std::make_shared<TerminalSink>(reports)));
  }
};

// The scheme changes from https to wss or http to ws, the port stays, and the ticket is
// form-encoded: in "t k/1" the space becomes + and the slash %2F.
TEST(PtySocketUrl, SchemesAndTicket) {
  EXPECT_EQ(pty_socket_url("https://code-0123456789.example.test", "pty1", "t k/1"),
            "wss://code-0123456789.example.test/api/pty/pty1/connect?ticket=t+k%2F1");
  EXPECT_EQ(pty_socket_url("http://127.0.0.1:3000", "pty1", "x"), "ws://127.0.0.1:3000/api/pty/pty1/connect?ticket=x");
  EXPECT_FALSE(pty_socket_url("http://127.0.0.1:3000", "a/b", "x"));
  EXPECT_FALSE(pty_socket_url("ftp://127.0.0.1", "pty1", "x"));
}

TEST_F(Terminals, RelaysBothWaysAndClosesOnce) {
  auto term = open();
  ASSERT_TRUE(term) << term.error().detail;
  // The id handed out is 36 characters long, so it isn't the computer's "pty1", which shows up in
  // the request paths.
  EXPECT_EQ(term->size(), 36u);
  const auto requests = computer.requests();
  // Opening takes three requests in this order: create the terminal, ask for a ticket, connect
  // with it.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].target, "/api/pty");
  EXPECT_EQ(Json::parse(requests[0].body), (Json{{"command", "/bin/bash"}, {"args", {"-l"}}, {"title", "Vorn"}}));
  EXPECT_FALSE(requests[0].ticket_header);
  EXPECT_EQ(requests[1].target, "/api/pty/pty1/connect-token");
  EXPECT_EQ(requests[1].ticket_header, "1");
  EXPECT_EQ(requests[2].target, "/api/pty/pty1/connect?ticket=t+k%2F1");
  EXPECT_EQ(requests[2].authorization, "Bearer box-token-1");
  EXPECT_EQ(requests[2].user_agent, "VornDesktop/0.2.34");

  ASSERT_TRUE(send_pty_input(*st->boxes, *term, "binary"));
  ASSERT_TRUE(send_pty_input(*st->boxes, *term, std::string(pty_input_limit, 'a')));
  ASSERT_TRUE(send_pty_input(*st->boxes, *term, "ls"));
  ASSERT_TRUE(reports.wait_for(Json{{"output", "out:ls"}}));
  EXPECT_EQ(computer.received().front(), "binary");
  // Three inputs went out before this, and two entries came back: the one for the limit-sized text
  // and "out:ls".
  EXPECT_EQ(reports.entries().size(), 2u);  // the binary answer gave nothing
  // The limit is inclusive: exactly pty_input_limit bytes went through above, one more is refused.
  EXPECT_EQ(send_pty_input(*st->boxes, *term, std::string(pty_input_limit + 1, 'a')).error(),
            "That’s too much to paste into the terminal at once.");
  // Size is checked before the id is looked up, so an unknown terminal gives the same sentence.
  EXPECT_EQ(send_pty_input(*st->boxes, "nope", std::string(pty_input_limit + 1, 'a')).error(),
            "That’s too much to paste into the terminal at once.");

  close_box_terminal(*st->boxes, *term);
  close_box_terminal(*st->boxes, *term);
  ASSERT_TRUE(reports.wait_for(Json{{"closed", *term}}));
  ASSERT_TRUE(computer.wait_sockets_closed());
  EXPECT_EQ(reports.count(Json{{"closed", *term}}), 1u);
  EXPECT_EQ(send_pty_input(*st->boxes, *term, "x").error(), "The terminal has closed.");
}

TEST_F(Terminals, AComputerThatNeverAnswersTheCloseStillEndsTheTerminalAtOnce) {
  computer.ignore_closes();
  auto term = open();
  ASSERT_TRUE(term);
  close_box_terminal(*st->boxes, *term);
  ASSERT_TRUE(computer.wait_received(1));
  EXPECT_EQ(computer.received(), std::vector<std::string>{"close-frame"});
  ASSERT_TRUE(reports.wait_for(Json{{"closed", *term}}));
  EXPECT_EQ(computer.open_sockets(), 1u);  // the close went unanswered, yet the terminal is over
  ASSERT_TRUE(computer.wait_sockets_closed());  // and the connection is ended after a bounded wait
  EXPECT_EQ(reports.count(Json{{"closed", *term}}), 1u);
}

TEST_F(Terminals, ComputerEndingTheSocketEndsTheTerminal) {
  auto term = open();
  ASSERT_TRUE(term);
  ASSERT_TRUE(send_pty_input(*st->boxes, *term, "bye"));
  ASSERT_TRUE(reports.wait_for(Json{{"closed", *term}}));
  EXPECT_EQ(send_pty_input(*st->boxes, *term, "x").error(), "The terminal has closed.");
  EXPECT_TRUE(st->boxes->terminals.copy().empty());
}

TEST_F(Terminals, LeaveAndResetCloseTheirTerminals) {
  auto first = open();
  auto second = open();
  ASSERT_TRUE(first && second);
  // A project that owns neither terminal: both must stay, and only the reset ends them.
  leave_box(*st->boxes, "cp_aaaaaaaaaa");
  EXPECT_EQ(st->boxes->terminals.copy().size(), 2u);
  reset_boxes(*st->boxes);
  ASSERT_TRUE(reports.wait_for(Json{{"closed", *first}}));
  ASSERT_TRUE(reports.wait_for(Json{{"closed", *second}}));
  ASSERT_TRUE(computer.wait_sockets_closed());
}

TEST_F(Terminals, OpeningFailures) {
  // An id with a slash can't be one path segment, so opening stops after the create request.
  computer.create_answer(Json{{"data", {{"id", "a/b"}}}});
  EXPECT_EQ(write_api_error(open().error()),
            write_api_error(box_error(502, "The project’s terminal didn’t start. Try again.")));
  EXPECT_EQ(computer.requests().size(), 1u);  // no ticket asked for
  EXPECT_EQ(write_api_error(open("cp_x").error()), write_api_error(make_api_error(404, "no such project")));
  EXPECT_TRUE(st->boxes->terminals.copy().empty());
}

}  // namespace
}  // namespace vorn
