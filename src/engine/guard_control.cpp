/*
 * Adapts the guard proxy to the interface the engine steers it by. Calls are forwarded straight to
 * the guard and the adapter keeps no state besides its handle, so the guard alone decides what is
 * open, locked or allowed.
 */
#include "engine/guard_control.hpp"

#include "browserhost/guard.hpp"

namespace vorn::engine {

namespace {

class GuardProxyControl : public GuardControl {
 public:
  // The handle must not be null: the forwarding methods dereference it unchecked.
  explicit GuardProxyControl(GuardHandle guard) : guard_(std::move(guard)) {}
  void open() override { guard_->open_guard(); }
  bool lock() override { return guard_->lock_guard(); }
  void person_mode(bool person_has_browser) override { guard_->set_handed(person_has_browser); }
  void close() override { guard_->close_guard(); }
  // The proxy judges every connection by its own rules already; nothing changes for it.
  void rules_ready() override {}
  boost::asio::awaitable<std::optional<std::string>> check(std::string host, std::uint16_t port) override {
    return guard_->check_target(std::move(host), port);
  }
  void resolve_cache(std::string host, std::uint16_t port) override { guard_->allow_target(host, port); }
  std::string answer_mark() const override { return guard_->answer_mark(); }

 private:
  // Shared ownership keeps the guard alive for as long as the engine holds this control.
  GuardHandle guard_;
};

}  // namespace

std::shared_ptr<GuardControl> guard_control_for(GuardHandle guard) {
  return std::make_shared<GuardProxyControl>(std::move(guard));
}

}  // namespace vorn::engine
