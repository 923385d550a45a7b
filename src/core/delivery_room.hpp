#pragma once
// Room for a sender's deliveries on their way to a slow reader (the page): a sender that waits with
// poll() reads more only while fewer than its limit are on their way, so that what is kept for the
// reader stays bounded however fast the source writes. The descriptor is readable while there is
// room; any thread may count a delivery taken.
#include "core/owned_fd.hpp"

#include <cstddef>
#include <memory>
#include <mutex>

namespace vorn {

class DeliveryRoom {
 public:
  // Null when the system has no descriptor to give.
  static std::shared_ptr<DeliveryRoom> make(std::size_t limit);
  void sent();
  // Once for each sent: when the reader took it, or when it was dropped.
  void taken();
  bool has_room() const;
  int fd() const { return readable_.get(); }

 private:
  DeliveryRoom(OwnedFd readable, std::size_t limit) : readable_(std::move(readable)), limit_(limit) {}
  void set_readable(bool readable);

  OwnedFd readable_;
  const std::size_t limit_;
  mutable std::mutex lock_;
  std::size_t on_their_way_ = 0;
};

}  // namespace vorn
