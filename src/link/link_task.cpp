/*
 * Keeps a websocket to the service open and runs the requests that arrive over it. link_loop gets
 * a token, opens the socket and hands it to run_connection, whose read and write loops share a
 * Connection on the link's strand. Binary frames open streams or feed their input; text messages
 * carry control. Operations run on the plain executor and reach the socket only through queues
 * that write_loop empties. cancel_all raises a generation number, which makes older streams give
 * up and their queued frames be discarded.
 */
#include "link/link_task.hpp"

#include "core/race.hpp"
#include "core/wake_signal.hpp"
#include "link/link_frame.hpp"
#include "net/websocket_client.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <variant>

namespace vorn {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

// A stream's input frames in arrival order; ended when the service ends the input or the stream is
// dropped, after which new frames are discarded and the reader gets what is left, then nothing.
class StreamInput {
 public:
  // After full the caller may wait and try again; after ended the frame is lost for good.
  enum class Push { queued, full, ended };

  Push try_push(std::string bytes) {
    std::lock_guard hold(lock_);
    if (ended_) return Push::ended;
    if (frames_.size() >= link_input_frames) return Push::full;
    frames_.push_back(std::move(bytes));
    arrived_.notify();
    return Push::queued;
  }
  // Leaves frames_ alone, so next() still hands out what was queued before it answers nullopt. A
  // second call changes nothing.
  void end() {
    std::lock_guard hold(lock_);
    ended_ = true;
    arrived_.notify();
  }
  // The inner scope releases the lock before the wait; held across co_await it would block
  // try_push and might be unlocked on another thread. After a wake the queue is looked at again,
  // since the signal only says that something changed.
  asio::awaitable<std::optional<std::string>> next() {
    for (;;) {
      {
        std::lock_guard hold(lock_);
        if (!frames_.empty()) {
          std::string bytes = std::move(frames_.front());
          frames_.pop_front();
          room_.notify();
          co_return bytes;
        }
        if (ended_) co_return std::nullopt;
      }
      co_await arrived_.wait();
    }
  }
  asio::awaitable<void> wait_for_room() { co_await room_.wait(); }

 private:
  std::mutex lock_;
  std::deque<std::string> frames_;
  bool ended_ = false;
  WakeSignal arrived_;
  WakeSignal room_;
};

// generation is the connection's number when the message was made. text marks a control reply,
// which is sent whatever its generation.
struct Outgoing {
  bool text = false;
  std::uint64_t generation = 0;
  std::string bytes;
};

// The table and the LinkStream hold copies that share one cancel flag and one input queue.
// sequence tells apart two streams that used the same id one after the other.
struct Entry {
  std::shared_ptr<std::atomic<bool>> cancel;
  std::shared_ptr<StreamInput> input;
  std::uint64_t sequence = 0;
};

// An empty ConnectionEnd{} means failed, which link_loop answers by reconnecting.
enum class EndKind { stopped, closed, failed };
struct ConnectionEnd {
  EndKind kind = EndKind::failed;
  std::uint16_t code = 0;  // of a close by the service
};

// Everything one connection shares with its request streams. Request streams may outlive it; once
// it has ended their sends give up.
struct Connection {
  // The frame queue lives on the link's own runtime, so a send still waiting when the runtime
  // goes is destroyed with it.
  explicit Connection(const asio::any_io_executor& executor) : frames(executor, link_frame_queue) {}

  std::shared_ptr<LinkHost> host;
  asio::any_io_executor stream_executor;
  std::shared_ptr<LinkClock> clock;

  // Each stream remembers this number from its start, so raising it once cancels them all.
  std::atomic<std::uint64_t> generation{0};
  // Holds 32 frames; when it is full the sending operation is suspended, so a slow socket slows
  // the work down instead of filling memory.
  asio::experimental::concurrent_channel<void(error_code, Outgoing)> frames;
  std::mutex control_lock;
  // Pongs and refusals come from the reading side, which must not wait for the socket, so they
  // have a queue of their own, limited by pending.
  std::deque<Outgoing> control;
  std::atomic<std::size_t> pending{0};
  std::atomic<bool> overflow{false};
  WakeSignal writable;

  std::mutex table_lock;
  std::map<std::uint32_t, Entry> table;
  std::uint64_t sequence = 0;

