/*
 * Shows notifications over a private D-Bus connection and hands button presses back to a callback.
 * Posting runs on the caller's thread: it finds the service's current owner, sends the note to
 * that connection, and stores the returned id with owner and tag. A second thread runs a GLib main
 * loop that receives the service's signals and looks the id up in the same store. One mutex guards
 * that store and the cached markup answer, the state both sides or several posters share. The
 * callback is set before the thread starts and is not changed afterwards, so it is read without
 * the mutex.
 */
#include "platform/desktop_notes.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <deque>
#include <mutex>
#include <thread>

namespace vorn {

namespace {

constexpr const char* service_name = "org.freedesktop.Notifications";
constexpr const char* service_path = "/org/freedesktop/Notifications";
// Ten seconds for each call. A post makes up to three in a row, so it can block for about thirty
// seconds.
constexpr int call_limit_ms = 10'000;
// Notes whose buttons are still believed; the oldest are forgotten first.
constexpr std::size_t remembered_notes = 256;

struct Posted {
  std::uint32_t id = 0;
  std::string owner;  // the unique bus name that showed it
  std::string tag;
};

// Takes ownership of `error` and frees it, so the caller's pointer is dead afterwards. A null
// error gives "failed".
std::string error_text(GError* error) {
  std::string text = error && error->message ? error->message : "failed";
  if (error) g_error_free(error);
  return text;
}

}  // namespace

struct DesktopNotes::Impl {
  GDBusConnection* bus = nullptr;
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  guint action_subscription = 0;
  guint closed_subscription = 0;
  std::thread thread;
  ActionHandler on_action;

  std::mutex lock;
  std::deque<Posted> posted;
  std::optional<bool> markup;  // whether the service reads markup in bodies, once asked

  // Also runs on a half-built object when `connect` gives up early, hence the null checks. The
  // thread is joined before anything it uses is released. It must not run on the notes' own
  // thread, so the handler must not drop the last owner: a thread cannot join itself.
  ~Impl() {
    if (bus) {
      g_dbus_connection_signal_unsubscribe(bus, action_subscription);
      g_dbus_connection_signal_unsubscribe(bus, closed_subscription);
    }
    if (thread.joinable()) {
      // Quit from inside the loop: a quit before the loop started running would be lost.
      GSource* quit = g_idle_source_new();
      g_source_set_callback(
          quit, [](gpointer data) { g_main_loop_quit(static_cast<GMainLoop*>(data)); return G_SOURCE_REMOVE; }, loop,
          nullptr);
      g_source_attach(quit, context);
      g_source_unref(quit);
      thread.join();
    }
    if (loop) g_main_loop_unref(loop);
    if (context) g_main_context_unref(context);
    if (bus) g_object_unref(bus);
  }

  // Consumes a floating `parameters`; the caller must unref the answer. A reply of another type
  // than `reply` comes back as an error, so callers can unpack without checking.
  std::expected<GVariant*, std::string> call(const char* destination, const char* path, const char* interface,
                                             const char* method, GVariant* parameters, const GVariantType* reply) {
    GError* error = nullptr;
    GVariant* answer = g_dbus_connection_call_sync(bus, destination, path, interface, method, parameters, reply,
                                                   G_DBUS_CALL_FLAGS_NONE, call_limit_ms, nullptr, &error);
    if (!answer) return std::unexpected(error_text(error));
    return answer;
  }

  // The unique name, such as `:1.42`, of the connection that holds the service name now. When
  // nobody holds it the bus replies with an error.
  std::expected<std::string, std::string> service_owner() {
    auto answer = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
                       g_variant_new("(s)", service_name), G_VARIANT_TYPE("(s)"));
    if (!answer) return std::unexpected(answer.error());
    const gchar* owner = nullptr;
    g_variant_get(*answer, "(&s)", &owner);
    // `&s` borrows from the answer, so the text is copied before the unref.
    std::string text = owner;
    g_variant_unref(*answer);
    return text;
  }

