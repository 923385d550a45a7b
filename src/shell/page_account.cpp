/*
 * Ties a document to the first account it names, until new_document() clears it.
 */
#include "shell/page_account.hpp"

namespace vorn::shell {

std::expected<void, std::string> PageAccount::name(std::string_view account) {
  // Empty named_ means nobody, so an empty account can't be stored.
  if (account.empty()) return std::unexpected(std::string("name the account this page serves"));
  if (!named_.empty() && named_ != account) return std::unexpected(std::string("this page serves another account"));
  named_ = account;
  return {};
}

}  // namespace vorn::shell
