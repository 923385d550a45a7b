#pragma once
// The service's approvals of one assistant: GET /api/portal/agents/{agent}/proxy/approvals (the
// list, as {"items": [...]}) and POST .../approvals/{id} with {"decision": "approve" | "reject"},
// which decides a pending approval and is refused with 409 otherwise.
#include "standin/standin.hpp"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vorn::standin {

struct ApprovalDecision {
  std::string id;
  std::string decision;
};

class ApprovalsService {
 public:
  ApprovalsService(Server& server, std::string agent);
  // Adds or replaces the approval with this id.
  void put(const std::string& id, const std::string& status, const std::string& summary);
  std::vector<ApprovalDecision> decisions() const;

 private:
  struct Shared {
    mutable std::mutex lock;
    Json items = Json::array();
    std::vector<ApprovalDecision> decisions;
  };
  Server& server_;
  std::string agent_;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace vorn::standin
