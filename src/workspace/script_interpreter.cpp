/*
 * Finds the program that a script's "#!" line names, looking past `env` to the program it is asked
 * to start, and gives nothing for a file without such a line.
 */
#include "workspace/script_interpreter.hpp"

#include "workspace/login_path.hpp"

#include <fstream>
#include <sstream>
#include <vector>

namespace vorn {
namespace {

// The kernel reads no more of the first line than this.
constexpr std::size_t first_line_limit = 256;

std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> list;
  for (std::string word; in >> word;) list.push_back(word);
  return list;
}

}  // namespace

std::optional<std::filesystem::path> script_interpreter(const std::filesystem::path& program,
                                                        const std::string& search_path) {
  std::ifstream in(program, std::ios::binary);
  std::string line(first_line_limit, '\0');
  // A file shorter than the buffer fails this read, yet gcount still tells how many bytes came. An
  // unopened file counts 0, so the line ends up empty and the "#!" test turns it away.
  in.read(line.data(), static_cast<std::streamsize>(line.size()));
  line.resize(static_cast<std::size_t>(in.gcount()));
  if (!line.starts_with("#!")) return std::nullopt;
  // In "#!/bin/sh\n" the newline is at 9, so 7 characters from index 2 give "/bin/sh". Without a
  // newline the count stays huge and substr stops at the end.
  line = line.substr(2, line.find('\n') - 2);
  const std::vector<std::string> parts = words(line);
  if (parts.empty() || !parts.front().starts_with("/")) return std::nullopt;
  if (std::filesystem::path(parts.front()).filename() != "env") return std::filesystem::path(parts.front());
  // `env [-S] [-options] [NAME=value...] program`: the first word that is neither.
  for (std::size_t i = 1; i < parts.size(); ++i) {
    const std::string& word = parts[i];
    // "#!/usr/bin/env -S A=1 node --x" passes over -S and A=1 and settles on node; --x is not
    // reached.
    if (word.starts_with("-") || word.find('=') != std::string::npos) continue;
    if (word.find('/') != std::string::npos) return std::filesystem::path(word);
    return find_executable(word, search_path);
  }
  return std::nullopt;
}

}  // namespace vorn
