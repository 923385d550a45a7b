#pragma once
// Who signs in, as the portal tells the interface: `/me` for the person whose session a request
// carries, with their organisation and assistants, and `/people` for that organisation. A request
// whose session the service no longer knows is answered 401.
#include "standin/account_service.hpp"

#include <map>
#include <utility>
#include <variant>
#include <mutex>
#include <string>
#include <vector>

namespace vorn::standin {

struct AssistantRecord {
  std::string id;
  std::string name;
};

struct Member {
  std::string id;
  std::string name;
  std::string organisation;
  std::string role = "principal";
  std::vector<std::string> permissions;
  std::vector<AssistantRecord> assistants;
};

class PeopleService {
 public:
  PeopleService(Server& server, const AccountService& accounts);

  // The person who signs in with that e-mail (AccountService::add_person).
  void add_member(const std::string& email, Member member);

 private:
  Reply me(const Request& request) const;
  Reply people(const Request& request) const;
  // The e-mail and record of the person whose session the request carries, or the refusal.
  std::variant<std::pair<std::string, Member>, Reply> signed_in(const Request& request) const;

  const AccountService& accounts_;
  mutable std::mutex lock_;
  std::map<std::string, Member> members_;  // e-mail -> record
};

}  // namespace vorn::standin
