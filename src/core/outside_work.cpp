#include "core/outside_work.hpp"

namespace vorn {

OutsidePlaces::OutsidePlaces(std::size_t cap) : counts_(std::make_shared<Counts>()) { counts_->cap = cap; }

std::size_t OutsidePlaces::left_behind(const std::string& place) const {
  std::lock_guard hold(counts_->lock);
  auto it = counts_->left.find(place);
  return it == counts_->left.end() ? 0 : it->second;
}

bool OutsidePlaces::has_room(const std::string& place) const { return left_behind(place) < counts_->cap; }

void OutsideShared::finish() {
  ended = true;
  if (given_up) {
    std::lock_guard hold(counts->lock);
    if (auto it = counts->left.find(place); it != counts->left.end() && --it->second == 0) counts->left.erase(it);
  }
  ended_now.notify_all();
  ended_signal.notify();
}

void OutsideShared::give_up() {
  if (std::exchange(given_up, true)) return;
  std::lock_guard hold(counts->lock);
  ++counts->left[place];
}

bool OutsideShared::move_to(const std::string& next) {
  std::lock_guard hold(lock);
  if (next == place) return true;
  std::lock_guard count_hold(counts->lock);
  auto full = counts->left.find(next);
  if (full != counts->left.end() && full->second >= counts->cap) return false;
  if (given_up) {
    if (auto it = counts->left.find(place); it != counts->left.end() && --it->second == 0) counts->left.erase(it);
    ++counts->left[next];
  }
  place = next;
  return true;
}

bool OutsideTask::given_up() const {
  std::lock_guard hold(shared_->lock);
  return shared_->given_up;
}

}  // namespace vorn
