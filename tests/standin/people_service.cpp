/*
 * Answers who is signed in and who else belongs to their organisation. Both routes first call
 * signed_in, which asks the account service for the e-mail behind the bearer token and then looks
 * up the member added under it. That yields either a copy of the record or a ready refusal, which
 * the route returns as it is. Members can be added while the server runs, since the map is locked.
 * The account service is held by reference and must outlive this object.
 */
#include "standin/people_service.hpp"

namespace vorn::standin {

PeopleService::PeopleService(Server& server, const AccountService& accounts) : accounts_(accounts) {
  server.route("GET", std::string(portal_prefix) + "/me", [this](const Request& request) { return me(request); });
  server.route("GET", std::string(portal_prefix) + "/people", [this](const Request& request) { return people(request); });
}

void PeopleService::add_member(const std::string& email, Member member) {
  std::lock_guard hold(lock_);
  members_[email] = std::move(member);
}

std::variant<std::pair<std::string, Member>, Reply> PeopleService::signed_in(const Request& request) const {
  auto bearer = request.header("Authorization").value_or("");
  // 7 is the length of "Bearer ". A missing header becomes an empty string, fails the prefix test
  // and ends in the same 401 as an unknown token.
  auto email = bearer.starts_with("Bearer ") ? accounts_.person_of(bearer.substr(7)) : std::nullopt;
  if (!email) return Reply::detail(401, "Session expired");
  std::lock_guard hold(lock_);
  auto found = members_.find(*email);
  // The session is known here but add_member was not called for its e-mail, hence 403 and not 401.
  if (found == members_.end()) return Reply::detail(403, "No Vorn account for this person");
  // Copied while the lock is held, so callers can use the record after it is released.
  return std::pair{*email, found->second};
}

Reply PeopleService::me(const Request& request) const {
  auto who = signed_in(request);
  if (auto* refused = std::get_if<Reply>(&who)) return *refused;
  const auto& [email, member] = std::get<0>(who);
  Json agents = Json::array();
  for (const auto& assistant : member.assistants)
    agents.push_back({{"id", assistant.id}, {"name", assistant.name}, {"online", true},
                      {"avatar", {{"style", "initials"}, {"color", "ocean"}, {"shape", "circle"}, {"v", 1}}}});
  return Reply::json(200, Json{{"user", {{"id", member.id}, {"email", email}, {"name", member.name}, {"role", member.role},
                                         {"permissions", member.permissions}}},
                               {"tenant", {{"name", member.organisation}}},
                               {"agents", agents}});
}

Reply PeopleService::people(const Request& request) const {
  auto who = signed_in(request);
  if (auto* refused = std::get_if<Reply>(&who)) return *refused;
  const auto& organisation = std::get<0>(who).second.organisation;
  Json listed = Json::array();
  // Locked only now because signed_in takes the same mutex and has released it by its return;
  // locking earlier would lock it twice.
  std::lock_guard hold(lock_);
  for (const auto& [email, member] : members_) {
    // The caller's own record passes this test too, so the list includes them. The map's order
    // makes it sorted by e-mail.
    if (member.organisation != organisation) continue;
    Json assistant_ids = Json::array();
    for (const auto& assistant : member.assistants) assistant_ids.push_back(assistant.id);
    listed.push_back({{"id", member.id}, {"name", member.name}, {"email", email}, {"role", member.role},
                      {"agent_ids", assistant_ids}, {"activated", true}, {"disabled", false}, {"last_login", nullptr}});
  }
  return Reply::json(200, Json{{"people", listed}, {"assistants", Json::array()},
                               {"roles", Json::array({Json{{"id", "principal"}, {"grantable", true}}})}});
}

}  // namespace vorn::standin
