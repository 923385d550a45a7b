#pragma once
// Fixed identity of this build. The service host is deployment configuration: tests point the
// application elsewhere through the settings' server address, never by editing this file.
#include <string_view>

namespace vorn::config {

inline constexpr std::string_view product_name = "Vorn";
inline constexpr std::string_view version = "0.2.34";
inline constexpr std::string_view bundle_id = "tech.molvari.vorn.desktop";
inline constexpr std::string_view service_host = "vorn.molvari.tech";
inline constexpr std::string_view user_agent = "VornDesktop/0.2.34";
inline constexpr std::string_view main_window = "main";

}  // namespace vorn::config
