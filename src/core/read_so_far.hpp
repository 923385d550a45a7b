#pragma once
// What a read of a person's file gathered before its disk stopped answering. The read runs on a
// work its caller may give up on; the caller then answers with the bytes that came rather than
// with nothing, and says that more follows.
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace vorn {

class ReadSoFar {
 public:
  // Set by the read once it knows them, before any byte comes.
  void begin(std::string name, std::uint64_t size, std::uint64_t offset) {
    std::lock_guard hold(lock_);
    got_.name = std::move(name);
    got_.size = size;
    got_.offset = offset;
  }
  void add(std::string_view bytes) {
    std::lock_guard hold(lock_);
    got_.bytes.append(bytes);
  }

  struct Got {
    std::string name;  // what the read opened, as its answer names it
    std::uint64_t size = 0;
    std::uint64_t offset = 0;
    std::string bytes;
  };
  Got taken() const {
    std::lock_guard hold(lock_);
    return got_;
  }

 private:
  mutable std::mutex lock_;
  Got got_;
};

}  // namespace vorn
