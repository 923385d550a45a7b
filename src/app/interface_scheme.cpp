/*
 * Answers GET requests for the host localhost from the embedded assets and refuses other methods
 * with 405 and other hosts or unknown paths with 404.
 */
#include "app/interface_scheme.hpp"

#include "app/app_context.hpp"
#include "app/assets.hpp"

namespace vorn {

shell::SchemeResponse serve_interface(const AppContext& context, const shell::SchemeRequest& request) {
  if (request.method != "GET") return {405, {}, {}};
  if (request.host != "localhost") return {404, {}, {}};
  // An empty path or "/" means the window's start page; the content type below is taken from this
  // resolved path.
  const std::string path = request.path.empty() || request.path == "/" ? "/" + std::string(context.window.content)
                                                                        : request.path;
  auto body = context.assets->get(path);
  if (!body) return {404, {}, {}};
  return {200,
          {{"content-type", std::string(content_type_for(path))},
           {"content-security-policy", std::string(context.content_policy)},
           {"x-content-type-options", "nosniff"},
           {"cache-control", "no-cache"}},
          std::move(*body)};
}

}  // namespace vorn
