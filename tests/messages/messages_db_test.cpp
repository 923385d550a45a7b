// Reading the Messages database: where the bridge starts, which rows become records and how,
// contact names, and the sentence for a database failure. Databases are real SQLite files built
// from the schema scripts.
#include "bridges/messages_db.hpp"
#include "messages/messages_fixture.hpp"
#include "support/locale.hpp"

#include <gtest/gtest.h>

namespace vorn::testing {
namespace {

// A fixed present, passed to the code under test, so that ages can be exact to the second.
constexpr std::int64_t now = 1'800'000'000;

// Builds an attributedBody blob around a text: a fixed head, the NSString marker, a gap, "+", the
// length bytes, the text and a tail. The length is given apart from the text so that a case can
// make the two disagree.
std::string archived(std::string_view length_bytes, std::string_view text, std::string_view gap = "\x01\x94\x84\x01") {
  using namespace std::string_literals;
  // The s suffix matters because the head contains zero bytes. As a plain C string it would be cut
  // at the first of them, before the marker.
  return "\x04\x0bstreamtyped\x81\xe8\x03\x84\x01@\x84\x84\x84\x12NSAttributedString\x00\x84\x84\x08NSObject\x00\x85"s
         "\x92\x84\x84\x84\x08NSString" + std::string(gap) + "+" + std::string(length_bytes) + std::string(text) + "\x86\x84";
}

TEST(MessagesDb, StartingCursorCoversTheLastThreeDays) {
  MessagesHome empty;
  // With no rows there is no highest id, and 0 lets the very first message through.
  EXPECT_EQ(messages_cursor_task(empty.chat_db, now).value(), 0);

  MessagesHome old;
  old.add({.guid = "g1", .text = "old", .date = apple_nanos(now - 400'000), .handle = "+15550001"});
  // Three days are 259,200 seconds, so this row is too old by a single second and row 2, the
  // newest, becomes the cursor.
  old.add({.guid = "g2", .text = "old too", .date = apple_nanos(now - 259'201), .handle = "+15550001"});
  EXPECT_EQ(messages_cursor_task(old.chat_db, now).value(), 2) << "nothing recent: only what arrives from now on";

  const auto edge = old.add({.guid = "g3", .text = "exactly three days", .date = apple_nanos(now - 259'200), .handle = "+15550001"});
  old.add({.guid = "g4", .text = "new", .date = apple_nanos(now - 10), .handle = "+15550001"});
  // Exactly three days still counts as recent. Reading takes rows above the cursor, so it has to
  // stop one short of the edge row for that row to be included.
  EXPECT_EQ(messages_cursor_task(old.chat_db, now).value(), edge - 1);
}

TEST(MessagesDb, ABacklogDrainsTwoHundredRowsAtATime) {
  MessagesHome m;
  // All the rows share one date, so the batches can only be told apart by row id.
  for (int i = 0; i < 450; ++i) m.add({.guid = "g" + std::to_string(i), .text = "hi", .date = 1, .handle = "+15550001"});
  std::int64_t cursor = 0;
  std::vector<std::size_t> sizes;
  // The fourth round finds nothing and must hand back the cursor it was given; falling back to 0
  // would start the backlog over.
  for (int pass = 0; pass < 4; ++pass) {
    auto read = read_new_messages(m.chat_db, cursor, {}).value();
    sizes.push_back(read.messages.size());
    cursor = read.cursor;
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{200, 200, 50, 0}));
  EXPECT_EQ(cursor, 450);
}

TEST(MessagesDb, RowsBecomeRecordsByTheRules) {
  MessagesHome m;
  m.contacts({{"Ada", "", "+1 (555) 000-1111", "Ada.L@Example.com"}});
  // The associated type marks a reaction to another message, and such rows are left out.
  m.add({.guid = "reaction", .text = "Loved “hi”", .date = 1, .associated = 2000, .handle = "+15550001111"});
  // This date is in seconds and the next row's is in nanoseconds, yet both must come out as
  // 978,307,200 + 600,000,000 = 1,578,307,200. The size of the number decides how it is read.
  m.add({.guid = "archived", .body = archived("\x05", "hello"), .date = 600'000'000, .handle = "+15550001111"});
  // The text is nothing but the placeholder for the attachment, so it comes out empty with the
  // kind "attachment". The trailing space in the handle stays in the chat id but doesn't hinder
  // finding the contact.
  m.add({.guid = "photo", .text = "\xEF\xBF\xBC", .date = 600'000'000'000'000'000, .service = "RCS", .attachments = 1,
         .handle = "ada.l@example.com "});
  // Blank text with no attachment leaves nothing to pass on, so there is no record.
  m.add({.guid = "empty", .text = "  ", .date = 1, .handle = "+15550001111"});
  // A blank display name counts as none, a missing service falls back to iMessage, and a group
  // message from someone else names its sender.
  m.add({.guid = "group-in", .text = "to all", .date = 1, .service = std::nullopt, .handle = "+15550001111",
         .chat = "chat900", .display = "  ", .style = 43});
  // The handle here is not the sender: for a message from the owner the sender stays null, even in
  // a group.
  m.add({.guid = "group-out", .text = "mine", .from_me = 1, .date = 1, .handle = "+15559999999", .chat = "chat901",
         .display = "Team", .style = 43});
  m.add({.guid = "stranger", .text = "who?", .date = 1, .handle = "+15559999999", .chat = "+15559999999"});
  // With neither a handle nor a chat there is no conversation to file the message under.
  m.add({.guid = "no-chat", .text = "lost", .date = 1});
  // A row holding a value of a kind the Messages database never writes is passed, not fatal.
  const auto odd = m.add({.guid = "odd", .text = "x", .date = 1, .handle = "+15559999999"});
  m.chat.exec("UPDATE message SET guid = x'00ff' WHERE ROWID = " + std::to_string(odd));

  const ContactMap contacts = load_contacts(m.home);
  const auto read = read_new_messages(m.chat_db, 0, contacts).value();
  // The cursor moves past the unreadable row as well, otherwise each later read would stop at it
  // again.
  EXPECT_EQ(read.cursor, odd);
  std::vector<Json> got;
  for (const auto& message : read.messages) got.push_back(bridge_message_json(message));
  const std::vector<std::string> expected = {
      R"j({"id":"archived","chat":"+15550001111","name":"Ada","sender":null,"outgoing":false,"group":false,
          "text":"hello","kind":null,"service":"iMessage","ts":1578307200.0})j",
      R"j({"id":"photo","chat":"ada.l@example.com ","name":"Ada","sender":null,"outgoing":false,"group":false,
          "text":"","kind":"attachment","service":"SMS","ts":1578307200.0})j",
      R"j({"id":"group-in","chat":"chat900","name":null,"sender":"Ada (+15550001111)","outgoing":false,"group":true,
          "text":"to all","kind":null,"service":"iMessage","ts":978307201.0})j",
      R"j({"id":"group-out","chat":"chat901","name":"Team","sender":null,"outgoing":true,"group":true,
          "text":"mine","kind":null,"service":"iMessage","ts":978307201.0})j",
      R"j({"id":"stranger","chat":"+15559999999","name":null,"sender":null,"outgoing":false,"group":false,
          "text":"who?","kind":null,"service":"iMessage","ts":978307201.0})j",
  };
  ASSERT_EQ(got.size(), expected.size());
  // Both sides are compared as parsed JSON, so the line breaks and key order in the expected texts
  // don't matter.
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], Json::parse(expected[i])) << i;
}

