// paced_folder MOUNT_POINT DELAY_MS: serves a folder on a disk that answers every call, but each
// after DELAY_MS (support/paced_mount.hpp), until its standard input ends. For tests that drive the
// real executable: run it in a mount namespace of the test's own, so the mount ends with the test.
#include "support/paced_mount.hpp"

#include <unistd.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: paced_folder MOUNT_POINT DELAY_MS\n");
    return 2;
  }
  vorn::testing::PacedMount mount(argv[1], std::chrono::milliseconds(std::stoi(argv[2])), 60,
                                  std::chrono::milliseconds(1));
  if (!mount.problem().empty()) {
    std::fprintf(stderr, "paced_folder: %s\n", mount.problem().c_str());
    return 1;
  }
  std::puts("ready");
  std::fflush(stdout);
  char ignored;
  while (::read(STDIN_FILENO, &ignored, 1) > 0) {
  }
  return 0;
}
