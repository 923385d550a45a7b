#pragma once
// A bare HTTPS server on 127.0.0.1 that answers every request with 200 "ok": enough to see whose
// certificates the client accepts.
#include <cstdint>
#include <memory>
#include <string>

namespace vorn::standin {

class TlsServer {
 public:
  TlsServer(const std::string& certificate_chain_pem, const std::string& private_key_pem);
  ~TlsServer();
  std::uint16_t port() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace vorn::standin
