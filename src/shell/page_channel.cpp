// The command channel in WebKit: the bridge's scripts and the channel's handler in each window's
// view, calls from the page refused or handed to the dispatcher, answers back to the page's
// promise, and events to the page.
#include "shell/shell_impl.hpp"

#include "shell/bridge_scripts.hpp"
#include "shell/channel.hpp"
#include "shell/glib_handles.hpp"
#include "shell/main_thread.hpp"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace vorn::shell {
namespace {

// The desktop's own fields stop blinking their caret this long after the last key, click or focus;
// the page rests its fields the same way. 0 where the caret never blinks or blinks for ever.
long long caret_blink_timeout_ms() {
  gboolean blinks = TRUE;
  gint seconds = 0;
  g_object_get(gtk_settings_get_default(), "gtk-cursor-blink", &blinks, "gtk-cursor-blink-timeout", &seconds, nullptr);
  constexpr gint a_day = 24 * 60 * 60;
  return blinks && seconds > 0 && seconds < a_day ? seconds * 1000LL : 0;
}

}  // namespace

// Answers the page's pending postMessage promise, on the main thread. The envelope travels as the
// reply's message text, which the relay reads back (bridge_scripts.cpp), so nothing of JavaScript is
// held here while a command runs: a value for the reply would have to be made in the context WebKit
// reads replies from at that moment, and WebKit lets that context go after ten idle seconds and
// makes another for the next message. A late answer made in the message's own context, kept alive
// here meanwhile, was read from a context WebKit had let go of, and dropping the last hold on it
// here tore down a JavaScript machine from this idle callback, beside the one WebKit runs.
class WebKitReplySink final : public ReplySink {
 public:
  explicit WebKitReplySink(WebKitScriptMessageReply* reply) : reply_(webkit_script_message_reply_ref(reply)) {}
  WebKitReplySink(const WebKitReplySink&) = delete;
  ~WebKitReplySink() override {
    if (reply_) post_to_main([reply = reply_] { webkit_script_message_reply_unref(reply); });
  }

  void send(std::string envelope) override {
    post_to_main([reply = std::exchange(reply_, nullptr), envelope = std::move(envelope)] {
      webkit_script_message_reply_return_error_message(reply, envelope.c_str());
      webkit_script_message_reply_unref(reply);
    });
  }

 private:
  WebKitScriptMessageReply* reply_;
};

// Beyond this many, the oldest held events go.
constexpr std::size_t held_event_limit = 64;

namespace {

// A JavaScript string's length in UTF-16 units, read where the string lives, without copying it
// out. Each unit is at least one byte of UTF-8, so a string longer than a byte limit is over it.
double string_units(JSCValue* value) {
  const OwnedObject<JSCValue> measure(jsc_context_evaluate(jsc_value_get_context(value), "(text) => text.length", -1));
  if (!measure || !jsc_value_is_function(measure.get())) return 0;
  const OwnedObject<JSCValue> length(jsc_value_function_call(measure.get(), JSC_TYPE_VALUE, value, G_TYPE_NONE));
  return length && jsc_value_is_number(length.get()) ? jsc_value_to_double(length.get()) : 0;
}

void refuse_before_dispatch(WebKitScriptMessageReply* reply, const std::string& sentence) {
  WebKitReplySink(reply).send(failure_envelope(sentence));
}

}  // namespace

void Shell::Impl::on_channel_message(Window& window, JSCValue* value, WebKitScriptMessageReply* reply) {
  // The message carries no frame or origin of its own: the relay only exists in the top frame of
  // our documents, and the document the view shows now must still be ours.
  if (!is_app_document(webkit_web_view_get_uri(window.view)) || !jsc_value_is_string(value)) {
    refuse_before_dispatch(reply, "this page may not call the application");
    return;
  }
  // Refused by size before the text is copied out and converted: that alone could hold the
  // window's thread for seconds.
  if (string_units(value) > static_cast<double>(max_channel_message_bytes)) {
    refuse_before_dispatch(reply, "the call is too large");
    return;
  }
  char* text = jsc_value_to_string(value);
  auto message = read_channel_message(text ? std::string_view(text) : std::string_view(), declared.channel_key);
  g_free(text);
  if (!message) {
    refuse_before_dispatch(reply, message.error());
    return;
  }
  if (!declared.permitted || !declared.permitted(message->name, window.declared.label)) {
    refuse_before_dispatch(reply, "command " + message->name + " not allowed on window " + window.declared.label);
    return;
  }
  Call call{std::move(message->name), std::move(message->args), window.declared.label,
            Reply(std::make_shared<WebKitReplySink>(reply)), window.account.present()};
  if (!declared.dispatch || !declared.dispatch(call)) call.reply.fail("command " + call.name + " not found");
}

