#include "app/app_hooks.hpp"

#include "account/access.hpp"
#include "maclink/link_refresh.hpp"

namespace vorn {

AppHooks app_hooks() {
  AppHooks hooks;
  hooks.session_tokens = session_tokens;
  hooks.refresh_link = refresh_mac_link;
  hooks.reset_link = reset_mac_link;
  return hooks;
}

}  // namespace vorn
