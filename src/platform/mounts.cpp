#include "platform/mounts.hpp"

#include <fstream>
#include <sstream>

namespace vorn {
namespace {

// Mount points are written with spaces, tabs, newlines and backslashes as three octal digits.
std::string unescape(const std::string& field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      out += static_cast<char>(std::stoi(field.substr(i + 1, 3), nullptr, 8));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

bool holds(const std::string& point, const std::string& path) {
  if (point == "/") return !path.empty() && path.front() == '/';
  return path.starts_with(point) && (path.size() == point.size() || path[point.size()] == '/');
}

}  // namespace

MountTable read_mounts() {
  MountTable table;
  // The kernel writes this file itself; reading it waits on no mount.
  std::ifstream file("/proc/self/mountinfo");
  std::string line;
  while (std::getline(file, line)) {
    std::istringstream fields(line);
    std::string id, parent, device, root, point;
    if (fields >> id >> parent >> device >> root >> point) table.points.push_back(unescape(point));
  }
  if (table.points.empty()) table.points.push_back("/");
  return table;
}

std::string mount_of(const MountTable& mounts, const std::filesystem::path& path) {
  const std::string text = path.lexically_normal().string();
  std::string best = "/";
  for (const auto& point : mounts.points)
    if (point.size() > best.size() && holds(point, text)) best = point;
  return best;
}

}  // namespace vorn
