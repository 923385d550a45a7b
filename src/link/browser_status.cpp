/*
 * Gathers what the interface's panel shows about the browser on this computer and turns it into
 * JSON. browser_status takes the local half from AppState: from the running link when there is
 * one, otherwise from a fresh search of the browser folders. browser_status_json then joins that
 * half with the settings, the service's DeviceSwitch record and an optional notice. The remaining
 * functions check the service's answer before it becomes a DeviceSwitch, and word failures and
 * problem kinds as sentences.
 */
#include "link/browser_status.hpp"

#include "account/portal_url.hpp"
#include "browserhost/browser_slot.hpp"
#include "core/utf8.hpp"
#include "ground/app_state.hpp"
#include "ground/settings.hpp"
#include "link/app_link_host.hpp"
#include "link/link_refresh.hpp"

namespace vorn {

namespace {

Json found_json(const std::optional<FoundBrowser>& found) {
  if (!found) return nullptr;
  return Json{{"name", found->name}, {"version", found->version ? Json(*found->version) : Json(nullptr)}};
}

// Walks the text one UTF-8 character at a time, drops control characters and stops after 80 kept
// ones, so "PC\n1" becomes "PC1". Dropped characters don't count towards the 80.
std::optional<std::string> device_name(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  const std::string text = value.get<std::string>();
  std::string kept;
  std::size_t kept_chars = 0;
  for (std::size_t at = 0; at < text.size() && kept_chars < 80;) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
    // Clamped to what is left, so a character cut off at the end of the text can't be read past
    // it.
    const std::string_view piece(text.data() + at, std::min(length, text.size() - at));
    // Only two-byte characters are decoded, because the controls 128 to 159 are encoded that way:
    // 0xc2 0x85 gives (2 << 6) | 5 = 133 and is dropped. For longer characters the lead byte
    // stands in; at 0xe0 or above it never falls in a dropped range.
    std::uint32_t code = lead;
    if (length == 2 && piece.size() == 2) code = ((lead & 0x1f) << 6) | (static_cast<unsigned char>(piece[1]) & 0x3f);
    at += piece.size();
    if (code < 32 || (code >= 127 && code <= 159)) continue;
    kept.append(piece);
    ++kept_chars;
  }
  // Trimming only decides whether anything visible is left; the name is returned with its outer
  // spaces.
  if (trim_unicode_space(kept).empty()) return std::nullopt;
  return kept;
}

}  // namespace

// One missing or non-boolean flag rejects the whole record, while a missing or unusable device
// name only leaves `device` empty.
std::optional<DeviceSwitch> read_device_switch(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  auto flag = [&](const char* name) -> std::optional<bool> {
    auto found = value.find(name);
    if (found == value.end() || !found->is_boolean()) return std::nullopt;
    return found->get<bool>();
  };
  auto on = flag("on"), this_device = flag("this_device"), connected = flag("connected");
  if (!on || !this_device || !connected) return std::nullopt;
  auto device = value.find("device");
  return DeviceSwitch{device == value.end() ? std::nullopt : device_name(*device), *on, *this_device, *connected};
}

Json device_switch_json(const std::optional<DeviceSwitch>& record) {
  if (!record) return nullptr;
  return Json{{"on", record->on},
              {"device", record->device ? Json(*record->device) : Json(nullptr)},
              {"this_device", record->this_device},
              {"connected", record->connected}};
}

std::string switch_error_text(const ApiError& error) {
  switch (error.status) {
    // Status 0 is the case without an answer from the service; `timeout` separates a slow service
    // from an unreachable one.
    case 0:
      return error.timeout ? "Vorn didn't answer in time, so nothing was changed. Try again to turn this on."
                           : "Vorn couldn't be reached, so nothing was changed. Check your connection and try again "
                             "to turn this on.";
    case 401: return "Sign in to Vorn again to turn this on.";
    case 403: {
      std::string detail = error.detail;
      // The service's own words are shown only when they can pass for a sentence; an empty or long
      // detail, or one ending in "error", gets the fixed text.
      if (detail.empty() || detail.size() > 200 || detail.ends_with("error"))
        return "Only the person this assistant works for can let it use the browser on their computer.";
      // Only an ASCII first byte is raised; changing the lead byte of a longer character would
      // break its encoding.
      if (static_cast<unsigned char>(detail[0]) < 0x80)
        detail[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(detail[0])));
      while (detail.ends_with('.')) detail.pop_back();
      return detail + ".";
    }
    case 404: return "Vorn doesn't have this assistant for you any more.";
    default: return "Vorn couldn't turn this on just now. Nothing was changed: try again in a moment.";
  }
}

