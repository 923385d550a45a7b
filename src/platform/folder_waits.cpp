#include "platform/folder_waits.hpp"

#include "platform/mounts.hpp"

namespace vorn {

const std::string folder_not_answering = "the folder does not answer";

OutsidePlaces& folder_places() {
  // As many hung waits per mount as a person's retries plausibly leave while the mount hangs.
  static OutsidePlaces places{4};
  return places;
}

std::string folder_place(const std::filesystem::path& path) { return mount_of(read_mounts(), path); }

}  // namespace vorn
