#include "app/app_hooks.hpp"

#include "account/access.hpp"

namespace vorn {

AppHooks app_hooks() {
  AppHooks hooks;
  hooks.session_tokens = session_tokens;
  return hooks;
}

}  // namespace vorn
