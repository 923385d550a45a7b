// Prints the `vornpage` answer as JSON {status, headers, body} for the interface origin given as
// the first argument, so that a browser test serves exactly what the program serves.
#include "app/page_frame_scheme.hpp"
#include "core/json.hpp"

#include <iostream>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: page_frame_dump <interface origin>\n";
    return 2;
  }
  const auto response = vorn::serve_vornpage({"main", "GET", "vornpage://localhost/"}, true, argv[1]);
  vorn::Json headers = vorn::Json::array();
  for (const auto& [name, value] : response.headers) headers.push_back({name, value});
  std::cout << vorn::dump_compact({{"status", response.status}, {"headers", headers}, {"body", response.body}});
  return 0;
}
