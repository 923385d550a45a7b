#pragma once
// The service's apps routes: the published list (with the switch that says publishing is on),
// deleting an app, and deploys that read the multipart form they received.
#include "standin/portal_service.hpp"

#include <mutex>
#include <vector>

namespace vorn::standin {

struct Deploy {
  std::string app;
  std::string authorization;
  Json manifest;                 // the "manifest" part as JSON
  std::vector<FormPart> parts;   // every part, manifest included
};

class AppsService {
 public:
  explicit AppsService(Server& server);

  // The body of GET /api/portal/apps (default {"apps": []}).
  void set_list(Json body);
  // POST /api/portal/apps/{app}/deploys answers 201 {app, url, deploy_id} and records the deploy.
  void accept_deploys(const std::string& app);
  // DELETE /api/portal/apps/{id} answers 204.
  void accept_delete(const std::string& id);
  std::vector<Deploy> deploys() const;

  static std::string deploys_path(const std::string& app) { return "/api/portal/apps/" + app + "/deploys"; }
  static constexpr std::string_view list_path = "/api/portal/apps";

 private:
  Server& server_;
  mutable std::mutex lock_;
  Json list_ = Json{{"apps", Json::array()}};
  std::vector<Deploy> deploys_;
};

}  // namespace vorn::standin
