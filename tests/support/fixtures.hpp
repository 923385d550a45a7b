#pragma once
// Small helpers shared by tests: fixture paths, whole-file reads, throw-away folders and waits.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <unistd.h>
#include <string>
#include <thread>

namespace vorn::testing {

// Polls until `done` holds; false once the limit has passed. The limit only catches a hang: a busy
// machine may take many times as long as an idle one to bring what a test waits for.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::minutes(2)) {
  for (auto give_up = std::chrono::steady_clock::now() + limit;; std::this_thread::sleep_for(std::chrono::milliseconds(10))) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() > give_up) return false;
  }
}

inline std::filesystem::path fixture(const std::string& relative) {
  return std::filesystem::path(VORN_SOURCE_DIR) / "tests" / "fixtures" / relative;
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Everything a descriptor gives until its end.
inline std::string read_all(int fd) {
  std::string text;
  char chunk[4096];
  ssize_t got;
  while ((got = ::read(fd, chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<std::size_t>(got));
  return text;
}

inline void write_file(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

#ifdef VORN_BINARY_DIR
// Where a real agent's turn runs. Codex refuses to place its helper programs under a temporary
// folder, so a build tree under /tmp gets its run folders under ~/.cache instead.
inline std::filesystem::path agent_run_folder(const std::string& relative) {
  std::filesystem::path root = VORN_BINARY_DIR;
  auto temp = std::filesystem::temp_directory_path().string();
  if (root.string().starts_with(temp + "/") || root.string().starts_with("/tmp/") || root.string().starts_with("/var/tmp/")) {
    const char* home = std::getenv("HOME");
    root = std::filesystem::path(home ? home : "/root") / ".cache" / "vorn-desktop-tests" /
           std::to_string(std::hash<std::string>{}(std::string(VORN_BINARY_DIR)));
  }
  return root / relative;
}
#endif

// A fresh folder under the system's temporary folder, removed when the object goes.
class TempDir {
 public:
  explicit TempDir(const std::filesystem::path& parent = std::filesystem::temp_directory_path()) {
    std::string pattern = (parent / "vorn-test-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace vorn::testing
