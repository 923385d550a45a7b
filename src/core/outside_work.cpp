#include "core/outside_work.hpp"

#include <cstdio>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vorn {
namespace {

// Threads kept between works: a thread whose work ended waits a while for another before it ends,
// so that a read costs no thread of its own to be made and placed.
struct SpareThreads {
  std::mutex lock;
  std::condition_variable wake;
  std::deque<std::shared_ptr<OutsideShared>> ready;
  std::size_t idle = 0;
};

SpareThreads& spares() {
  // Never destroyed: threads still waiting at exit may use it.
  static auto* threads = new SpareThreads;
  return *threads;
}

constexpr auto spare_life = std::chrono::seconds(20);

// Where each thread's scheduling count is read, opened by the waiter that looks.
std::uint64_t times_run(pid_t thread) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%d/schedstat", static_cast<int>(thread));
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[128];
  ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return 0;
  text[n] = '\0';
  // "time on the processor, time waiting to run, times run": the time on the processor grows with
  // work done, the times run with every wake-up (each system call that came back after a wait).
  unsigned long long on_cpu = 0, waited = 0, runs = 0;
  if (std::sscanf(text, "%llu %llu %llu", &on_cpu, &waited, &runs) != 3) return 0;
  return on_cpu + runs;
}

}  // namespace

struct OutsideRunner {
  // Runs `first` on a spare thread, or a new one; false when no thread can be had.
  static bool start(std::shared_ptr<OutsideShared> first) {
    auto& s = spares();
    {
      std::lock_guard hold(s.lock);
      s.ready.push_back(first);
      if (s.idle >= s.ready.size()) {
        s.wake.notify_one();
        return true;
      }
    }
    try {
      std::thread(serve).detach();
      return true;
    } catch (const std::system_error&) {
      std::lock_guard hold(s.lock);
      std::erase(s.ready, first);
      return false;
    }
  }

  static void serve() {
    auto& s = spares();
    const pid_t self = static_cast<pid_t>(::syscall(SYS_gettid));
    while (true) {
      std::shared_ptr<OutsideShared> work;
      {
        std::unique_lock hold(s.lock);
        ++s.idle;
        const bool woken = s.wake.wait_for(hold, spare_life, [&] { return !s.ready.empty(); });
        --s.idle;
        if (!woken) return;
        work = std::move(s.ready.front());
        s.ready.pop_front();
      }
      // A work that ends hands this thread the next one waiting at its place.
      while (work) {
        {
          std::lock_guard hold(work->lock);
          work->thread = self;
        }
        work->run_here();
        work = work->finish_turn();
      }
    }
  }
};

OutsidePlaces::OutsidePlaces(std::size_t cap) : counts_(std::make_shared<Counts>()) { counts_->cap = cap; }

std::size_t OutsidePlaces::left_behind(const std::string& place) const {
  std::lock_guard hold(counts_->lock);
  auto it = counts_->places.find(place);
  return it == counts_->places.end() ? 0 : it->second.left;
}

std::size_t OutsidePlaces::in_flight(const std::string& place) const {
  std::lock_guard hold(counts_->lock);
  auto it = counts_->places.find(place);
  return it == counts_->places.end() ? 0 : it->second.running;
}

std::size_t OutsidePlaces::waiting(const std::string& place) const {
  std::lock_guard hold(counts_->lock);
  auto it = counts_->places.find(place);
  return it == counts_->places.end() ? 0 : it->second.waiting.size();
}

bool OutsidePlaces::has_room(const std::string& place) const { return left_behind(place) < counts_->cap; }

bool OutsideShared::submit() {
  {
    std::lock_guard hold(counts->lock);
    auto& at = counts->places[place];
    if (at.left >= counts->cap) {
      turn = Turn::dropped;
      return false;
    }
    if (at.running >= counts->cap) {
      at.waiting.push_back(shared_from_this());
      return true;
    }
    ++at.running;
    turn = Turn::running;
  }
  if (OutsideRunner::start(shared_from_this())) return true;
  std::lock_guard hold(counts->lock);
  turn = Turn::dropped;
  auto& at = counts->places[place];
  if (--at.running == 0 && at.waiting.empty() && at.left == 0) counts->places.erase(place);
  return false;
}

void OutsideShared::run_here() {
  bool skip;
  {
    std::lock_guard hold(lock);
    skip = given_up;
  }
  // A work whose caller gave up before its turn came is not started at all.
  if (!skip) run_job();
  std::lock_guard hold(lock);
  ended = true;
  thread = 0;
  tell_ended();
}

