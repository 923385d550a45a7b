// Prints the engine's page scripts, exactly as the program carries them, as one JSON object for
// the browser tests. Usage: page_scripts_dump [elements text]
#include <cstdlib>
#include <iostream>
#include <nlohmann/json.hpp>

#include "engine/injected_scripts.hpp"
#include "engine/page_scripts.hpp"

int main(int argc, char** argv) {
  std::size_t elements = argc > 2 ? std::strtoul(argv[1], nullptr, 10) : 200;
  std::size_t text = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 12000;
  using namespace vorn::engine;
  nlohmann::json scripts = {
      {"read", read_script(elements, text)},
      {"act", act_script()},
      {"press_guard", press_guard_script()},
      // The page's own press judge, under the name the browser tests arm it by.
      {"press_judge", press_judge_script("vorn-judge")},
      {"clearing", clearing_script()},
      {"pictures", pictures_script()},
      {"file_input_lookup", file_input_lookup_script()},
  };
  std::cout << scripts.dump() << "\n";
}
