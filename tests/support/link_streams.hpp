#pragma once
// The service's side of the link's request streams, as the stand-in sees them: open a stream with
// a request, then read its answer, its event lines and its end.
#include "core/json.hpp"
#include "standin/link_service.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::testing {

class LinkStreams {
 public:
  explicit LinkStreams(standin::LinkService& link) : service_link_(link) {}

  void send(std::uint32_t id, const Json& request) { service_link_.send_frame(1, id, dump_compact(request)); }

  std::vector<standin::LinkMessage> frames_of(std::uint32_t id) {
    std::vector<standin::LinkMessage> out;
    for (auto& m : service_link_.received())
      if (!m.text && m.id() == id) out.push_back(m);
    return out;
  }
  bool has_frame(std::uint32_t id, std::uint8_t kind) {
    return service_link_.wait_received([&](const auto& messages) {
      return std::any_of(messages.begin(), messages.end(),
                         [&](const auto& m) { return !m.text && m.id() == id && m.kind() == kind; });
    });
  }
  // The stream's answer frame, once it came.
  Json answer(std::uint32_t id) {
    if (!has_frame(id, 4)) return Json();
    for (auto& m : frames_of(id))
      if (m.kind() == 4) return parse_json_strict(m.payload()).value_or(Json());
    return Json();
  }
  Json ask(std::uint32_t id, const Json& request) {
    send(id, request);
    return answer(id);
  }
  std::vector<Json> lines(std::uint32_t id) {
    std::string text;
    for (auto& m : frames_of(id))
      if (m.kind() == 2) text += m.payload();
    std::vector<Json> out;
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
      out.push_back(parse_json_strict(std::string_view(text).substr(start, end - start)).value_or(Json()));
    return out;
  }
  // The reason of the stream's "ended" line, once the stream has ended.
  std::string ended_why(std::uint32_t id) {
    if (!has_frame(id, 3)) return "(still running)";
    auto all = lines(id);
    if (all.empty() || all.back().value("event", "") != "ended") return "(no ended line)";
    return all.back().value("why", "");
  }

 private:
  standin::LinkService& service_link_;
};

}  // namespace vorn::testing
