// The service's account routes as a program of their own, for tests that drive the built
// application from outside: it prints its address, serves until its standard input closes, and
// knows three people: one who signs in with a password, one whose sign-in must first set up
// two-step sign-in, and one whom the identity provider signs in on the sign-on pages.
#include "standin/account_service.hpp"

#include <cstdio>
#include <iostream>
#include <string>

int main() {
  vorn::standin::Server server;
  vorn::standin::AccountService accounts{server};
  accounts.add_person("password@example.com", {.password = "pass-word-1"});
  accounts.add_person("enrol@example.com", {.password = "pass-word-2", .must_enrol = true});
  accounts.add_person("sso@example.com", {.password = "unused-3"});
  accounts.set_sso_person("sso@example.com");
  std::printf("%s\n", server.url().c_str());
  std::fflush(stdout);
  std::string ignored;
  while (std::getline(std::cin, ignored)) {
  }
  return 0;
}
