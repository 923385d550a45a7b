#pragma once
// The roots a client trusts: the public web authorities carried in the program, plus whatever a
// test adds. The system's own trust settings are never consulted.
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

// The carried public roots (PEM), fixed when the program was built.
std::string_view carried_roots_pem();

class TlsSettings {
 public:
  static std::expected<std::shared_ptr<TlsSettings>, std::string> create(const std::vector<std::string>& extra_roots_pem);
  ~TlsSettings();
  struct Impl;
  const Impl& impl() const { return *impl_; }

 private:
  TlsSettings() = default;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vorn
