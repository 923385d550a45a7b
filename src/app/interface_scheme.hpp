#pragma once
// Serving the embedded interface under our own scheme: "vorn-app://localhost/<path>" gives the
// asset table's file at that path, with the window's content policy on every response.
#include "shell/shell.hpp"

namespace vorn {

struct AppContext;

shell::SchemeResponse serve_interface(const AppContext& context, const shell::SchemeRequest& request);

}  // namespace vorn