namespace {

// Under the counts' lock: drops the works waiting at a place that has no turn left to give; the
// caller tells them after letting go of the lock.
void drop_waiting_if_full(OutsidePlaces::Counts& counts, OutsidePlaces::Place& at,
                          std::vector<std::shared_ptr<OutsideShared>>& dropped) {
  if (at.left < counts.cap) return;
  for (auto& work : at.waiting) {
    work->turn = OutsideShared::Turn::dropped;
    dropped.push_back(std::move(work));
  }
  at.waiting.clear();
}

// Under the counts' lock, once a work ended or went elsewhere: the place's turn goes to the next
// work waiting there (returned, to be run), or the place is forgotten once nothing is left there.
std::shared_ptr<OutsideShared> pass_turn(OutsidePlaces::Counts& counts, std::map<std::string, OutsidePlaces::Place>::iterator at) {
  auto& place = at->second;
  if (place.waiting.empty()) {
    if (place.running == 0 && place.left == 0) counts.places.erase(at);
    return nullptr;
  }
  auto next = std::move(place.waiting.front());
  place.waiting.pop_front();
  next->turn = OutsideShared::Turn::running;
  ++place.running;
  return next;
}

void tell_dropped(const std::vector<std::shared_ptr<OutsideShared>>& dropped) {
  for (const auto& work : dropped) {
    std::lock_guard hold(work->lock);
    work->refused = true;
    work->tell_ended();
  }
}

}  // namespace

std::shared_ptr<OutsideShared> OutsideShared::finish_turn() {
  std::lock_guard hold(counts->lock);
  auto it = counts->places.find(place);
  turn = Turn::done;
  if (it == counts->places.end()) return nullptr;
  auto& at = it->second;
  --at.running;
  if (std::exchange(counted_left, false)) --at.left;
  return pass_turn(*counts, it);
}

void OutsideShared::give_up() {
  std::vector<std::shared_ptr<OutsideShared>> dropped;
  {
    std::lock_guard hold(counts->lock);
    auto found = counts->places.find(place);
    if (found == counts->places.end()) return;
    auto& at = found->second;
    if (turn == Turn::waiting) {
      // Never to run: a second caller of the same work learns it at once.
      std::erase(at.waiting, shared_from_this());
      turn = Turn::dropped;
      dropped.push_back(shared_from_this());
    } else if (turn == Turn::running && !counted_left) {
      counted_left = true;
      ++at.left;
      drop_waiting_if_full(*counts, at, dropped);
    }
  }
  tell_dropped(dropped);
}

bool OutsideShared::move_to(const std::string& next) {
  std::shared_ptr<OutsideShared> freed;
  std::vector<std::shared_ptr<OutsideShared>> dropped;
  {
    std::lock_guard hold(counts->lock);
    if (next == place) return true;
    if (auto to = counts->places.find(next); to != counts->places.end() && to->second.running >= counts->cap) return false;
    auto& to = counts->places[next];
    auto from = counts->places.find(place);
    --from->second.running;
    ++to.running;
    if (counted_left) {
      --from->second.left;
      ++to.left;
      drop_waiting_if_full(*counts, to, dropped);
    }
    // The turn left behind goes to the next work waiting there, on a thread of its own.
    freed = pass_turn(*counts, from);
    place = next;
  }
  tell_dropped(dropped);
  // No thread to be had: the work ends as refused and its turn goes on to the next.
  while (freed && !OutsideRunner::start(freed)) {
    auto after = freed->finish_turn();
    tell_dropped({freed});
    freed = std::move(after);
  }
  return true;
}

bool OutsideShared::stirred() {
  const std::uint64_t now = times_run(thread);
  if (now == last_life) return false;
  last_life = now;
  return true;
}

std::uint64_t OutsideShared::life() const { return thread == 0 ? 0 : times_run(thread); }

void OutsideShared::tell_ended() {
  ended_now.notify_all();
  for (auto* waiter : end_waiters) waiter->notify();
}

bool OutsideTask::given_up() const {
  std::lock_guard hold(shared_->lock);
  return shared_->given_up;
}

bool OutsideTask::commit() const {
  std::lock_guard hold(shared_->lock);
  if (shared_->given_up) return false;
  shared_->committed = true;
  return true;
}

}  // namespace vorn
