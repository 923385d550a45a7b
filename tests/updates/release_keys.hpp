#pragma once
// A minisign key pair made for one test, and releases signed with it by minisign itself.
#include "core/encoding.hpp"
#include "platform/child_process.hpp"
#include "support/fixtures.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace vorn::testing {

class ReleaseKeys {
 public:
  ReleaseKeys() {
    minisign({"-G", "-W", "-p", (dir_ / "key.pub").string(), "-s", (dir_ / "key.sec").string()});
    pubkey_ = base64_encode(read_file(dir_ / "key.pub"));
  }

  // The Base64 text of the public-key file, as the configuration carries it.
  const std::string& pubkey() const { return pubkey_; }

  // The signature file minisign writes for `data`: prehashed unless `legacy`.
  std::string sign(const std::string& data, bool legacy = false, const std::string& comment = "release") const {
    write_file(dir_ / "release", data);
    std::vector<std::string> args{"-S", "-s", (dir_ / "key.sec").string(), "-m", (dir_ / "release").string(),
                                  "-x", (dir_ / "release.minisig").string(), "-t", comment};
    if (legacy) args.push_back("-l");
    minisign(args);
    return read_file(dir_ / "release.minisig");
  }

 private:
  void minisign(std::vector<std::string> args) const {
    ChildCommand command{.program = "/usr/bin/minisign", .args = std::move(args)};
    ASSERT_TRUE(run_briefly(command, std::chrono::seconds(30))) << "minisign failed";
  }

  TempDir dir_;
  std::string pubkey_;
};

}  // namespace vorn::testing
