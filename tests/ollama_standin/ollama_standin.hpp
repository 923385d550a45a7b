#pragma once
// A stand-in for Ollama's OpenAI-compatible API on 127.0.0.1: POST /v1/chat/completions and
// GET /v1/models with a bearer key. A streamed chat answer is sent as server-sent events; the
// test can hold back everything after the first event until it lets go, to see that a proxy
// passes pieces on as they come.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vorn::standin {

struct OllamaRequest {
  std::string method;
  std::string target;
  std::optional<std::string> authorization;
  std::optional<std::string> content_type;
  std::vector<std::string> header_names;  // lower case, in order
  std::size_t body_size = 0;
  std::string body;  // kept only when small
};

class OllamaStandin {
 public:
  explicit OllamaStandin(std::string key);
  ~OllamaStandin();
  OllamaStandin(const OllamaStandin&) = delete;
  OllamaStandin& operator=(const OllamaStandin&) = delete;

  std::string base() const;  // http://127.0.0.1:PORT/v1
  // From now on a streamed answer stops after its first event until `release`.
  void hold_after_first_event();
  void release();
  // Whether the stand-in has written the final event of a held answer.
  bool finished_streaming() const;
  std::vector<OllamaRequest> requests() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace vorn::standin
