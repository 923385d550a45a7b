#pragma once
// A home folder in a temporary tree with one chosen folder in it, and the configuration naming it.
#include "bridges/files_rules.hpp"
#include "support/fixtures.hpp"

#include <fcntl.h>
#include <sys/stat.h>

namespace vorn::testing {

struct FilesTree {
  TempDir root;
  std::filesystem::path home = std::filesystem::canonical(root.path()) / "home";
  std::filesystem::path docs = home / "Docs";
  FilesConfig config;

  FilesTree() {
    std::filesystem::create_directories(docs);
    config.assistant = "a1";
    config.home = home;
    config.folders.push_back(Folder{"f0123456789", docs.string(), "Docs"});
  }
  void write(const std::string& rel, const std::string& bytes) const { write_file(docs / rel, bytes); }
  void touch_at(const std::string& rel, std::int64_t seconds) const {
    write(rel, "x");
    timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ::utimensat(AT_FDCWD, (docs / rel).c_str(), times, 0);
  }
  std::string folder_id() const { return config.folders.front().id; }
};

}  // namespace vorn::testing
