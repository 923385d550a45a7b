#pragma once
// Whose the interface's document is: the account (the person at one service, or one demo visit) it
// named once it knew who is signed in. A new document names nobody until it says; what the
// application keeps for one account (a command's output, a coding session) reaches a document
// only when that document named that account, and never one that named none.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace vorn::shell {

class PageAccount {
 public:
  // Another document took the view: whatever the last one named is not this one's.
  void new_document() { named_.clear(); }

  // A document names its account once; naming another is refused (it begins a fresh document
  // instead), naming the same again changes nothing.
  std::expected<void, std::string> name(std::string_view account);

  // Empty while the document named nobody.
  const std::string& present() const { return named_; }

  // Whether an event may reach the document: one of nobody's (`owner` absent) always, one held for
  // an account only when the document named that account.
  bool may_take(const std::optional<std::string>& owner) const {
    return !owner || (!named_.empty() && *owner == named_);
  }

 private:
  std::string named_;
};

}  // namespace vorn::shell
