#pragma once
// The number shown on the application's launcher icon. Best effort: where no launcher listens,
// nothing is shown and nothing fails.
#include <cstdint>
#include <memory>

namespace vorn {

class Badge {
 public:
  virtual ~Badge() = default;
  // 0 removes the badge.
  virtual void show(std::uint32_t count) = 0;
};

// Publishes the count with the launcher-entry signal on the session bus.
std::shared_ptr<Badge> make_launcher_badge();

}  // namespace vorn
