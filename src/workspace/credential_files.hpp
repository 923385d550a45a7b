#pragma once
// The one rule for files that hold credentials by their name: the sandbox masks them from the
// agent and the preview and publishing never hand them out.
#include <string_view>

namespace vorn {

// Whether a file name (the last component of a path) marks a credential file, ignoring ASCII
// letter case: package-manager and git credentials, netrc, key and certificate files.
bool is_credential_file_name(std::string_view name);

}  // namespace vorn