TEST(MessagesDb, AttributedBodyDecoding) {
  const std::string three_hundred(300, 'a');
  // The length is one byte, or 0x81 followed by two bytes, or 0x82 followed by four, low byte
  // first: 2c 01 is 0x012c, or 300. A length beyond the bytes that remain gives an empty text,
  // while a shorter one cuts it, as 3 does to "abc". In the case of eight bytes the outer spaces
  // and the placeholder are dropped and the invalid byte is replaced.
  struct Case {
    std::string blob;
    std::string text;
  } cases[] = {
      {archived("\x05", "hello"), "hello"},
      {archived("\x81\x2c\x01", three_hundred), three_hundred},
      {archived("\x81\x2c\x01", "short"), ""},
      {archived(std::string("\x82\x03\x00\x00\x00", 5), "abc"), "abc"},
      {archived("\x83", "abc"), ""},
      {archived("\x08", " \xEF\xBF\xBC" "hi\xFF "), "hi\xEF\xBF\xBD"},
      {archived("\x02", "hi", std::string(16, 'x')), ""},  // the "+" lies beyond 16 bytes
      {"NSString+", ""},
      {"short", ""},
      {"no marker here at all", ""},
  };
  // Prints the blob's size to tell the cases apart, since its bytes wouldn't read well in a
  // failure message.
  for (const auto& c : cases) EXPECT_EQ(decode_attributed_body(c.blob), c.text) << c.blob.size();
}

