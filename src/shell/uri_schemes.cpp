// The URI schemes the shell serves: each declared scheme registered with the web context, its
// requests handed to the scheme's handler and the handler's answer sent back to WebKit.
#include "shell/shell_impl.hpp"

#include <utility>

namespace vorn::shell {

// Percent escapes stay as written: a path of "/a%20b" comes back unchanged, so whoever needs the
// plain text decodes it. A query that is absent stays nullopt, while an address ending in a bare
// "?" gives an empty string.
std::optional<UriParts> split_uri(const char* uri) {
  if (!uri) return std::nullopt;
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr);
  if (!parsed) return std::nullopt;
  UriParts parts;
  // GLib returns null for a part the address lacks, and a std::string must not be built from null.
  parts.scheme = g_uri_get_scheme(parsed) ? g_uri_get_scheme(parsed) : "";
  parts.host = g_uri_get_host(parsed) ? g_uri_get_host(parsed) : "";
  parts.path = g_uri_get_path(parsed) ? g_uri_get_path(parsed) : "";
  if (const char* query = g_uri_get_query(parsed)) parts.query = query;
  g_uri_unref(parsed);
  return parts;
}

namespace {

// g_bytes_new copies the body, so `answer` need not outlive the call even though WebKit reads the
// stream later. The references dropped at the end are this function's own; the objects live on
// while WebKit holds them.
void respond_to_scheme(WebKitURISchemeRequest* request, const SchemeResponse& answer) {
  GBytes* bytes = g_bytes_new(answer.body.data(), answer.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(answer.body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : answer.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
    // Header names match in any letter case. If the handler gives the header twice, both are
    // appended, but the last one sets the content type.
    if (g_ascii_strcasecmp(name.c_str(), "content-type") == 0) {
      webkit_uri_scheme_response_set_content_type(response, value.c_str());
    }
  }
  // The response takes ownership of `headers`, which is why they are not released below with the
  // rest.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

void Shell::Impl::register_schemes() {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  for (auto& entry : schemes) {
    // WebKit keeps the bare entry pointer for later requests. `schemes` holds its entries by
    // unique_ptr, so growing the vector does not move them, but an entry must not be removed while
    // the context can still call here.
    webkit_web_context_register_uri_scheme(
        context, entry->declared.scheme.c_str(),
        +[](WebKitURISchemeRequest* request, gpointer data) {
          auto* scheme = static_cast<SchemeEntry*>(data);
          scheme->shell->on_scheme_request(*scheme, request);
        },
        entry.get(), nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(security, entry->declared.scheme.c_str());
  }
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, declared.app_scheme.c_str());
}

void Shell::Impl::on_scheme_request(SchemeEntry& entry, WebKitURISchemeRequest* request) {
  SchemeRequest req;
  if (Window* window = window_of(webkit_uri_scheme_request_get_web_view(request))) req.view_label = window->declared.label;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  req.method = method ? method : "GET";
  req.uri = webkit_uri_scheme_request_get_uri(request);
  // An address GLib cannot parse still reaches the handler, with the full uri but an empty host
  // and path and no query.
  if (auto parts = split_uri(req.uri.c_str())) {
    req.host = std::move(parts->host);
    req.path = std::move(parts->path);
    req.query = std::move(parts->query);
  }
  respond_to_scheme(request, entry.declared.handler(req));
}

}  // namespace vorn::shell