  // Reached only on the link's strand.
  bool peer = false;
  // Set by messages and by websocket control frames alike, so an idle socket that still gets pings
  // counts as alive.
  LinkClock::time_point last_received;
  std::optional<ConnectionEnd> end;
  WakeSignal ended;

  // The first reason wins: run_connection calls this again during teardown, and a close code
  // recorded earlier must survive that.
  void finish(ConnectionEnd reason) {
    if (!end) end = reason;
    ended.notify();
  }

  // Never waits for room. With the limit at 2047, a message that finds 2047 pending is still
  // queued as number 2048; the next is dropped and sets overflow, on which read_loop ends the
  // connection.
  void push_control(Outgoing message) {
    if (pending.load() > link_control_limit) {
      overflow = true;
      return;
    }
    ++pending;
    {
      std::lock_guard hold(control_lock);
      control.push_back(std::move(message));
    }
    writable.notify();
  }

  // Carries the current generation, so a refusal still queued when the peer leaves is discarded
  // like a stream frame.
  void refuse(std::uint32_t id) { push_control({false, generation.load(), link_frame(link_kind::refused, id, {})}); }

  // Pongs are always sent; a frame queued before the last cancel is discarded.
  std::optional<Outgoing> next_sendable() {
    // Stale frames are skipped here rather than returned, so an empty answer tells write_loop that
    // nothing is left to send and it may sleep.
    for (;;) {
      auto message = next_outgoing();
      if (!message || message->text || message->generation == generation.load()) return message;
    }
  }

  // Control messages go first, so a pong doesn't wait behind queued answers. The handler runs
  // inside try_receive or not at all, so frame is already settled on return.
  std::optional<Outgoing> next_outgoing() {
    {
      std::lock_guard hold(control_lock);
      if (!control.empty()) {
        Outgoing message = std::move(control.front());
        control.pop_front();
        --pending;
        return message;
      }
    }
    std::optional<Outgoing> frame;
    frames.try_receive([&](error_code error, Outgoing message) {
      if (!error) frame = std::move(message);
    });
    return frame;
  }

  // The service can open an id again while the old task is still winding down. If id 5 had
  // sequence 1 and now has sequence 9, the late call for 5 and 1 must leave the new entry in
  // place.
  void remove_entry(std::uint32_t id, std::uint64_t stream_sequence) {
    std::lock_guard hold(table_lock);
    if (auto found = table.find(id); found != table.end() && found->second.sequence == stream_sequence)
      table.erase(found);
  }

  // Every running stream is cut off from the wire; what it already queued is discarded.
  void cancel_all() {
    // Raised first, so existing streams count as cancelled even before their own flags are set
    // below.
    ++generation;
    std::map<std::uint32_t, Entry> dropped;
    {
      std::lock_guard hold(table_lock);
      // Swapped out so that the streams are ended without holding table_lock, which finishing
      // tasks need in remove_entry.
      dropped.swap(table);
    }
    for (auto& [id, entry] : dropped) {
      *entry.cancel = true;
      // Wakes an operation that is waiting for input and would otherwise stay suspended.
      entry.input->end();
    }
    host->link_peer_gone();
  }
};

// The side of a stream that an operation sees. It owns a share of the Connection, so an operation
// may finish after the connection has ended.
class LinkStream final : public RequestStream {
 public:
  LinkStream(std::shared_ptr<Connection> connection, std::uint32_t id, Entry entry, std::string payload)
      : connection_(std::move(connection)),
        id_(id),
        generation_(connection_->generation.load()),
        entry_(std::move(entry)),
        payload_(std::move(payload)) {}

  std::uint32_t id() const override { return id_; }
  // A stream whose input stayed full too long has only its flag set; cancel_all also moves the
  // generation on.
  bool cancelled() const override { return *entry_.cancel || connection_->generation.load() != generation_; }

  // Waits while the frame queue is full. sent means queued, not yet written to the socket; closed
  // means the queue was shut before the frame got in.
  asio::awaitable<LinkSend> send(std::uint8_t kind, std::string payload) override {
    // Recorded even if the send then gives up, so link_request_task doesn't try a second end
    // frame.
    if (kind == link_kind::end) end_sent_ = true;
    if (cancelled()) co_return LinkSend::gave_up;
    // A named value, not a temporary: g++ 12 frees a temporary handed to the channel here as well
    // as the channel's moved copy of it.
    Outgoing frame{false, generation_, link_frame(kind, id_, payload)};
    auto [error] = co_await connection_->frames.async_send(error_code{}, std::move(frame),
                                                           asio::as_tuple(asio::use_awaitable));
    if (error) co_return LinkSend::closed;
    connection_->writable.notify();
    co_return LinkSend::sent;
  }

