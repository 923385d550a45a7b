/*
 * Counts deliveries under a lock and mirrors "there is room" in an eventfd that poll() can wait
 * on.
 */
#include "core/delivery_room.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace vorn {

std::shared_ptr<DeliveryRoom> DeliveryRoom::make(std::size_t limit) {
  OwnedFd readable(::eventfd(1, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!readable) return nullptr;
  // A limit of 0 becomes 1, as otherwise has_room would never be true.
  return std::shared_ptr<DeliveryRoom>(new DeliveryRoom(std::move(readable), std::max<std::size_t>(limit, 1)));
}

// The eventfd's count is 1 while there is room and 0 while there is none; changed only under the lock.
void DeliveryRoom::set_readable(bool readable) {
  std::uint64_t count = 1;
  [[maybe_unused]] const auto moved =
      readable ? ::write(readable_.get(), &count, sizeof count) : ::read(readable_.get(), &count, sizeof count);
}

void DeliveryRoom::sent() {
  std::lock_guard hold(lock_);
  // Only reaching the limit empties the eventfd: with a limit of 2 the second delivery does, and a
  // third changes nothing.
  if (++on_their_way_ == limit_) set_readable(false);
}

void DeliveryRoom::taken() {
  std::lock_guard hold(lock_);
  if (on_their_way_ == 0) return;
  // Only leaving the limit refills it, here from 2 to 1.
  if (on_their_way_-- == limit_) set_readable(true);
}

bool DeliveryRoom::has_room() const {
  std::lock_guard hold(lock_);
  return on_their_way_ < limit_;
}

}  // namespace vorn
