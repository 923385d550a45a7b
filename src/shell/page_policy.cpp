// What a window's page may do: where it may go (the window's hook decides), that it opens no
// windows, which entries its context menu keeps, and which devices it may use.
#include "shell/shell_impl.hpp"

#include <vector>

namespace vorn::shell {

bool Shell::Impl::navigation_allowed(Window& window, WebKitNavigationAction* action) const {
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  return !window.declared.navigation || window.declared.navigation(window.declared.label, uri ? uri : "");
}

gboolean Shell::Impl::on_decide_policy(Window& window, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const bool allowed = navigation_allowed(window, action);
      // A page never opens windows of its own; the hook has already had its say about the address.
      if (allowed && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (&window == windows.front().get() &&
          webkit_response_policy_decision_is_main_frame_main_resource(response_decision)) {
        const char* uri = webkit_uri_response_get_uri(webkit_response_policy_decision_get_response(response_decision));
        if (!is_app_document(uri)) {
          webkit_policy_decision_ignore(decision);
          return TRUE;
        }
      }
      return FALSE;
    }
    default:
      return FALSE;
  }
}

namespace {

// Editing actions stay in text fields, and Copy Link on links; the browser's own Back, Forward,
// Stop and Reload never appear (Reload would throw the interface's state away).
bool kept_in_context_menu(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
      return true;
    default:
      return false;
  }
}

gboolean trim_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
  std::vector<WebKitContextMenuItem*> dropped;
  for (GList* entry = webkit_context_menu_get_items(menu); entry; entry = entry->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(entry->data);
    if (webkit_context_menu_item_is_separator(item)) continue;
    if (!kept_in_context_menu(webkit_context_menu_item_get_stock_action(item))) dropped.push_back(item);
  }
  for (auto* item : dropped) webkit_context_menu_remove(menu, item);
  bool any = false;
  for (GList* entry = webkit_context_menu_get_items(menu); entry; entry = entry->next) {
    any = any || !webkit_context_menu_item_is_separator(static_cast<WebKitContextMenuItem*>(entry->data));
  }
  return any ? FALSE : TRUE;  // TRUE: nothing worth showing, so no menu at all
}

}  // namespace

void Shell::Impl::guard_view(Window& window) {
  g_signal_connect(window.view, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer data) -> gboolean {
                     auto* w = static_cast<Window*>(data);
                     return w->shell->on_decide_policy(*w, decision, type);
                   }),
                   &window);
  // window.open() arrives only here. No page opens a window; the hook still decides where the
  // address goes (the main window's guard hands web addresses to the browser).
  g_signal_connect(window.view, "create",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction* action, gpointer data) -> GtkWidget* {
                     auto* w = static_cast<Window*>(data);
                     (void)w->shell->navigation_allowed(*w, action);
                     return nullptr;
                   }),
                   &window);
  g_signal_connect(window.view, "context-menu", G_CALLBACK(trim_context_menu), nullptr);
  // The microphone is for the interface's own voice notes; every other device and origin is refused,
  // and no request is left unanswered.
  g_signal_connect(window.view, "permission-request",
                   G_CALLBACK(+[](WebKitWebView* view, WebKitPermissionRequest* request, gpointer data) -> gboolean {
                     auto* impl = static_cast<Shell::Impl*>(data);
                     const bool microphone = WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request) &&
                                             webkit_user_media_permission_is_for_audio_device(
                                                 WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request)) &&
                                             !webkit_user_media_permission_is_for_video_device(
                                                 WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request));
                     if (microphone && impl->is_app_document(webkit_web_view_get_uri(view))) {
                       webkit_permission_request_allow(request);
                     } else {
                       webkit_permission_request_deny(request);
                     }
                     return TRUE;
                   }),
                   this);
}

}  // namespace vorn::shell
