#pragma once
// The service's portal routes that the interface reaches through the request commands: the
// person's record, an echo of what a request carried, an upload route that reads the multipart
// form it received, files served as bytes and the public tutorial files.
#include "standin/standin.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace vorn::standin {

struct FormPart {
  std::string name;
  std::optional<std::string> file_name;
  std::optional<std::string> content_type;
  std::string bytes;
};

// The parts of a multipart/form-data body, in order; nothing when it does not parse.
std::optional<std::vector<FormPart>> read_form(const Request& request);

class PortalService {
 public:
  static constexpr std::string_view echo_path = "/apps";               // POST: what arrived
  static constexpr std::string_view upload_path = "/apps/a1/deploy";   // POST: the form's parts
  static constexpr std::string_view me_path = "/me";                   // any method: the bearer seen

  explicit PortalService(Server& server);

  // Requests carrying this bearer token are answered 401 from now on.
  void revoke(const std::string& access_token);
  // GET /api/portal{path} answers these bytes, with a Content-Type header only when given.
  void serve_file(const std::string& path, std::optional<std::string> content_type, std::string bytes);
  // The same with a body made as it goes out.
  void serve_file(const std::string& path, std::shared_ptr<MadeBody> made);
  // GET /portal/tutorials/{name}, public.
  void serve_tutorial(const std::string& name, std::optional<std::string> content_type, std::string bytes);

 private:
  std::optional<Reply> refused(const Request& request) const;

  Server& server_;
  mutable std::mutex lock_;
  std::set<std::string> revoked_;
};

}  // namespace vorn::standin
