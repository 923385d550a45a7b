/*
 * Looks up an embedded file by its exact key, inflates its Brotli stream into a new string, and
 * picks a content type from a name's suffix. The table copies neither entries nor keys: its index
 * maps key views to positions in the span, so the storage behind both must outlive it. Nothing
 * inflated is kept, so each successful lookup runs the decoder again.
 */
#include "app/assets.hpp"

#include <brotli/decode.h>

#include <array>
#include <memory>

namespace vorn {

AssetTable::AssetTable(std::span<const AssetEntry> entries) : entries_(entries) {
  index_.reserve(entries.size());
  // emplace leaves an existing key alone, so of two entries with the same key the first is found.
  for (std::size_t i = 0; i < entries.size(); ++i) index_.emplace(entries[i].key, i);
}

std::optional<std::string> AssetTable::get(std::string_view key) const {
  auto found = index_.find(key);
  if (found == index_.end()) return std::nullopt;
  const AssetEntry& entry = entries_[found->second];
  return brotli_decompress({entry.stored_begin, entry.stored_end});
}

std::optional<std::string> brotli_decompress(std::span<const unsigned char> stored) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return std::nullopt;
  std::string out;
  out.reserve(stored.size());
  std::size_t available_in = stored.size();
  const std::uint8_t* next_in = stored.data();
  std::array<std::uint8_t, 4096> block;
  for (;;) {
    std::size_t available_out = block.size();
    std::uint8_t* next_out = block.data();
    auto result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out,
                                                nullptr);
    out.append(reinterpret_cast<const char*>(block.data()), block.size() - available_out);
    // Bytes left over after the end of the stream turn a successful decode into nothing.
    if (result == BROTLI_DECODER_RESULT_SUCCESS) return available_in == 0 ? std::optional(std::move(out)) : std::nullopt;
    // The block was filled and more is waiting: 10,000 plain bytes arrive as 4096, 4096 and 1808.
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    return std::nullopt;  // an error, or input ended before the stream did
  }
}

std::string_view content_type_for(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> types[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".txt", "text/plain; charset=utf-8"},
      {".wasm", "application/wasm"},
  };
  for (const auto& [suffix, type] : types) {
    if (path.ends_with(suffix)) return type;
  }
  // Reached when no suffix matches exactly, case included: "/a.png" is image/png, "/a.PNG" lands
  // here.
  return "application/octet-stream";
}

}  // namespace vorn
