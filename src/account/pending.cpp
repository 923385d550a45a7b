/*
 * Drops unfinished sign-ins; the slots empty one after another, so another thread may briefly see
 * some still filled.
 */
#include "account/pending.hpp"

#include "ground/app_state.hpp"

namespace vorn {

void clear_pending_sign_ins(AppState& st) {
  st.pending->sso.with([](auto& slot) { slot.reset(); });
  st.pending->two_step.with([](auto& slot) { slot.reset(); });
  st.pending->connect.with([](auto& slot) { slot.reset(); });
}

}  // namespace vorn
