#include "shell/main_thread.hpp"

#include <glib.h>

namespace vorn::shell {

void post_to_main(std::function<void()> work) {
  auto* boxed = new std::function<void()>(std::move(work));
  // An idle source rather than g_main_context_invoke: that one runs inline on the owner thread.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace vorn::shell
