/*
 * Finds a message's entry by its id, or opens one, and grows the text in place.
 */
#include "workspace/adapters/message_texts.hpp"

#include <algorithm>

namespace vorn {

const std::string& MessageTexts::add(const std::string& message_id, std::string_view part) {
  auto found = std::ranges::find(latest_, message_id, &std::pair<std::string, std::string>::first);
  if (found == latest_.end()) {
    // The front is the entry opened first, even if it grew a moment ago. Its text is lost, and
    // references to it with it.
    if (latest_.size() == kept) latest_.pop_front();
    found = latest_.insert(latest_.end(), {message_id, std::string()});
  }
  std::string& text = found->second;
  if (!text.empty()) text += "\n\n";
  text += part;
  return text;
}

}  // namespace vorn
