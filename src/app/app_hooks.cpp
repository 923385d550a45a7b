/*
 * Fills three of the application's hooks with functions of the account and link subsystems.
 */
#include "app/app_hooks.hpp"

#include "account/access.hpp"
#include "link/link_refresh.hpp"

namespace vorn {

AppHooks app_hooks() {
  AppHooks hooks;
  hooks.session_tokens = session_tokens;
  hooks.refresh_link = refresh_running_link;
  hooks.reset_link = reset_running_link;
  return hooks;
}

}  // namespace vorn
