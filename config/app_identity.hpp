#pragma once
// Fixed identity of this build. The service host is deployment configuration: tests point the
// application elsewhere through the settings' server address, never by editing this file.
#include <string_view>

namespace vorn::config {

inline constexpr std::string_view product_name = "Vorn";
inline constexpr std::string_view version = "0.2.34";
inline constexpr std::string_view bundle_id = "tech.molvari.vorn.desktop";
inline constexpr std::string_view service_host = "vorn.molvari.tech";
// The domain under which the built-in service hosts published apps and project computers.
inline constexpr std::string_view app_hosting_domain = "vorn-apps.molvari.tech";
inline constexpr std::string_view user_agent = "VornDesktop/0.2.34";
inline constexpr std::string_view main_window = "main";

// The scheme that serves the embedded interface to the window (interface origin
// "vorn-app://localhost") and the deep-link scheme the system hands to the application.
inline constexpr std::string_view app_scheme = "vorn-app";
inline constexpr std::string_view deep_link_scheme = "vorn";

// Self-update: the release manifest on the service host, and the public key that release
// signatures are checked against (the Base64 text of a minisign public-key file). A build
// without a key has no self-update.
inline constexpr std::string_view update_manifest_path = "/desktop/latest.json";
inline constexpr std::string_view update_public_key = "";

}  // namespace vorn::config
