#pragma once
// The embedded interface: every file of the interface's build, stored Brotli-compressed in the
// executable and decompressed each time it is asked for. The generated table source fills it.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

namespace vorn {

struct AssetEntry {
  std::string_view key;  // the file's path from the interface's root, beginning with "/"
  const unsigned char* stored_begin;
  const unsigned char* stored_end;  // one Brotli stream
};

class AssetTable {
 public:
  explicit AssetTable(std::span<const AssetEntry> entries);

  // The plain bytes of the file with exactly this key; nothing when there is no such key or the
  // stored stream cannot be decompressed completely.
  std::optional<std::string> get(std::string_view key) const;
  std::size_t size() const { return entries_.size(); }
  std::span<const AssetEntry> entries() const { return entries_; }

 private:
  std::span<const AssetEntry> entries_;
  std::unordered_map<std::string_view, std::size_t> index_;
};

// Brotli-decompresses one whole stream; nothing when it is malformed or cut short.
std::optional<std::string> brotli_decompress(std::span<const unsigned char> stored);

// The content type of a served file, from its name.
std::string_view content_type_for(std::string_view path);

}  // namespace vorn

namespace vorn {

// The interface's build, defined by the generated table linked into the executable.
const AssetTable& embedded_assets();

}  // namespace vorn
