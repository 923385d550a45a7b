// Serves a folder with the application's preview server and prints its address; it stops when its
// standard input closes. bench/run holds it against nginx on the same folder.
#include "workspace/preview.hpp"

#include "platform/beneath.hpp"

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: preview_serve <site folder>\n");
    return 2;
  }
  std::error_code error;
  auto site = std::filesystem::canonical(argv[1], error);
  if (error) {
    std::fprintf(stderr, "preview_serve: %s: %s\n", argv[1], error.message().c_str());
    return 2;
  }
  auto folder = vorn::open_folder(site);
  if (!folder) {
    std::fprintf(stderr, "preview_serve: %s: cannot open\n", argv[1]);
    return 2;
  }
  auto server = vorn::PreviewServer::spawn(std::move(*folder), site);
  if (!server) {
    std::fprintf(stderr, "preview_serve: %s\n", server.error().c_str());
    return 1;
  }
  std::printf("%s\n", (*server)->url().c_str());
  std::fflush(stdout);
  for (std::string line; std::getline(std::cin, line);) {
  }
  (*server)->unblock();
  return 0;
}
