#pragma once
// Asking the person at the computer to prove it is them before something is done in their name.
// Fails closed: no answer, a refusal or any trouble asking counts as not confirmed.
#include <chrono>
#include <functional>
#include <string>

namespace vorn {

// Blocking; true only when the owner confirmed within the limit.
using OwnerCheck = std::function<bool(const std::string& reason)>;

inline constexpr std::chrono::seconds owner_check_limit{120};

// polkit's authorization check for this process on the program's own action, with the
// authentication agent's prompt allowed; `reason` travels as the check's detail.
OwnerCheck polkit_owner_check();

inline constexpr const char* owner_check_action = "tech.molvari.vorn.decide-approval";

}  // namespace vorn
