/*
 * Checks signature verification and public-key parsing against files that the minisign program
 * itself writes. Each test signs a short text with a key pair shared by the suite, then passes the
 * signature, whole or altered, to the verifier along with the parsed public key. The altered files
 * are made by splitting a good one into lines, changing one line and joining them again. Refusals
 * are compared by their full sentence, so a change of wording in the code under test fails here
 * too.
 */
#include "platform/minisign.hpp"
#include "release_keys.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace vorn {
namespace {

using testing::ReleaseKeys;

// Lines of a signature file, to change one of them.
std::vector<std::string> lines_of(const std::string& file) {
  // getline drops the line ends and yields no extra line after a final one: "a\nb\n" gives two
  // lines, and join() turns them back into the same text.
  std::vector<std::string> lines;
  std::stringstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}
std::string join(const std::vector<std::string>& lines) {
  std::string file;
  for (const auto& line : lines) file += line + "\n";
  return file;
}

class MinisignTest : public ::testing::Test {
 protected:
  // The pairs are made once per suite because each one runs minisign in a child process. `other`
  // plays the signer whose key is not configured.
  static inline ReleaseKeys* keys = nullptr;
  static inline ReleaseKeys* other = nullptr;
  static void SetUpTestSuite() {
    keys = new ReleaseKeys;
    other = new ReleaseKeys;
  }
  static void TearDownTestSuite() {
    delete keys;
    delete other;
  }
  MinisignKey key() const { return parse_minisign_key(keys->pubkey()).value(); }
};

TEST_F(MinisignTest, AcceptsBothSignatureFormsOfTheFileItself) {
  const std::string release = "#!/bin/sh\necho new\n";
  for (bool legacy : {false, true}) {
    auto signature = keys->sign(release, legacy);
    // Two Base64 characters hold 12 bits: "E" is 01000101, then the upper half of the second
    // letter, 0110 for "d" or 0100 for "D". That gives 17 and 22 (RW) or 17 and 20 (RU).
    EXPECT_EQ(lines_of(signature)[1].substr(0, 2), legacy ? "RW" : "RU");  // "Ed" or "ED" in Base64
    EXPECT_TRUE(verify_minisign(key(), release, signature)) << "legacy " << legacy;
    EXPECT_EQ(verify_minisign(key(), release + " ", signature).error(), "The update's signature is not valid")
        << "legacy " << legacy;
  }
}

TEST_F(MinisignTest, RefusesForeignKeysChangedCommentsAndGarbledFiles) {
  const std::string release = "program bytes";
  const auto signature = keys->sign(release);
  auto lines = lines_of(signature);

  auto changed_comment = lines;
  changed_comment[2] = "trusted comment: version 9.9.9";
  auto comment_of_other_release = lines;
  // Same key and same trusted comment, but the global signature also covers the file's signature,
  // so one taken from another release must fail.
  comment_of_other_release[3] = lines_of(keys->sign("another release"))[3];
  auto unknown_form = lines;
  // "RZ" still decodes, and the first byte stays "E"; only the second algorithm byte changes.
  unknown_form[1][1] = 'Z';
  auto short_signature = lines;
  // 40 characters are still whole Base64 groups but decode to 30 bytes, short of the 74 of
  // algorithm, key id and signature.
  short_signature[1] = short_signature[1].substr(0, 40);

  struct Case {
    std::string name, file, sentence;
  } cases[] = {
      {"another key's signature", other->sign(release), "The update was signed with a different key"},
      {"changed trusted comment", join(changed_comment), "The update's signature is not valid"},
      {"global signature of another file", join(comment_of_other_release), "The update's signature is not valid"},
      {"unknown algorithm", join(unknown_form), "The update's signature could not be read"},
      {"cut signature", join(short_signature), "The update's signature could not be read"},
      {"no trusted comment", join({lines[0], lines[1]}), "The update's signature could not be read"},
      {"empty", "", "The update's signature could not be read"},
      {"not minisign", "-----BEGIN PGP SIGNATURE-----\n", "The update's signature could not be read"},
  };
  for (const auto& c : cases) EXPECT_EQ(verify_minisign(key(), release, c.file).error(), c.sentence) << c.name;
}

TEST_F(MinisignTest, ReadsOnlyTheBase64OfATwoLinePublicKeyFile) {
  auto decoded = base64_decode(keys->pubkey()).value();
  std::string text(decoded.begin(), decoded.end());
  auto lines = lines_of(text);
  ASSERT_EQ(lines.size(), 2u);
  // 152 characters are 38 groups of four, so the public-key file is 112 to 114 bytes long.
  EXPECT_EQ(keys->pubkey().size(), 152u);

  // Each refused file breaks one thing. A signature's line is good Base64 in the right place, but
  // decodes to 74 bytes where a public key has 42.
  struct Case {
    std::string name, pubkey;
    bool valid;
  } cases[] = {
      {"as made", keys->pubkey(), true},
      {"with blanks around", "  " + keys->pubkey() + "\n", true},
      {"the key line alone", base64_encode(lines[1]), false},
      {"key line not Base64", base64_encode(lines[0] + "\n!!\n"), false},
      {"a signature's key line", base64_encode(lines[0] + "\n" + lines_of(keys->sign("x"))[1] + "\n"), false},
      {"not Base64", "untrusted comment", false},
      {"blank", "   ", false},
  };
  for (const auto& c : cases) {
    auto key = parse_minisign_key(c.pubkey);
    EXPECT_EQ(key.has_value(), c.valid) << c.name;
    if (!c.valid) {
      EXPECT_EQ(key.error(), "The update public key is not a valid minisign public key") << c.name;
    }
  }
}

}  // namespace
}  // namespace vorn
