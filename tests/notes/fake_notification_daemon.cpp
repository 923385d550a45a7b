/*
 * Starts a dbus-daemon and answers org.freedesktop.Notifications on it, so tests can read the
 * notes shown and press their buttons. The service runs on its own thread with its own
 * GMainContext: on_call stores each note under the lock and wakes the test thread blocked in
 * wait_for. Button presses are signals sent from the calling thread, either on the connection that
 * asked for the service's name or on the impostor's. The bus must be running before the service is
 * built, as both connections are opened in its constructor.
 */
#include "notes/fake_notification_daemon.hpp"

#include <gio/gio.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

namespace vorn::testing {

namespace {

// GDBus checks incoming calls against these signatures before it runs on_call, which can therefore
// unpack the parameters without checking their types. The argument types here and the format
// string there must change together.
constexpr const char* interface_xml = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  </interface>
</node>)";

// The message bus flag makes GDBus say Hello to the bus, which gives each connection a unique name
// of its own. That name is how a receiver can tell the service from the impostor.
GDBusConnection* connect_to(const std::string& address) {
  GError* error = nullptr;
  auto* bus = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!bus) throw std::runtime_error(error->message);
  // Losing the bus must not end the test process.
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  return bus;
}

// With no destination the signal goes to every connection that subscribed to it. The flush sends
// it out before returning, so a press on one connection has left before a later press on the
// other.
void emit_action(GDBusConnection* bus, std::uint32_t id, const std::string& action) {
  g_dbus_connection_emit_signal(bus, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                "ActionInvoked", g_variant_new("(us)", id, action.c_str()), nullptr);
  g_dbus_connection_flush_sync(bus, nullptr, nullptr);
}

}  // namespace

PrivateBus::PrivateBus() {
  ChildCommand command;
  command.program = "/usr/bin/dbus-daemon";
  // With --nofork the daemon stays the child that was spawned, so daemon_ keeps hold of the right
  // process.
  command.args = {"--session", "--nofork", "--print-address"};
  command.pipe_stderr = false;
  auto started = spawn_child(command);
  if (!started) throw std::runtime_error(started.error());
  daemon_ = std::move(*started);
  // The daemon prints its address once it listens.
  char c = 0;
  while (::read(daemon_.stdout_fd().get(), &c, 1) == 1 && c != '\n') address_.push_back(c);
  // The loop above stops at the newline or when the pipe closes, so an empty address means that
  // the daemon ended before it printed one.
  if (address_.empty()) throw std::runtime_error("the bus printed no address");
}

// What the service thread and the test thread share. notes is appended to by on_call and copied by
// wait_for, both under lock; changed reports that it has grown. The context and loop exist before
// the constructor's body runs, as registering the object needs the context.
struct FakeNotificationDaemon::Impl {
  GDBusConnection* bus = nullptr;
  GDBusConnection* impostor = nullptr;
  GDBusNodeInfo* info = nullptr;
  GMainContext* context = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  guint registration = 0;
  std::thread thread;
  std::mutex lock;
  std::condition_variable changed;
  std::vector<ShownNote> notes;

  // Runs on the service thread. The interface declares two methods, so whatever isn't
  // GetCapabilities is handled as Notify.
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (std::string_view(method) == "GetCapabilities") {
      const gchar* caps[] = {"actions", "body", nullptr};
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
      return;
    }
    const gchar *app = nullptr, *icon = nullptr, *title = nullptr, *body = nullptr;
    guint32 replaces = 0;
    GVariantIter* actions = nullptr;
    GVariant* hints = nullptr;
    gint32 expire = 0;
    // "&s" borrows the strings from parameters, so they are copied into the note. The iterator and
    // the hints belong to this function and are released below.
    g_variant_get(parameters, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &title, &body, &actions, &hints,
                  &expire);
    ShownNote note;
    note.title = title;
    note.body = body;
    const gchar* action = nullptr;
    while (g_variant_iter_loop(actions, "&s", &action)) note.actions.emplace_back(action);
    g_variant_iter_free(actions);
    g_variant_unref(hints);
    {
      std::lock_guard hold(self->lock);
      // Ids count from 1 in the order shown: the third note gets id 3. The replaces argument isn't
      // looked at, so a replacing note is added like any other.
      note.id = static_cast<std::uint32_t>(self->notes.size() + 1);
      self->notes.push_back(note);
    }
    self->changed.notify_all();
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", note.id));
  }
};

FakeNotificationDaemon::FakeNotificationDaemon(const std::string& bus_address) : impl_(std::make_unique<Impl>()) {
  impl_->bus = connect_to(bus_address);
  impl_->impostor = connect_to(bus_address);
  impl_->info = g_dbus_node_info_new_for_xml(interface_xml, nullptr);
  static const GDBusInterfaceVTable table{&Impl::on_call, nullptr, nullptr, {}};
  // GDBus calls an object's handlers in the context that is the thread's default at registration.
  // Pushing the private one here makes on_call run on the service thread; without it the calls
  // would wait for a loop that nobody runs.
  g_main_context_push_thread_default(impl_->context);
  impl_->registration = g_dbus_connection_register_object(impl_->bus, "/org/freedesktop/Notifications",
                                                          impl_->info->interfaces[0], &table, impl_.get(), nullptr,
                                                          nullptr);
  g_main_context_pop_thread_default(impl_->context);
  // The name is requested after the object is registered, so a client that sees the name appear
  // finds the object there.
  GVariant* owned = g_dbus_connection_call_sync(impl_->bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName",
                                                g_variant_new("(su)", "org.freedesktop.Notifications", 4u),
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (!owned) throw std::runtime_error("the notification name could not be taken");
  g_variant_unref(owned);
  impl_->thread = std::thread([loop = impl_->loop, context = impl_->context] {
    g_main_context_push_thread_default(context);
    g_main_loop_run(loop);
    g_main_context_pop_thread_default(context);
  });
}

FakeNotificationDaemon::~FakeNotificationDaemon() {
  // The quit is queued in the context instead of being called from here. If the thread has not
  // entered the loop yet, a direct quit would be lost and the join would never return.
  GSource* quit = g_idle_source_new();
  g_source_set_callback(
      quit, [](gpointer loop) { g_main_loop_quit(static_cast<GMainLoop*>(loop)); return G_SOURCE_REMOVE; },
      impl_->loop, nullptr);
  g_source_attach(quit, impl_->context);
  g_source_unref(quit);
  // After the join on_call can't run any more, so what it uses may be released.
  impl_->thread.join();
  g_dbus_connection_unregister_object(impl_->bus, impl_->registration);
  g_object_unref(impl_->impostor);
  g_object_unref(impl_->bus);
  g_dbus_node_info_unref(impl_->info);
  g_main_loop_unref(impl_->loop);
  g_main_context_unref(impl_->context);
}

// Returns a copy, which holds fewer than count notes when the time runs out. Callers check the
// size before they index.
std::vector<ShownNote> FakeNotificationDaemon::wait_for(std::size_t count) {
  std::unique_lock hold(impl_->lock);
  impl_->changed.wait_for(hold, std::chrono::seconds(20), [&] { return impl_->notes.size() >= count; });
  return impl_->notes;
}

void FakeNotificationDaemon::press(std::uint32_t id, const std::string& action) { emit_action(impl_->bus, id, action); }

void FakeNotificationDaemon::press_as_impostor(std::uint32_t id, const std::string& action) {
  emit_action(impl_->impostor, id, action);
}

}  // namespace vorn::testing