TEST(MessagesDb, ContactNamesAndPhoneKeys) {
  MessagesHome m;
  m.contacts({{"First", "", "555-000-2222", ""}, {"", "Acme Ltd", "", "Office@ACME.example"}});
  // The same number in another spelling and another database. Both reduce to one key, and the
  // entry from the main folder wins over the one from a source.
  m.contacts({{"Second", "", "+1 555 000 2222", "first@x.example"}}, "source-a");
  const ContactMap contacts = load_contacts(m.home);
  EXPECT_EQ(contact_name(contacts, "+15550002222"), "First");
  EXPECT_EQ(contact_name(contacts, " OFFICE@acme.example "), "Acme Ltd");
  EXPECT_EQ(contact_name(contacts, "first@x.example"), "Second");
  // Five digits are too few for a phone key, so there is no match rather than a loose one.
  EXPECT_EQ(contact_name(contacts, "12345"), std::nullopt);
  EXPECT_EQ(sender_name(contacts, std::string("+15550002222")), "First (+15550002222)");
  EXPECT_EQ(sender_name(contacts, std::string("+4412")), "+4412");
  EXPECT_EQ(sender_name(contacts, std::nullopt), std::nullopt);

  // Eleven digits are cut to the last ten, which lets numbers with and without the country code
  // meet.
  EXPECT_EQ(phone_digits("+1 (555) 000-2222"), "5550002222");
  EXPECT_EQ(phone_digits("555-0002"), "5550002");
  // Six digits give no key; the seven in the line above are enough.
  EXPECT_EQ(phone_digits("55-5000"), std::nullopt);
  // A missing address book leaves the map empty and is not an error.
  EXPECT_TRUE(load_contacts(m.dir / "nowhere").phones.empty());
}

TEST(MessagesDb, AddressesMatchTheirContactInEveryLocale) {
  MessagesHome m;
  m.contacts({{"Irma", "", "", "IRMA.Ilgaz@Mail.example"}, {"Ivo", "", "", "ivo@mail.example"}});
  in_each_locale([&] {
    const ContactMap contacts = load_contacts(m.home);
    for (const char* handle : {"irma.ilgaz@mail.example", "IRMA.ILGAZ@MAIL.EXAMPLE", "Irma.Ilgaz@mail.example "})
      EXPECT_EQ(contact_name(contacts, handle), "Irma") << handle;
    EXPECT_EQ(contact_name(contacts, "IVO@MAIL.EXAMPLE"), "Ivo");
  });
}

TEST(MessagesDb, FailuresBecomeTheSentenceShown) {
  MessagesHome m;
  // A database that can't be opened is explained as missing permission.
  const auto missing = read_new_messages(m.home / "Library/Messages/none.db", 0, {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(messages_read_error(missing.error()),
            "Vorn needs Full Disk Access to read Messages: System Settings → Privacy & Security → Full Disk Access, "
            "turn on Vorn, then open Vorn again");
  // The file still opens but the query fails, so SQLite's own words are shown instead of the
  // permission advice.
  m.chat.exec("DROP TABLE handle");
  const auto broken = read_new_messages(m.chat_db, 0, {});
  ASSERT_FALSE(broken);
  EXPECT_EQ(messages_read_error(broken.error()), "Messages couldn't be read: no such table: handle");
  EXPECT_TRUE(messages_read_error({"authorization denied"}).starts_with("Vorn needs Full Disk Access"));
  EXPECT_TRUE(messages_read_error({"Operation not permitted"}).starts_with("Vorn needs Full Disk Access"));
}

}  // namespace
}  // namespace vorn::testing
