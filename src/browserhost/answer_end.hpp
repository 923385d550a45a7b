#pragma once
// Where a site's answer ends on its connection, by the framing its head gives (a length, chunks,
// or the end of the connection), as Beast's parser reads it. The guard passes one answer per
// forwarded request and nothing after it. Beast stays in the .cpp.
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

namespace vorn {

class AnswerEnd {
 public:
  // `head`: the last answer head, blank line included, as the browser gets it (a line may end in
  // "\n" alone); `to_head_request`: the request was HEAD, whose answer has no body whatever its
  // head says. Nothing when the head's framing cannot be read.
  static std::optional<AnswerEnd> after_head(std::string_view head, bool to_head_request);

  AnswerEnd(AnswerEnd&&) noexcept;
  AnswerEnd& operator=(AnswerEnd&&) noexcept;
  ~AnswerEnd();

  // How many of `bytes`, the next ones from the site, still belong to the answer. A piece of
  // framing that is not whole yet (a chunk's size line) is not counted until more comes; a
  // framing error ends the answer where it stands.
  std::size_t take(std::string_view bytes);
  bool ended() const;

 private:
  struct Parser;
  explicit AnswerEnd(std::unique_ptr<Parser> parser);
  std::unique_ptr<Parser> parser_;
};

}  // namespace vorn
