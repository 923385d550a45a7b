#pragma once
// Card numbers in text the assistant may see: a 13 to 19 digit run, in any script's decimal
// digits, single "-" or " " between groups, that passes the Luhn check.
#include <string>
#include <string_view>

namespace vorn::engine {

// Every such run (separators included) becomes "(card number hidden)".
std::string hide_card_numbers(std::string_view text);

}  // namespace vorn::engine
