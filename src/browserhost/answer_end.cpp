/*
 * Runs a site's answer through Beast's response parser only to learn where it ends. after_head
 * feeds in the finished head and gives nothing unless the parser accepts all of it; take then
 * feeds the bytes that follow and reports how many the parser used. The parser and a failure flag
 * are the whole state, and ended reads both.
 */
#include "browserhost/answer_end.hpp"

#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>

#include <string>

namespace vorn {

namespace http = boost::beast::http;
using boost::beast::error_code;

namespace {

// The largest answer head the browser itself reads.
constexpr std::uint32_t answer_head_limit = 256 * 1024 + 1024;

// Only the framing is wanted: every part of the answer is counted and dropped.
class FramingParser : public http::basic_parser<false> {
  void on_request_impl(http::verb, boost::beast::string_view, boost::beast::string_view, int, error_code&) override {}
  void on_response_impl(int, boost::beast::string_view, int, error_code&) override {}
  void on_field_impl(http::field, boost::beast::string_view, boost::beast::string_view, error_code&) override {}
  void on_header_impl(error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
  // Answering the full size tells the parser the piece was used up, so its count moves on though
  // nothing is stored.
  std::size_t on_body_impl(boost::beast::string_view body, error_code&) override { return body.size(); }
  void on_chunk_header_impl(std::uint64_t, boost::beast::string_view, error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, boost::beast::string_view body, error_code&) override {
    return body.size();
  }
  void on_finish_impl(error_code&) override {}
};

// Beast reads only lines ending in CR LF; the browser takes a lone LF for one as well.
std::string with_crlf_lines(std::string_view head) {
  std::string out;
  out.reserve(head.size() + 16);
  for (std::size_t start = 0; start < head.size();) {
    std::size_t end = head.find('\n', start);
    std::string_view line = head.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // Without this a line already ending in CR LF would get a second CR: "a\r\nb\n" has to become
    // "a\r\nb\r\n".
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.append(line).append("\r\n");
    start = end == std::string_view::npos ? head.size() : end + 1;
  }
  return out;
}

}  // namespace

struct AnswerEnd::Parser {
  FramingParser framing;
  bool failed = false;
};

AnswerEnd::AnswerEnd(std::unique_ptr<Parser> parser) : parser_(std::move(parser)) {}
// These are defined here because destroying the pointer needs the whole Parser type, which the
// header only declares.
AnswerEnd::AnswerEnd(AnswerEnd&&) noexcept = default;
AnswerEnd& AnswerEnd::operator=(AnswerEnd&&) noexcept = default;
AnswerEnd::~AnswerEnd() = default;

std::optional<AnswerEnd> AnswerEnd::after_head(std::string_view head, bool to_head_request) {
  auto parser = std::make_unique<Parser>();
  // Eager lets one put go on past the head or a chunk boundary instead of returning at each.
  parser->framing.eager(true);
  parser->framing.skip(to_head_request);
  parser->framing.header_limit(answer_head_limit);
  // Beast otherwise fails a response body above its default limit, which would end a long answer
  // early.
  parser->framing.body_limit(boost::none);
  const std::string lines = with_crlf_lines(head);
  error_code error;
  const std::size_t used = parser->framing.put(boost::asio::buffer(lines), error);
  // Asking for more is normal while the body is still to come. An answer without a body may be
  // done already, and ended is then true before the first take.
  if (error == http::error::need_more) error = {};
  if (error || used != lines.size() || !parser->framing.is_header_done()) return std::nullopt;
  return AnswerEnd(std::move(parser));
}

std::size_t AnswerEnd::take(std::string_view bytes) {
  std::size_t taken = 0;
  // With a length of 5 and 8 bytes given, put uses 5, the parser is done and 3 bytes stay
  // uncounted. A body that runs to the end of the connection has no such point: everything is
  // counted and ended stays false.
  while (!ended() && taken < bytes.size()) {
    error_code error;
    const auto rest = boost::asio::buffer(bytes.data() + taken, bytes.size() - taken);
    const std::size_t used = parser_->framing.put(rest, error);
    taken += used;
    // Checked before the failure below, since this too arrives as an error; what was used so far
    // is already counted.
    if (error == http::error::need_more) break;
    if (error) parser_->failed = true;
    if (used == 0) break;
  }
  return taken;
}

bool AnswerEnd::ended() const { return parser_->failed || parser_->framing.is_done(); }

}  // namespace vorn
