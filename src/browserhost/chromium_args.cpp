/*
 * Builds the argument list a browser is started with and the JSON preferences for its new profile.
 * launch_chrome makes the profile folder, has the preferences written into it and only then starts
 * the program with the arguments, so both name the same folder.
 */
#include "browserhost/chromium_args.hpp"

#include "browserhost/guard_rules.hpp"
#include "core/json.hpp"

namespace vorn {

const std::vector<std::string>& fixed_chrome_switches() {
  static const std::vector<std::string> switches = {
      "--remote-debugging-pipe",
      "--enable-automation",
      "--use-mock-keychain",
      "--password-store=basic",
      "--no-first-run",
      "--no-default-browser-check",
      "--disable-background-networking",
      "--dns-prefetch-disable",
      "--disable-quic",
      "--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE 127.0.0.1",
      "--force-webrtc-ip-handling-policy=disable_non_proxied_udp",
      "--webrtc-ip-handling-policy=disable_non_proxied_udp",
      "--disable-component-update",
      "--disable-sync",
      "--disable-default-apps",
      "--disable-domain-reliability",
      "--disable-client-side-phishing-detection",
      "--disable-breakpad",
      "--metrics-recording-only",
      "--no-pings",
      "--no-service-autorun",
      "--disable-search-engine-choice-screen",
      "--disable-field-trial-config",
      "--gaia-url=https://" + std::string(browser_sign_in_host),
      "--disable-features=OptimizationHints,OptimizationGuideModelDownloading,OptimizationHintsFetching,"
      "OptimizationTargetPrediction,NetworkTimeServiceQuerying,PreconnectToSearch,"
      "SafeBrowsingHashPrefixRealTimeLookups,AimEnabled,MediaRouter,DialMediaRouteProvider,Translate,"
      "InterestFeedContentSuggestions,CertificateTransparencyComponentUpdater,AutofillServerCommunication,"
      "ChromeWhatsNewUI,SegmentationPlatform,NTPPreloading",
  };
  return switches;
}

std::vector<std::string> chrome_args(const std::filesystem::path& profile, const std::optional<std::string>& proxy,
                                     const std::vector<std::string>& extra) {
  std::vector<std::string> args = fixed_chrome_switches();
  args.push_back("--user-data-dir=" + profile.string());
  if (proxy) {
    args.push_back("--proxy-server=" + *proxy);
    // Chromium sends loopback addresses past a proxy by default; this entry takes that exception
    // away, so they go through the proxy too.
    args.push_back("--proxy-bypass-list=<-loopback>");
  }
  // Chromium keeps the last value of a repeated switch, so an extra "--disable-features=X" would
  // replace the whole fixed list, not add to it.
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back("about:blank");
  return args;
}

std::string chrome_preferences(const std::filesystem::path& profile) {
  // JSON text has to be UTF-8, which write_preferences checks for the profile path before it calls
  // here; it also makes this folder.
  const std::string downloads = (profile / "Downloads").string();
  Json document = Json::object();
  document["download"] = {{"default_directory", downloads}, {"prompt_for_download", true}, {"directory_upgrade", true}};
  document["savefile"] = {{"default_directory", downloads}};
  document["profile"] = {{"default_content_setting_values", {{"automatic_downloads", 2}}},
                         {"password_manager_enabled", false}};
  document["autofill"] = {{"profile_enabled", false}, {"credit_card_enabled", false}};
  document["credentials_enable_service"] = false;
  document["credentials_enable_autosignin"] = false;
  document["signin"] = {{"allowed", false}, {"allowed_on_next_startup", false}};
  document["net"] = {{"network_prediction_options", 2}};
  return dump_compact(document);
}

}  // namespace vorn
