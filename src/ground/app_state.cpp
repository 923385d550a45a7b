/*
 * Empties the three slots of pending sign-ins, one after the other, not as one step.
 */
#include "ground/app_state.hpp"

namespace vorn {

void clear_pending_sign_ins(AppState& st) {
  st.sso_pending.with([](auto& slot) { slot.reset(); });
  st.two_step_pending.with([](auto& slot) { slot.reset(); });
  st.connect_pending.with([](auto& slot) { slot.reset(); });
}

}  // namespace vorn
