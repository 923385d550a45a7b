/*
 * Tests the path from raw bytes to server-sent events. take_utf8 turns complete characters into
 * text and leaves an unfinished one behind, sse_parse cuts text into events at blank lines, and
 * SseReader does both for a stream that arrives in pieces. Each keeps its unfinished rest between
 * calls, so the tests check that rest as well as the results.
 */
#include "core/utf8.hpp"
#include "net/sse.hpp"

#include <gtest/gtest.h>

namespace vorn {
namespace {

// Drops whatever stays in pending, so a case shows only the events that were completed.
std::vector<SseEvent> parse_whole(std::string_view text) {
  std::string pending;
  return sse_parse(pending, text);
}

TEST(SseParse, BlocksToEvents) {
  struct Case {
    std::string_view text;
    std::vector<SseEvent> events;
  };
  // One space after the colon is removed and further ones are kept. Several data lines are joined
  // by a line feed, and the last event name wins. A block without a data line gives no event,
  // while a bare "data" gives an empty one. Field names are case-sensitive, so "Data" and "EVENT"
  // are ignored. An event without a name line is called "message", but an empty name line leaves
  // the name empty.
  const Case cases[] = {
      {"data: a\r\n\r\n", {{"message", "a"}}},
      {"data:a\n\n", {{"message", "a"}}},
      {"data:  a\n\n", {{"message", " a"}}},
      {"data: x\ndata: y\n\n", {{"message", "x\ny"}}},
      {"event: tick\n\n", {}},
      {": just a comment\n\n", {}},
      {"data\n\n", {{"message", ""}}},
      {"event: a\nevent: b\ndata: 1\n\n", {{"b", "1"}}},
      {"id: 7\nretry: 10\nData: no\nEVENT: x\ndata: yes\n\n", {{"message", "yes"}}},
      {"data: one\r\rdata: two\r\n\r\n", {{"message", "one"}, {"message", "two"}}},
      {"data: {\"a\": 1}\n\n\n\ndata: b\n\ndata: unfinished\n", {{"message", "{\"a\": 1}"}, {"message", "b"}}},
      {"event:\ndata: empty name\n\n", {{"", "empty name"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_whole(c.text), c.events) << c.text;
}

TEST(SseParse, UnfinishedTextWaitsForItsBlankLine) {
  std::string pending;
  EXPECT_TRUE(sse_parse(pending, "data: a").empty());
  EXPECT_TRUE(sse_parse(pending, "bc\n").empty());
  EXPECT_EQ(sse_parse(pending, "\ndata: next"), (std::vector<SseEvent>{{"message", "abc"}}));
  // The finished event is taken out of pending; the start of the next one stays for a later call.
  EXPECT_EQ(pending, "data: next");
}

TEST(SseParse, CarriageReturnAtTheEndOfOneChunkAndLineFeedAtTheStartOfTheNextEndTheEvent) {
  std::string pending;
  EXPECT_TRUE(sse_parse(pending, "data: a\r").empty());
  EXPECT_EQ(sse_parse(pending, "\n"), (std::vector<SseEvent>{{"message", "a"}}));
  EXPECT_TRUE(pending.empty());
}

// The same stream handed over in two or three pieces, cut at every pair of byte offsets (inside
// multi-byte characters too), gives the same events as in one piece.
TEST(SseReader, AnySplitGivesTheSameEvents) {
  const std::string stream =
      ": hello\n\nevent: note\ndata: {\"text\": \"naïve €5 🙂\"}\n\ndata: x\ndata: ✓\n\nevent: hello\ndata: {}\n\n";
  SseReader whole;
  const auto expected = whole.feed(stream);
  // The opening block is only a comment and yields nothing. The event named hello does count here;
  // leaving it out is up to the agent stream.
  ASSERT_EQ(expected.size(), 3u);
  EXPECT_EQ(expected[0].data, "{\"text\": \"naïve €5 🙂\"}");
  // Both bounds are inclusive and j starts at i, so empty pieces at the start, middle and end are
  // covered too.
  for (std::size_t i = 0; i <= stream.size(); ++i) {
    for (std::size_t j = i; j <= stream.size(); ++j) {
      SseReader reader;
      auto events = reader.feed(stream.substr(0, i));
      for (auto& e : reader.feed(stream.substr(i, j - i))) events.push_back(std::move(e));
      for (auto& e : reader.feed(stream.substr(j))) events.push_back(std::move(e));
      ASSERT_EQ(events, expected) << "cut at " << i << " and " << j;
      EXPECT_EQ(reader.pending_size(), 0u);
    }
  }
}

TEST(SseReader, CharacterCutByAPieceIsHeldBack) {
  SseReader reader;
  EXPECT_TRUE(reader.feed("data: \xE2\x82").empty());
  // Two bytes of the three-byte euro sign are held back, and the six characters of "data: " wait
  // for their blank line.
  EXPECT_EQ(reader.pending_size(), 2u + 6u);
  EXPECT_EQ(reader.feed("\xAC\n\n"), (std::vector<SseEvent>{{"message", "€"}}));
}

TEST(TakeUtf8, BytesThatCanNeverBeUtf8BecomeReplacementCharacters) {
  struct Case {
    std::string bytes;
    std::string text;
    std::string left;
  };
  // Each byte that can't belong to a character becomes its own replacement: C0 AF gives two and ED
  // A0 80 gives three. In E2 28 only E2 is replaced, as 28 is a plain "(". The literal before "b"
  // is split because a hex escape would take in the b as another digit.
  const Case cases[] = {
      {"plain", "plain", ""},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b", ""},
      {"\xC0\xAF" "x", "\xEF\xBF\xBD\xEF\xBF\xBD" "x", ""},        // over-long form
      {"\xED\xA0\x80" "x", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" "x", ""},  // surrogate
      {"\xE2\x28" "x", "\xEF\xBF\xBD(x", ""},                          // cut short by a plain byte
      {"ok\xF0\x9F\x99", "ok", "\xF0\x9F\x99"},                       // may still be completed
      {"\xF0\x9F\x99\x82", "🙂", ""},
  };
  for (const auto& c : cases) {
    // take_utf8 removes what it converts from its argument, so it works on a copy and the rest is
    // compared afterwards.
    std::string bytes = c.bytes;
    EXPECT_EQ(take_utf8(bytes), c.text);
    EXPECT_EQ(bytes, c.left);
  }
}

}  // namespace
}  // namespace vorn