  // A cancelled stream gets nothing, even with frames still queued; after an ordinary end the
  // queued ones are handed out first.
  asio::awaitable<std::optional<std::string>> next_input() override {
    if (cancelled()) co_return std::nullopt;
    co_return co_await entry_.input->next();
  }

  const std::string& payload() const { return payload_; }
  bool end_sent() const { return end_sent_; }
  Connection& connection() { return *connection_; }
  std::uint64_t sequence() const { return entry_.sequence; }

 private:
  std::shared_ptr<Connection> connection_;
  std::uint32_t id_;
  std::uint64_t generation_;
  Entry entry_;
  std::string payload_;
  bool end_sent_ = false;
};

// Built outside the coroutine: g++ 12 miscompiles string literals in braced lists there.
Json unknown_request_answer() { return Json{{"error", "unknown request"}}; }

// An unreadable payload, a missing or non-string "op" and an unknown name all get the same answer.
// The default result then returned holds a value, so link_request_task adds no failure answer.
asio::awaitable<LinkOpResult> run_request(LinkStream& stream, std::shared_ptr<LinkStream> shared) {
  auto request = read_link_request(stream.payload());
  const LinkOp* op = nullptr;
  if (request) {
    auto name = request->find("op");
    if (name != request->end() && name->is_string()) op = find_link_op(name->get<std::string>());
  }
  if (!op) {
    const Json unknown = unknown_request_answer();
    co_await link_send_json(stream, unknown);
    co_return LinkOpResult{};
  }
  // Arguments of a co_await are named values throughout: g++ 12 mishandles temporaries there.
  LinkRequest parsed{std::move(*request), op};
  co_return co_await stream.connection().host->handle_link_request(std::move(shared), std::move(parsed));
}

// Takes one stream to its end: the operation, a failure answer if it failed, an end frame if none
// was sent. The table entry goes last, so the stream counts towards the limit until then.
asio::awaitable<void> link_request_task(std::shared_ptr<LinkStream> stream) {
  // Declared outside the try because co_await isn't allowed in a catch handler; the failure is
  // stored there and sent afterwards.
  LinkOpResult result;
  try {
    result = co_await run_request(*stream, stream);
  } catch (const std::exception& e) {
    // A fault in one operation must not end the link; the service gets it as that stream's failure.
    result = std::unexpected(std::string(e.what()));
  }
  if (!result) {
    const Json failure = link_failure_answer(result.error());
    co_await link_send_json(*stream, failure);
  }
  if (!stream->end_sent()) {
    std::string empty;
    co_await stream->send(link_kind::end, std::move(empty));
  }
  stream->connection().remove_entry(stream->id(), stream->sequence());
}

// Runs on the link's strand; the only wait is for room in a full input queue.
asio::awaitable<void> route_frame(const std::shared_ptr<Connection>& connection, std::string message) {
  // For an unknown id only an open frame counts, for a known one only input and its end, so a
  // repeated open is ignored. read_loop awaits this call, so a wait here also holds back the
  // messages behind it.
  auto& c = *connection;
  auto frame = read_link_frame(message);
  if (!frame) co_return;
  Entry entry;
  {
    std::unique_lock hold(c.table_lock);
    auto found = c.table.find(frame->id);
    if (found == c.table.end()) {
      // Only odd ids may open a stream: 7 is taken, 8 is dropped without a refusal. Late input for
      // a finished stream is dropped here too.
      if (frame->kind != link_kind::open || frame->id % 2 == 0) co_return;
      if (c.table.size() >= link_stream_limit) {
        hold.unlock();
        c.refuse(frame->id);
        co_return;
      }
      Entry accepted{std::make_shared<std::atomic<bool>>(false), std::make_shared<StreamInput>(), ++c.sequence};
      c.table.emplace(frame->id, accepted);
      // Released before the task starts, since it may run at once on another thread and needs this
      // lock to remove itself.
      hold.unlock();
      auto stream = std::make_shared<LinkStream>(connection, frame->id, accepted, std::string(frame->payload));
      asio::co_spawn(c.stream_executor, link_request_task(std::move(stream)), [](std::exception_ptr) {});
      co_return;
    }
    entry = found->second;
  }
  if (frame->kind == link_kind::input_end || frame->kind == link_kind::input_end_alt) {
    entry.input->end();
    co_return;
  }
  if (frame->kind != link_kind::input) co_return;
  std::string bytes(frame->payload);
  // Fixed before the loop, so repeated wakes can't stretch the wait past 250 ms.
  const auto deadline = c.clock->now() + link_input_wait;
  for (;;) {
    // bytes is copied for each try because a full queue doesn't give it back. The push comes
    // before the deadline check, so there is one last try after the time has run out.
    const auto pushed = entry.input->try_push(bytes);
    if (pushed != StreamInput::Push::full) co_return;
    if (c.clock->now() >= deadline) break;
    co_await first_of(entry.input->wait_for_room(), c.clock->wait_until(deadline));
  }
  *entry.cancel = true;
  // Dropping a single frame would leave a gap in the input, so the whole stream is cut off.
  // Removing the entry here frees the id without waiting for the operation to finish.
  entry.input->end();
  c.remove_entry(frame->id, entry.sequence);
  c.refuse(frame->id);
}

// One message may carry several fields, and those present are handled in this order. A pong queued
// here outlives a cancel in the same message because it is text.
void link_inbound(Connection& c, std::string_view text) {
  auto control = read_link_control(text);
  if (!control) return;
  if (control->ping) c.push_control({true, c.generation.load(), link_pong(*control->ping)});
  if (control->browser) c.host->link_switch("browser", *control->browser);
  if (control->files) c.host->link_switch("files", *control->files);
  if (control->peer_here) {
    c.peer = *control->peer_here;
    if (!c.peer) c.cancel_all();
  }
}

asio::awaitable<void> read_loop(std::shared_ptr<WebSocket> socket, std::shared_ptr<Connection> connection,
                                std::shared_ptr<LinkState> state) {
  auto& c = *connection;
  for (;;) {
    auto message = co_await socket->read();
    // The connection may have been ended during the read; a message handled now could start a
    // stream after the teardown.
    if (c.end) co_return;
    c.last_received = c.clock->now();
    if (message.kind == WsMessage::Kind::ended) {
      // Only a close with a code counts as closed, as link_loop decides by that code; a plain loss
      // is failed.
      c.finish(message.close_code ? ConnectionEnd{EndKind::closed, *message.close_code} : ConnectionEnd{});
      co_return;
    }
    if (message.kind == WsMessage::Kind::text) {
      link_inbound(c, message.text);
      state->with([&](LinkStatus& status) { status.assistant_here = c.peer; });
    } else {
      std::string frame = std::move(message.text);
      co_await route_frame(connection, std::move(frame));
    }
    // push_control only sets the flag, so the connection is ended here, once the current message
    // has been handled.
    if (c.overflow) {
      c.finish({});
      co_return;
    }
  }
}

// Does all the sending, one message at a time, so writes don't overlap. Stop and end are checked
// before each message, so a long queue doesn't hold up a stop.
asio::awaitable<void> write_loop(std::shared_ptr<WebSocket> socket, std::shared_ptr<Connection> connection,
                                 StopSignal stop) {
  auto& c = *connection;
  while (!c.end) {
    if (stop.raised()) {
      co_await socket->close(std::nullopt);
      c.finish({EndKind::stopped});
      co_return;
    }
    std::optional<Outgoing> message = c.next_sendable();
    if (message) {
      bool written = false;
      if (message->text)
        written = co_await socket->send_text(message->bytes);
      else
        written = co_await socket->send_binary(message->bytes);
      if (!written) c.finish({});
    } else {
      // Woken by a queued control message, by a stream's send, and by run_connection when it stops
      // or tears down.
      co_await c.writable.wait();
    }
  }
}

// Returns once the silence has lasted long enough. With 60 s and the last message at 0, it wakes
// at 60; if something arrived at 45 meanwhile, it waits on until 105.
asio::awaitable<void> silence_watch(Connection& c, std::chrono::milliseconds silence) {
  for (;;) {
    const auto deadline = c.last_received + silence;
    if (c.clock->now() >= deadline) co_return;
    co_await c.clock->wait_until(deadline);
  }
}

struct TaskState {
  LinkTaskSetup setup;
  std::chrono::milliseconds delay;
  // A token just obtained by a refresh, used once for the next attempt in place of
  // tokens.current().
  std::optional<std::string> held_token;
  // Set while a refresh has been spent; a further refusal then ends the task, unless a stable
  // connection cleared it in between.
  bool refreshed_once = false;
};

void set_problem(LinkState& state, LinkProblem problem) {
  state.with([&](LinkStatus& status) { status = LinkStatus{problem, false, false}; });
}

using Connected = std::expected<std::unique_ptr<WebSocket>, WsConnectFailure>;

// Shared with connect_into, which may finish after handshake has returned. result is still empty
// if the stop or the limit came first.
struct PendingHandshake {
  std::optional<Connected> result;
  WakeSignal done;
};

// A free coroutine taking its arguments by value: g++ 12 destroys the captures of a lambda
// coroutine handed to co_spawn twice.
asio::awaitable<void> connect_into(std::shared_ptr<PendingHandshake> pending, asio::any_io_executor strand,
                                   std::string url, std::vector<HttpHeader> headers, std::chrono::milliseconds limit) {
  pending->result = co_await WebSocket::connect(strand, url, headers, limit);
  pending->done.notify();
}

// The handshake runs on its own so that a stop or the limit never waits for it; a late result is
// dropped.
asio::awaitable<std::optional<Connected>> handshake(TaskState& task, const std::string& token) {
  auto& setup = task.setup;
  auto pending = std::make_shared<PendingHandshake>();
  auto strand = co_await asio::this_coro::executor;
  std::vector<HttpHeader> headers{{"Authorization", "Bearer " + token}, {"User-Agent", std::string(config::user_agent)}};
  asio::co_spawn(strand, connect_into(pending, strand, setup.url, std::move(headers), setup.timings.connect_limit),
                 [](std::exception_ptr) {});
  const auto limit = setup.clock->now() + setup.timings.connect_limit;
  co_await first_of(pending->done.wait(), setup.stop.wait(), setup.clock->wait_until(limit));
  co_return std::move(pending->result);
}

asio::awaitable<ConnectionEnd> run_connection(TaskState& task, std::unique_ptr<WebSocket> ws) {
  auto& setup = task.setup;
  auto strand = co_await asio::this_coro::executor;
  auto socket = std::shared_ptr<WebSocket>(std::move(ws));
  socket->limit(link_message_limit, link_socket_buffer);
  auto connection = std::make_shared<Connection>(setup.executor);
  connection->host = setup.host;
  connection->stream_executor = setup.executor;
  connection->clock = setup.clock;
  connection->last_received = setup.clock->now();
  // A weak pointer, so the socket's callback doesn't keep the connection alive.
  socket->on_control_frame([weak = std::weak_ptr(connection)] {
    if (auto c = weak.lock()) c->last_received = c->clock->now();
  });
  setup.state->with([](LinkStatus& status) { status = LinkStatus{LinkProblem::none, true, false}; });

  asio::co_spawn(strand, read_loop(socket, connection, setup.state), [](std::exception_ptr) {});
  asio::co_spawn(strand, write_loop(socket, connection, setup.stop), [](std::exception_ptr) {});
  // Silence ends this wait without setting a reason, so the value_or below turns it into failed.
  co_await first_of(connection->ended.wait(), silence_watch(*connection, setup.timings.silence), setup.stop.wait());
  if (setup.stop.raised()) {
    // write_loop may be asleep; it must wake to see the stop and close the socket, and gets at
    // most two seconds for it.
    connection->writable.notify();
    co_await first_of(connection->ended.wait(), setup.clock->wait_until(setup.clock->now() + link_close_wait));
  }
  const ConnectionEnd end =
      setup.stop.raised() ? ConnectionEnd{EndKind::stopped} : connection->end.value_or(ConnectionEnd{});
  connection->finish(end);
  connection->peer = false;
  connection->cancel_all();
  connection->frames.cancel();  // streams waiting for room learn the connection is gone
  // Closing comes after cancelling so that a send which passed its cancelled() check just before
  // gets an error instead of queuing a frame.
  connection->frames.close();
  // Lets a sleeping write_loop see that end is set and return, which releases its hold on the
  // socket and connection.
  connection->writable.notify();
  socket->drop();
  setup.state->with([](LinkStatus& status) {
    status.connected = false;
    status.assistant_here = false;
  });
  co_return end;
}

// Each pass gets a token, connects, serves the connection until it ends, then decides whether to
// quit, refresh or wait. Being signed out, turned off or refused twice ends the task; other
// failures are retried.
asio::awaitable<void> link_loop(std::shared_ptr<TaskState> owner) {
  TaskState& task = *owner;
  auto& setup = task.setup;
  for (;;) {
    if (setup.stop.raised()) co_return;
    bool not_authorised = false;
    std::string token;
    if (task.held_token) {
      token = std::exchange(task.held_token, std::nullopt).value();
    } else {
      // Two layers: a failed call leaves token empty and leads to the wait below, while a
      // successful call without a token means signed out.
      auto current = co_await setup.tokens.current();
      if (current && !*current) {
        set_problem(*setup.state, LinkProblem::signed_out);
        co_return;
      }
      if (current) token = **current;
    }
    if (!token.empty()) {
      auto connected = co_await handshake(task, token);
      if (setup.stop.raised()) co_return;
      if (connected && *connected) {
        const auto opened = setup.clock->now();
        const ConnectionEnd end = co_await run_connection(task, std::move(**connected));
        // Done before the refusal check below, so a connection that lasted 30 s and then closed
        // with 4401 may refresh again.
        if (setup.clock->now() - opened >= setup.timings.stable) {
          task.delay = setup.timings.first_delay;
          task.refreshed_once = false;
        }
        if (end.kind == EndKind::stopped) co_return;
        // Close code 4000 ends the task for good; 4401 is treated like a handshake refused for its
        // token.
        if (end.kind == EndKind::closed && end.code == 4000) {
          set_problem(*setup.state, LinkProblem::turned_off);
          co_return;
        }
        not_authorised = end.kind == EndKind::closed && end.code == 4401;
      } else {
        not_authorised = connected && connected->error() == WsConnectFailure::not_authorised;
      }
    }
    if (not_authorised) {
      if (task.refreshed_once) {
        set_problem(*setup.state, LinkProblem::not_allowed);
        co_return;
      }
      task.refreshed_once = true;
      auto refreshed = co_await setup.tokens.refresh(token);
      if (refreshed && !*refreshed) {
        set_problem(*setup.state, LinkProblem::signed_out);
        co_return;
      }
      if (refreshed) {
        // Retried at once, without the back-off.
        task.held_token = **refreshed;
        continue;
      }
      // The refresh itself failed, so it doesn't count; the next refusal may try again.
      task.refreshed_once = false;
    }
    co_await first_of(setup.clock->wait_until(setup.clock->now() + task.delay), setup.stop.wait());
    if (setup.stop.raised()) co_return;
    // Doubled after the wait, so with the default timings the waits run 1, 2, 4, 8, 16, 30 and
    // then stay at 30 s.
    task.delay = std::min(task.delay * 2, setup.timings.max_delay);
  }
}

}  // namespace

asio::awaitable<LinkSend> link_send_json(RequestStream& stream, const Json& value) {
  std::string text = dump_compact(value);
  co_return co_await stream.send(link_kind::answer, std::move(text));
}

// Empty input sends no frame and answers true. The first piece not sent stops the rest, so the
// bytes must stay valid until this returns.
asio::awaitable<bool> link_send_bytes(RequestStream& stream, std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size(); at += link_data_frame_bytes) {
    std::string piece(bytes.substr(at, link_data_frame_bytes));
    if (co_await stream.send(link_kind::data, std::move(piece)) != LinkSend::sent) co_return false;
  }
  co_return true;
}

StopSignal start_link_task(LinkTaskSetup setup) {
  StopSignal ended;
  auto task = std::make_shared<TaskState>(TaskState{std::move(setup), {}, {}, false});
  // Set afterwards because the setup has been moved into the task by then.
  task->delay = task->setup.timings.first_delay;
  auto strand = asio::make_strand(task->setup.executor);
  // Runs however link_loop ends, even by an exception, so a caller waiting on the signal is always
  // released.
  asio::co_spawn(strand, link_loop(task), [ended](std::exception_ptr) { ended.raise(); });
  return ended;
}

}  // namespace vorn