// `failure` is used by "chrome_failed" alone. A kind not listed here keeps its name and gets an
// empty sentence.
Problem browser_problem(std::string_view kind, std::string_view failure) {
  if (kind == "signed_out") return {"signed_out", "Sign in to Vorn again to use the browser on this computer"};
  if (kind == "not_allowed")
    return {"not_allowed",
            "Vorn didn't accept this computer as the assistant's browser: it may have been turned off, or turned on from "
            "another computer"};
  if (kind == "turned_off") return {"turned_off", "The browser on this computer was turned off, or turned on from another computer"};
  if (kind == "no_chrome") return {"no_chrome", "Chromium isn't installed on this computer"};
  if (kind == "chrome_failed") return {"chrome_failed", "Chromium couldn't be started (" + std::string(failure) + ")"};
  return {std::string(kind), {}};
}

LocalBrowserStatus browser_status(AppState& st) {
  LocalBrowserStatus status;
  auto parts = current_link(st);
  // Without a link, `connected`, `assistant_here` and `in_use` keep their false defaults, and
  // leftovers are looked at only if a browser was found.
  if (!parts) {
    const ChromeSearch search = find_chrome(browser_folders(st.sessions->home));
    status.chrome = search.chrome;
    status.others = search.others;
    status.problem = search.chrome ? not_wiped_problem(*st.computer_browser->leftovers) : browser_problem("no_chrome");
    return status;
  }
  status.chrome = parts->chrome->chrome;
  status.others = parts->chrome->others;
  // One copy serves both flags, so they describe the same moment.
  const LinkStatus link = parts->state->copy();
  status.connected = link.connected;
  status.assistant_here = link.assistant_here;
  // `in_use` and `session` come from the same copied pointer, so a session that ends meanwhile
  // can't make them disagree.
  auto session = parts->host->browser->slot.copy();
  status.in_use = session != nullptr;
  if (session) status.session = session->id;
  if (auto kind = link_view(st)->problem) {
    // The sentence for this kind depends on the leftovers, so it can't come from browser_problem.
    if (*kind == "not_wiped")
      status.problem = not_wiped_problem(*st.computer_browser->leftovers);
    else
      status.problem = browser_problem(*kind, parts->host->launch_failure.copy().value_or(""));
  }
  return status;
}

Json browser_status_json(const LocalBrowserStatus& local, const Settings& settings,
                         const std::optional<DeviceSwitch>& vorn, const std::optional<std::string>& notice) {
  Json others = Json::array();
  for (const auto& found : local.others) others.push_back(found.name);
  // An id that fails the check is reported as null while `in_use` stays true.
  const bool shown = local.session && is_browser_id(*local.session);
  // "on" and "assistant" come from this computer's settings and "vorn" from the service, so the
  // two sides can differ; a null "vorn" means no record was given, not that it is off.
  return Json{{"supported", true},
              {"chrome", found_json(local.chrome)},
              {"others", others},
              {"connected", local.connected},
              {"assistant_here", local.assistant_here},
              {"in_use", local.in_use},
              {"session", shown ? Json(*local.session) : Json(nullptr)},
              {"problem", problem_json(local.problem)},
              {"on", settings.mac_browser_assistant.has_value()},
              {"assistant", settings.mac_browser_assistant ? Json(*settings.mac_browser_assistant) : Json(nullptr)},
              {"vorn", device_switch_json(vorn)},
              {"notice", notice ? Json(*notice) : Json(nullptr)}};
}

}  // namespace vorn