WebKitUserContentManager* Shell::Impl::channel_content(Window& window) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, channel_handler.data(),
                                                                         bridge_world.data());
  const std::string signal = "script-message-with-reply-received::" + std::string(channel_handler);
  g_signal_connect(content, signal.c_str(),
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer data) -> gboolean {
                     auto* w = static_cast<Window*>(data);
                     w->shell->on_channel_message(*w, value, reply);
                     return TRUE;
                   }),
                   &window);
  const std::string allow = origin + "/*";
  const char* const allow_list[] = {allow.c_str(), nullptr};
  const std::string page_source = bridge_page_script(origin, caret_blink_timeout_ms());
  const std::string relay_source = bridge_relay_script(origin, declared.channel_key);
  WebKitUserScript* page_script =
      webkit_user_script_new(page_source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  WebKitUserScript* relay_script = webkit_user_script_new_for_world(
      relay_source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      bridge_world.data(), allow_list, nullptr);
  webkit_user_content_manager_add_script(content, relay_script);
  webkit_user_content_manager_add_script(content, page_script);
  webkit_user_script_unref(relay_script);
  webkit_user_script_unref(page_script);
  return content;
}

void Shell::Impl::deliver(Window& window, const HeldEvent& event) const {
  // The one place events leave for the page: one held for an account reaches only a document that
  // named it, however long it waited here meanwhile.
  if (!window.account.may_take(event.owner)) {
    if (event.taken) event.taken();
    return;
  }
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&arguments, "{sv}", "name", g_variant_new_string(event.name.c_str()));
  g_variant_builder_add(&arguments, "{sv}", "payload", g_variant_new_string(event.payload.c_str()));
  // WebKit reads the arguments during the call and takes no reference of its own: this one is the
  // only one, whatever becomes of the call, and every event's text would stay behind without it.
  const OwnedVariant held_arguments = own_variant(g_variant_builder_end(&arguments));
  const std::string body = event_delivery_body(origin);
  // The call's end, success or not (the page gone, another document), is when the page took it.
  GAsyncReadyCallback finished = nullptr;
  gpointer taken = nullptr;
  if (event.taken) {
    finished = +[](GObject*, GAsyncResult*, gpointer data) {
      std::unique_ptr<std::function<void()>> taken(static_cast<std::function<void()>*>(data));
      (*taken)();
    };
    taken = new std::function<void()>(event.taken);
  }
  webkit_web_view_call_async_javascript_function(window.view, body.c_str(), static_cast<gssize>(body.size()),
                                                 held_arguments.get(), bridge_world.data(), nullptr,
                                                 nullptr, finished, taken);
}

void Shell::emit(std::string label, std::string event, const Json& payload, std::function<void()> taken,
                 std::optional<std::string> owner) {
  post_to_main([self = impl_.get(), label = std::move(label), event = std::move(event), text = dump_compact(payload),
                taken = std::move(taken), owner = std::move(owner)]() mutable {
    HeldEvent held{event, text, std::move(taken), std::move(owner)};
    const auto drop = [](HeldEvent& dropped) {
      if (dropped.taken) dropped.taken();
    };
    Window* window = self->window_labelled(label);
    if (!window) return drop(held);
    if (!window->page_loaded) {
      if (window->held.size() == held_event_limit) {
        drop(window->held.front());
        window->held.erase(window->held.begin());
      }
      window->held.push_back(std::move(held));
      return;
    }
    if (!self->is_app_document(webkit_web_view_get_uri(window->view))) return drop(held);
    self->deliver(*window, held);
  });
}

std::expected<void, std::string> Shell::name_page_account(std::string_view label, std::string_view account) {
  Window* window = impl_->window_labelled(label);
  if (!window) return std::unexpected(std::string("no such window"));
  return window->account.name(account);
}

}  // namespace vorn::shell
