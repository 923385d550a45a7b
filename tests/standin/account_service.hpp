#pragma once
// The service's account routes: password sign-in with two-step codes and enrolment, single
// sign-on through the browser pages, token refresh and sign-out; and whose sessions it still knows.
#include "standin/standin.hpp"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace vorn::standin {

struct Person {
  std::string password;
  std::optional<std::string> two_step_code;  // asked for when set
  bool must_enrol = false;                   // sign-in answers 2fa_setup_required
};

struct IssuedPair {
  std::string access_token;
  std::string refresh_token;
};

class AccountService {
 public:
  static constexpr std::string_view enrol_secret = "JBSWY3DPEHPK3PXP";
  static constexpr std::string_view enrol_code = "246810";  // the authenticator's first code
  static constexpr std::string_view device_id = "dev-standin";

  explicit AccountService(Server& server);

  void add_person(const std::string& email, Person person);
  // Who the identity provider signs in on the sign-on pages.
  void set_sso_person(const std::string& email);
  void set_expires_in(std::uint64_t seconds);
  // A session the service already knows, as if signed in earlier.
  IssuedPair issue(const std::string& email);

  // Whose session an access token opens; nothing once the service forgot it.
  std::optional<std::string> person_of(const std::string& access_token) const;
  // The service forgets every session of the person, as when they are revoked or expire: their
  // access tokens are refused and their refresh tokens renew nothing.
  void end_sessions(const std::string& email);

  std::optional<std::string> last_logout_token() const;
  Json last_body(const std::string& route) const;  // the JSON body of the last request to /api/portal{route}

 private:
  Reply issue_reply(const std::string& email, Json extra = Json::object());
  Reply login(const Request& request);
  Reply refresh(const Request& request);
  Reply sign_on_page(const Request& request);
  Reply sso_exchange(const Request& request);
  Reply enrol_setup(const Request& request);
  Reply enrol_enable(const Request& request);
  Reply logout(const Request& request);
  Reply after_password(const std::string& email, const Person& person, const Json& code);

  struct Grant {
    std::string challenge;
    std::string app_state;
  };

  mutable std::mutex lock_;
  std::map<std::string, Person> people_;
  std::map<std::string, std::string> access_tokens_;   // access token -> e-mail
  std::map<std::string, std::string> refresh_tokens_;  // refresh token -> e-mail
  std::map<std::string, std::string> enrolments_;      // enroll token -> e-mail
  std::map<std::string, Grant> grants_;                // sign-on code -> grant
  std::map<std::string, Json> last_bodies_;
  std::string sso_person_;
  std::uint64_t expires_in_ = 3600;
  std::uint64_t serial_ = 0;
  std::optional<std::string> last_logout_token_;
};

}  // namespace vorn::standin