  bool reads_markup(const std::string& owner) {
    {
      // Held only for the look, not across the call below: the signal thread needs the same mutex
      // and would otherwise wait up to the call limit.
      std::lock_guard hold(lock);
      if (markup) return *markup;
    }
    bool found = false;
    auto answer = call(owner.c_str(), service_path, service_name, "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"));
    // Not cached, so the next post asks again.
    if (!answer) return false;
    GVariantIter* caps = nullptr;
    const gchar* cap = nullptr;
    g_variant_get(*answer, "(as)", &caps);
    while (g_variant_iter_loop(caps, "&s", &cap)) found = found || std::string_view(cap) == "body-markup";
    g_variant_iter_free(caps);
    g_variant_unref(*answer);
    std::lock_guard hold(lock);
    markup = found;
    return found;
  }

  void remember(Posted note) {
    std::lock_guard hold(lock);
    posted.push_back(std::move(note));
    // The 257th note pushes out the first, whose buttons then do nothing.
    if (posted.size() > remembered_notes) posted.pop_front();
  }

  // The tag of a note that `sender` showed; nothing for any other note or sender.
  std::optional<std::string> tag_of(std::uint32_t id, const char* sender, bool forget) {
    std::lock_guard hold(lock);
    auto found = std::find_if(posted.begin(), posted.end(), [&](const Posted& note) { return note.id == id; });
    // The bus itself fills in a signal's sender. If `:1.42` showed note 7, a press on 7 from
    // `:1.42` yields its tag and one from `:1.50` yields nothing.
    if (found == posted.end() || !sender || found->owner != sender) return std::nullopt;
    std::string tag = found->tag;
    if (forget) posted.erase(found);
    return tag;
  }

  // Runs on the loop thread. Argument types are checked before unpacking, since the subscription
  // does not check them and `g_variant_get` requires a matching type.
  static void on_signal(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* member,
                        GVariant* parameters, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (std::string_view(member) == "NotificationClosed") {
      if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) return;
      guint32 id = 0, reason = 0;
      g_variant_get(parameters, "(uu)", &id, &reason);
      // Called only to forget the note; the tag is not needed.
      self->tag_of(id, sender, true);
      return;
    }
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) return;
    guint32 id = 0;
    const gchar* action = nullptr;
    g_variant_get(parameters, "(u&s)", &id, &action);
    // The note is kept, so further presses count until it is closed. `tag_of` has released the
    // mutex by the time the handler runs.
    if (auto tag = self->tag_of(id, sender, false); tag && self->on_action) self->on_action(*tag, action);
  }
};

DesktopNotes::DesktopNotes(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
DesktopNotes::~DesktopNotes() = default;

std::shared_ptr<DesktopNotes> DesktopNotes::connect(const std::optional<std::string>& address,
                                                    ActionHandler on_action) {
  auto impl = std::make_unique<Impl>();
  GError* error = nullptr;
  // A connection of our own, even to the session bus: its settings are ours to choose.
  std::string bus_address;
  if (address) {
    bus_address = *address;
  } else {
    gchar* session = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!session) {
      // Called only to free the error; the caller just learns that there is no bus.
      error_text(error);
      return nullptr;
    }
    bus_address = session;
    g_free(session);
  }
  {
    // The message bus flag makes GIO register with the bus, which gives this connection its unique
    // name.
    impl->bus = g_dbus_connection_new_for_address_sync(
        bus_address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
  }
  if (!impl->bus) {
    error_text(error);
    return nullptr;
  }
  // A bus that goes away must not take the program with it.
  g_dbus_connection_set_exit_on_close(impl->bus, FALSE);
  impl->on_action = std::move(on_action);
  impl->context = g_main_context_new();
  impl->loop = g_main_loop_new(impl->context, FALSE);
  // Signals are delivered on the context that is the thread's default while subscribing.
  g_main_context_push_thread_default(impl->context);
  // The sender filter is null, so signals from any connection arrive and `tag_of` does the
  // sorting. The raw `Impl` pointer stays valid when the `unique_ptr` is moved below, because the
  // object itself does not move.
  for (auto [member, slot] : {std::pair{"ActionInvoked", &impl->action_subscription},
                              std::pair{"NotificationClosed", &impl->closed_subscription}}) {
    *slot = g_dbus_connection_signal_subscribe(impl->bus, nullptr, service_name, member, service_path, nullptr,
                                               G_DBUS_SIGNAL_FLAGS_NONE, &Impl::on_signal, impl.get(), nullptr);
  }
  g_main_context_pop_thread_default(impl->context);
  impl->thread = std::thread([loop = impl->loop, context = impl->context] {
    g_main_context_push_thread_default(context);
    g_main_loop_run(loop);
    g_main_context_pop_thread_default(context);
  });
  return std::make_shared<DesktopNotes>(std::move(impl));
}

std::expected<void, std::string> DesktopNotes::post(const DesktopNote& note, const std::string& tag) {
  auto owner = impl_->service_owner();
  if (!owner) return std::unexpected("no notification service: " + owner.error());
  std::string body = note.body;
  // Only a service that reads markup gets escaped text: `a < b` is sent as `a &lt; b`. Others
  // would show the escapes literally.
  if (impl_->reads_markup(*owner)) {
    gchar* escaped = g_markup_escape_text(body.c_str(), static_cast<gssize>(body.size()));
    body = escaped;
    g_free(escaped);
  }
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  // The protocol wants one flat list of key, label, key, label, so two actions make four strings.
  for (const auto& action : note.actions) {
    g_variant_builder_add(&actions, "s", action.key.c_str());
    g_variant_builder_add(&actions, "s", action.label.c_str());
  }
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  // Sent to the owner itself, so the note's id is known to belong to that connection.
  auto answer = impl_->call(owner->c_str(), service_path, service_name, "Notify",
                            g_variant_new("(susssasa{sv}i)", "Vorn", 0u, "", note.title.c_str(), body.c_str(),
                                          &actions, &hints, -1),
                            G_VARIANT_TYPE("(u)"));
  if (!answer) return std::unexpected("the notification couldn't be shown: " + answer.error());
  guint32 id = 0;
  g_variant_get(*answer, "(u)", &id);
  g_variant_unref(*answer);
  impl_->remember(Posted{id, *owner, tag});
  return {};
}

}  // namespace vorn
