/*
 * Answers the account routes for tests from maps held in memory. Password sign-in and the sign-on
 * exchange both end in after_password, which asks for enrolment, checks the two-step code or goes
 * on to issue_reply, where token pairs are made. One mutex guards the maps and settings; it is not
 * recursive, so handlers let go of it in an inner block before calling a method that locks again.
 * One counter numbers token pairs, enrolments and sign-on codes alike.
 */
#include "standin/account_service.hpp"

#include "core/encoding.hpp"

namespace vorn::standin {

AccountService::AccountService(Server& server) {
  auto bind = [&](std::string method, std::string path, Reply (AccountService::*handler)(const Request&)) {
    // The server's handlers keep this pointer, so the service must stay alive and in place for as
    // long as the server may call them.
    server.route(std::move(method), std::move(path), [this, handler](const Request& request) {
      if (request.path.starts_with(portal_prefix)) {
        // Recording comes before the handler, so last_body also shows requests that were refused.
        // The lock ends with this block because the handler takes it again.
        std::lock_guard hold(lock_);
        last_bodies_[request.path.substr(portal_prefix.size())] = request.json();
      }
      return (this->*handler)(request);
    });
  };
  bind("POST", "/api/portal/login", &AccountService::login);
  bind("POST", "/api/portal/token/refresh", &AccountService::refresh);
  bind("POST", "/api/portal/token/sso", &AccountService::sso_exchange);
  bind("POST", "/api/portal/2fa/enroll/setup", &AccountService::enrol_setup);
  bind("POST", "/api/portal/2fa/enroll/enable", &AccountService::enrol_enable);
  bind("POST", "/api/portal/logout", &AccountService::logout);
  bind("GET", "/oauth/google/sso", &AccountService::sign_on_page);
  bind("GET", "/oauth/microsoft/sso", &AccountService::sign_on_page);
  bind("GET", "/saml/start", &AccountService::sign_on_page);
}

void AccountService::add_person(const std::string& email, Person person) {
  std::lock_guard hold(lock_);
  people_[email] = std::move(person);
}

void AccountService::set_sso_person(const std::string& email) {
  std::lock_guard hold(lock_);
  sso_person_ = email;
}

// Changes only what later token replies report; tokens here do not run out with time, they go
// through end_sessions or, for refresh tokens, by use.
void AccountService::set_expires_in(std::uint64_t seconds) {
  std::lock_guard hold(lock_);
  expires_in_ = seconds;
}

// Takes the tokens out of the same reply a sign-in would get, so such a session behaves like any
// other. The e-mail need not belong to an added person.
IssuedPair AccountService::issue(const std::string& email) {
  auto reply = issue_reply(email);
  auto body = *parse_json_strict(reply.body);
  return {body["access_token"].get<std::string>(), body["refresh_token"].get<std::string>()};
}

std::optional<std::string> AccountService::person_of(const std::string& access_token) const {
  std::lock_guard hold(lock_);
  auto found = access_tokens_.find(access_token);
  if (found == access_tokens_.end()) return std::nullopt;
  return found->second;
}

void AccountService::end_sessions(const std::string& email) {
  std::lock_guard hold(lock_);
  // Open enrolments and sign-on codes are left alone, so they can still lead to a new session.
  std::erase_if(access_tokens_, [&](const auto& entry) { return entry.second == email; });
  std::erase_if(refresh_tokens_, [&](const auto& entry) { return entry.second == email; });
}

std::optional<std::string> AccountService::last_logout_token() const {
  std::lock_guard hold(lock_);
  return last_logout_token_;
}

Json AccountService::last_body(const std::string& route) const {
  std::lock_guard hold(lock_);
  auto found = last_bodies_.find(route);
  // A route that has no recorded request gives null JSON.
  return found == last_bodies_.end() ? Json() : found->second;
}

Reply AccountService::issue_reply(const std::string& email, Json extra) {
  std::unique_lock hold(lock_);
  // Both tokens of a pair carry the same number: the first on a new service are at-1 and rt-1. The
  // counter is shared, so numbers may skip between pairs.
  auto n = std::to_string(++serial_);
  std::string refresh = "rt-" + n;
  refresh_tokens_[refresh] = email;
  access_tokens_["at-" + n] = email;
  Json body = {{"access_token", "at-" + n},
               {"refresh_token", refresh},
               {"expires_in", expires_in_},
               {"device_id", device_id}};
  // Extra fields are written last and would replace a standard field of the same name.
  for (auto& [key, value] : extra.items()) body[key] = value;
  return Reply::json(200, body);
}

Reply AccountService::after_password(const std::string& email, const Person& person, const Json& code) {
  // Enrolment is asked for before the code is looked at, so a person with must_enrol gets this 403
  // even if two_step_code is set. The person is the caller's copy, which is why it can be read
  // without the lock.
  if (person.must_enrol) {
    std::string token;
    {
      std::lock_guard hold(lock_);
      token = "enr-" + std::to_string(++serial_);
      enrolments_[token] = email;
    }
    return Reply::json(403, Json{{"detail", "2fa_setup_required"}, {"enroll_token", token}});
  }
  if (person.two_step_code) {
    // A code that was not sent and a code that is wrong both give 401; only the detail tells the
    // client which it was.
    if (!code.is_string()) return Reply::detail(401, "2fa_required");
    if (code.get<std::string>() != *person.two_step_code) return Reply::detail(401, "That code didn't match");
  }
  return issue_reply(email);
}

Reply AccountService::login(const Request& request) {
  auto body = request.json();
  // Indexing a missing device adds a null to this local copy, which is no object and so leads to
  // the 422.
  if (!body.is_object() || !body.contains("email") || !body.contains("password") || !body["device"].is_object())
    return Reply::detail(422, "email, password and device are required");
  auto email = body["email"].get<std::string>();
  std::optional<Person> person;
  {
    std::lock_guard hold(lock_);
    if (auto found = people_.find(email); found != people_.end()) person = found->second;
  }
  // An unknown e-mail and a wrong password get the same answer, so the reply does not tell them
  // apart.
  if (!person || person->password != body["password"].get<std::string>())
    return Reply::detail(401, "Wrong e-mail or password");
  return after_password(email, *person, body.value("code", Json()));
}

Reply AccountService::refresh(const Request& request) {
  auto body = request.json();
  std::string email;
  {
    // Finding and erasing happen under one lock, so of two requests with the same token only one
    // gets a new pair and the other gets 401. The access token issued with it stays valid.
    std::lock_guard hold(lock_);
    auto token = body.is_object() ? body.value("refresh_token", std::string()) : std::string();
    auto found = refresh_tokens_.find(token);
    if (found == refresh_tokens_.end()) return Reply::detail(401, "session expired");
    email = found->second;
    refresh_tokens_.erase(found);  // refresh tokens are used once
  }
  return issue_reply(email);
}

Reply AccountService::sign_on_page(const Request& request) {
  auto challenge = request.query_value("challenge");
  auto app_state = request.query_value("app_state");
  if (request.query_value("mode") != "app" || !challenge || !app_state) return Reply::detail(400, "bad sign-on request");
  std::string code;
  {
    std::lock_guard hold(lock_);
    code = "sso-" + std::to_string(++serial_);
    // Keeps the challenge and state for sso_exchange to compare. Who signs in is settled only
    // there, from sso_person_ at that moment.
    grants_[code] = Grant{*challenge, *app_state};
  }
  Reply reply{302};
  reply.headers.emplace_back("Location", "vorn://auth?code=" + code + "&state=" + *app_state);
  return reply;
}

Reply AccountService::sso_exchange(const Request& request) {
  auto body = request.json();
  if (!body.is_object() || !body["code"].is_string() || !body["code_verifier"].is_string() || !body["state"].is_string())
    return Reply::detail(422, "code, code_verifier and state are required");
  Grant grant;
  std::optional<Person> person;
  std::string email;
  {
    std::lock_guard hold(lock_);
    auto found = grants_.find(body["code"].get<std::string>());
    if (found == grants_.end()) return Reply::detail(400, "unknown sign-on code");
    // The grant is copied and stays in the map, so after a 2fa_required answer the client can send
    // the same sign-on code again with code_2fa added.
    grant = found->second;
    email = sso_person_;
    if (auto who = people_.find(email); who != people_.end()) person = who->second;
  }
  // The PKCE check: the verifier's SHA-256 hash in base64url must equal the challenge given to the
  // sign-on page, which ties the exchange to whoever started it.
  if (base64url_encode(sha256(body["code_verifier"].get<std::string>())) != grant.challenge)
    return Reply::detail(400, "verifier does not match");
  if (body["state"].get<std::string>() != grant.app_state) return Reply::detail(400, "state does not match");
  if (!person) return Reply::detail(401, "nobody signed in at the identity provider");
  return after_password(email, *person, body.value("code_2fa", Json()));
}

Reply AccountService::enrol_setup(const Request& request) {
  auto body = request.json();
  std::lock_guard hold(lock_);
  auto token = body.is_object() ? body.value("enroll_token", std::string()) : std::string();
  auto found = enrolments_.find(token);
  if (found == enrolments_.end()) return Reply::detail(401, "enrolment expired");
  // The enrolment token is not used up here, because enrol_enable needs it next.
  return Reply::json(200, Json{{"secret", enrol_secret},
                               {"otpauth_uri", "otpauth://totp/Vorn:" + found->second + "?secret=" +
                                                   std::string(enrol_secret)}});
}

Reply AccountService::enrol_enable(const Request& request) {
  auto body = request.json();
  std::string email;
  {
    std::lock_guard hold(lock_);
    auto token = body.is_object() ? body.value("enroll_token", std::string()) : std::string();
    auto found = enrolments_.find(token);
    if (found == enrolments_.end()) return Reply::detail(401, "enrolment expired");
    // A wrong code returns before the erase, so the token stays good for another try.
    if (body.value("code", std::string()) != enrol_code) return Reply::detail(400, "That code didn't match");
    email = found->second;
    enrolments_.erase(found);
    auto& person = people_[email];
    // From here on a sign-in without a code is answered with 2fa_required instead of
    // 2fa_setup_required, and enrol_code is the code that passes.
    person.must_enrol = false;
    person.two_step_code = std::string(enrol_code);
  }
  return issue_reply(email, Json{{"recovery_codes", {"rc-1111", "rc-2222", "rc-3333"}}});
}

Reply AccountService::logout(const Request& request) {
  std::lock_guard hold(lock_);
  auto bearer = request.header("Authorization").value_or("");
  // Drops the seven characters of the Bearer prefix; a header without it is kept whole. The token
  // is only recorded, and its session stays open until end_sessions.
  last_logout_token_ = bearer.starts_with("Bearer ") ? bearer.substr(7) : bearer;
  return Reply::json(200, Json::object());
}

}  // namespace vorn::standin
