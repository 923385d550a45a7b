#pragma once
// Project computers: the service's connect route for each known project, and one stand-in
// computer on the same server whose /api routes accept only the bearer tokens handed out.
#include "standin/standin.hpp"

#include <map>
#include <mutex>
#include <set>
#include <string_view>

namespace vorn::standin {

// The project computer the tests register, in the service's id form.
inline constexpr std::string_view test_project_id = "cp_0123456789";

class BoxService {
 public:
  explicit BoxService(Server& server);

  static std::string connect_path(const std::string& pid) { return "/api/portal/code/" + pid + "/connect"; }

  // The project gets connections whose code address is this server, or the given origin.
  void add_project(const std::string& pid, std::optional<std::string> code_origin = std::nullopt);
  // The next connect of the project answers this body instead.
  void answer_next(const std::string& pid, Json body);
  // The computer refuses every token handed out so far.
  void expire_tokens();
  // A computer route that answers with what it received: method, authorization, ticket, content type, body.
  void echo(const std::string& method, const std::string& path);
  std::string preview_origin() const { return "http://127.0.0.1:9"; }
  std::size_t connects() const;

 private:
  std::optional<Reply> refused(const Request& request) const;

  Server& server_;
  mutable std::mutex lock_;
  std::set<std::string> valid_tokens_;
  std::size_t issued_ = 0;
};

}  // namespace vorn::standin
