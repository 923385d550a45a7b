// The service's account routes as a program of their own, for tests that drive the built
// application from outside: it prints its address, serves until its standard input closes, and
// knows three people: one who signs in with a password, one whose sign-in must first set up
// two-step sign-in, and one whom the identity provider signs in on the sign-on pages. Two more,
// of two organisations, follow the same assistant. Lines on its standard input, each answered
// "done <line>": "end <e-mail>" makes the service forget that person's sessions, "sign-on <e-mail>"
// makes the identity provider sign that person in from then on.
#include "standin/account_service.hpp"
#include "standin/people_service.hpp"

#include <cstdio>
#include <iostream>
#include <string>

int main() {
  vorn::standin::Server server;
  vorn::standin::AccountService accounts{server};
  vorn::standin::PeopleService people{server, accounts};
  accounts.add_person("password@example.com", {.password = "pass-word-1"});
  accounts.add_person("enrol@example.com", {.password = "pass-word-2", .must_enrol = true});
  accounts.add_person("sso@example.com", {.password = "unused-3"});
  accounts.set_sso_person("sso@example.com");
  const std::vector<vorn::standin::AssistantRecord> pilot{{"ag_1", "Pilot"}};
  const std::vector<std::string> people_admin{"people.read", "people.manage"};
  accounts.add_person("ada@lind.example", {.password = "pass-word-ada"});
  people.add_member("ada@lind.example", {.id = "u1", .name = "Ada Lind", .organisation = "Lind Works",
                                         .role = "people_admin", .permissions = people_admin, .assistants = pilot});
  accounts.add_person("bob@falk.example", {.password = "pass-word-bob"});
  people.add_member("bob@falk.example", {.id = "u2", .name = "Bob Falk", .organisation = "Falk & Co",
                                         .role = "people_admin", .permissions = people_admin, .assistants = pilot});
  std::printf("%s\n", server.url().c_str());
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.starts_with("end ")) accounts.end_sessions(line.substr(4));
    else if (line.starts_with("sign-on ")) accounts.set_sso_person(line.substr(8));
    else continue;
    std::printf("done %s\n", line.c_str());
    std::fflush(stdout);
  }
  return 0;
}
