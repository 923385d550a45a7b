/*
 * Puts TLS over a connected socket and behind the `ByteStream` interface. `TlsSettings::create`
 * builds a client context holding the trusted roots, and `tls_stream` makes a stream from it and
 * fixes which host the certificate must name. No TLS traffic flows until the caller awaits
 * `handshake`, which is where an unacceptable certificate shows up as an error.
 */
#include "net/byte_stream.hpp"
#include "net/tls_settings.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace vorn {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
using asio::ip::tcp;

struct TlsSettings::Impl {
  // Mutable because `impl()` hands out a const `Impl`, while an `ssl::stream` is built from a
  // non-const context.
  mutable ssl::context context{ssl::context::tls_client};
};

TlsSettings::~TlsSettings() = default;

std::expected<std::shared_ptr<TlsSettings>, std::string> TlsSettings::create(
    const std::vector<std::string>& extra_roots_pem) {
  std::shared_ptr<TlsSettings> settings(new TlsSettings());
  settings->impl_ = std::make_unique<Impl>();
  auto& context = settings->impl_->context;
  boost::system::error_code error;
  context.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                          ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1,
                      error);
  // Each step runs only while `error` is clear, since a later success would reset it and hide the
  // first failure.
  if (!error) context.add_certificate_authority(asio::buffer(carried_roots_pem()), error);
  for (const auto& pem : extra_roots_pem)
    if (!error) context.add_certificate_authority(asio::buffer(pem), error);
  // Without this an OpenSSL client would finish the handshake whatever the chain check said.
  if (!error) context.set_verify_mode(ssl::verify_peer, error);
  if (error) return std::unexpected("couldn't prepare TLS: " + error.message());
  return settings;
}

namespace {

class TlsByteStream final : public ByteStream {
 public:
  TlsByteStream(tcp::socket socket, ssl::context& context) : stream_(std::move(socket), context) {}
  executor_type get_executor() override { return stream_.get_executor(); }
  void close() override {
    boost::system::error_code ignored;
    // Ends the TCP connection without a TLS close message; errors are ignored, so a second close
    // does nothing.
    stream_.lowest_layer().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.lowest_layer().close(ignored);
  }
  asio::awaitable<boost::system::error_code> handshake() override {
    auto [error] = co_await stream_.async_handshake(ssl::stream_base::client, asio::as_tuple(asio::use_awaitable));
    co_return error;
  }
  // There is no plain socket to give away: its bytes are encrypted under the session kept in this
  // object.
  std::optional<tcp::socket> release_socket() override { return std::nullopt; }
  int native_handle() override { return stream_.lowest_layer().native_handle(); }
  ssl::stream<tcp::socket>& stream() { return stream_; }

 protected:
  void read_some(asio::mutable_buffer buffer, Handler handler) override {
    stream_.async_read_some(buffer, std::move(handler));
  }
  void write_some(asio::const_buffer buffer, Handler handler) override {
    stream_.async_write_some(buffer, std::move(handler));
  }

 private:
  ssl::stream<tcp::socket> stream_;
};

}  // namespace

std::expected<std::unique_ptr<ByteStream>, boost::system::error_code> tls_stream(tcp::socket socket,
                                                                                const TlsSettings& settings,
                                                                                const std::string& host) {
  auto tls = std::make_unique<TlsByteStream>(std::move(socket), settings.impl().context);
  SSL* native = tls->stream().native_handle();
  boost::system::error_code parse_error;
  auto address = asio::ip::make_address(host, parse_error);
  bool named = static_cast<bool>(parse_error);
  // SNI carries names only; an address is checked as an address, not as a name.
  int ready = named ? SSL_set_tlsext_host_name(native, host.c_str()) == 1 && SSL_set1_host(native, host.c_str()) == 1
                    : X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(native), address.to_string().c_str()) == 1;
  // The socket already belongs to `tls`, so returning here closes the connection as well.
  if (!ready)
    return std::unexpected(boost::system::error_code(static_cast<int>(::ERR_get_error()), asio::error::get_ssl_category()));
  return std::unique_ptr<ByteStream>(std::move(tls));
}

}  // namespace vorn
