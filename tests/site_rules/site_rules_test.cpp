/*
 * Checks the address, site, private value and refusal helpers against exact expected answers. The
 * table tests run each row through one function and print the input when it fails. The refusal
 * tests instead pass one RefusalNotes through a sequence of calls, so the counts they expect later
 * depend on the calls made before. Watches are set before the refusals they should catch, and
 * watched_whys then gives the reasons for a target.
 */
#include "net/site_rules.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorn {
namespace {

TEST(SiteRules, ParsesAddressesLeniently) {
  struct Case {
    std::string text;
    SiteRule want;
  };
  // The scheme is lower-cased while the host keeps its letters. User information ends at the last
  // @, so a@b@host gives host, and an IPv6 host loses its brackets even when the closing one is
  // missing. A port out of range (99999) or signed (+80) becomes no port without spoiling the
  // host, and 00080 reads as 80. The path stops at ? or #, tabs and line breaks vanish, and a text
  // with no valid scheme is kept as a path alone.
  std::vector<Case> cases = {
      {"  HTTPS://user:pw@Shop.Example:8443/a/b?q=1#top", {"https", "Shop.Example", 8443, "/a/b"}},
      {"http://[::1]:80/x", {"http", "::1", 80, "/x"}},
      {"http://[::1/x", {"http", "::1", std::nullopt, "/x"}},
      {"http://host:99999/", {"http", "host", std::nullopt, "/"}},
      {"http://host:+80/", {"http", "host", std::nullopt, "/"}},
      {"http://host:00080/", {"http", "host", 80, "/"}},
      {"http://a@b@host#frag", {"http", "host", std::nullopt, ""}},
      {"http:///path", {"http", std::nullopt, std::nullopt, "/path"}},
      {"mailto:someone@example.com", {"mailto", std::nullopt, std::nullopt, "someone@example.com"}},
      {"no colon here?x", {"", std::nullopt, std::nullopt, "no colon here"}},
      {"1http://host/", {"", std::nullopt, std::nullopt, "1http://host/"}},
      {"ht\ttp://ho\nst/p\r", {"http", "host", std::nullopt, "/p"}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_site_rule(c.text), c.want) << c.text;

  EXPECT_TRUE(is_web_address(parse_site_rule("HTTP://h/")));
  EXPECT_FALSE(is_web_address(parse_site_rule("ftp://h/")));
  EXPECT_FALSE(is_web_address(parse_site_rule("https:///")));
}

TEST(SiteRules, NormalizesHostKeys) {
  std::vector<std::pair<std::string, std::string>> cases = {
      {"Shop.EXAMPLE..", "shop.example"}, {"[::1]", "::1"}, {"[FE80::1].", "fe80::1"},
      {"...", ""},                        {"[]", ""},       {"Ünï.Example", "Ünï.example"},
      // A host that ends in a number is an IPv4 address to a browser, or no host at all.
      {"0X7F00002A", "127.0.0.42"},       {"127.1.", "127.0.0.1"}, {"0177.0.0.1", "127.0.0.1"},
      {"1.2.3.256", ""},                  {"shop.0x10", ""},       {"0x7f.example", "0x7f.example"},
      {"[::ffff:1.2.3.4]", "::ffff:1.2.3.4"},
  };
  for (const auto& [host, want] : cases) EXPECT_EQ(normalize_host(host), want) << host;
}

TEST(SiteRules, SameSite) {
  struct Case {
    std::string a, b;
    bool want;
  };
  std::vector<Case> cases = {
      {"https://www.shop.co.uk/", "http://pay.shop.co.uk/x", true},
      {"https://www.shop.co.uk/", "https://www.other.co.uk/", false},
      {"https://a.example.com/", "https://b.example.com/", true},
      {"https://a.example.com/", "https://a.example.org/", false},
      {"https://WWW.Example.com/", "https://example.COM/", true},
      {"http://10.0.0.1/", "http://10.0.0.2/", false},
      {"http://10.0.0.1/", "http://10.0.0.1:8080/", true},
      {"http://[::1]/", "http://[::2]/", false},
      {"ftp://a.example.com/", "https://a.example.com/", false},
      {"https://a.example.com/", "mailto:x@example.com", false},
      {"https://١٢.٣/", "https://١٢.٤/", false},
      // Sites by the public suffix list: each name under a hosting suffix is a site of its own.
      {"https://ann.github.io/", "https://bob.github.io/", false},
      {"https://docs.ann.github.io/", "https://ann.github.io/x", true},
      {"https://ann.blogspot.com/", "https://bob.blogspot.com/", false},
      {"https://a.bbc.co.uk/", "https://b.bbc.co.uk/", true},
      {"http://b\u00fccher.de/", "http://www.xn--bcher-kva.de/", true},
  };
  for (const auto& c : cases) EXPECT_EQ(same_site(c.a, c.b), c.want) << c.a << " vs " << c.b;
}

TEST(SiteRules, SiteKeysFollowThePublicSuffixList) {
  // The key is the public suffix plus one label: A.B.Example.CO.UK has the suffix co.uk, so it
  // gives example.co.uk, while github.io is a suffix itself and makes x.y.github.io give
  // y.github.io. A host that is only a suffix, a single label or an IP address is its own key.
  std::vector<std::pair<std::string, std::string>> cases = {
      {"A.B.Example.CO.UK", "example.co.uk"}, {"x.y.github.io", "y.github.io"}, {"github.io", "github.io"},
      {"co.uk", "co.uk"},                     {"api3.dead.example", "dead.example"}, {"Shop.Example.com.", "example.com"},
      {"localhost", "localhost"},             {"93.184.216.34", "93.184.216.34"}, {"xn--bcher-kva.example", "xn--bcher-kva.example"},
      // An international name is keyed by its punycode, the only form the browser sends.
      {"b\u00fccher.de", "xn--bcher-kva.de"}, {"www.B\u00dcCHER.de", "xn--bcher-kva.de"}, {"xn--bcher-kva.de", "xn--bcher-kva.de"},
  };
  for (const auto& [host, want] : cases) EXPECT_EQ(site_key(host), want) << host;
  // A NUL cannot cut a name down to another site's.
  EXPECT_EQ(site_key(std::string("evil.example\0.github.io", 24)), std::string("evil.example\0.github.io", 24));
}

TEST(SiteRules, FindsPrivateValuesWhateverTheirWriting) {
  // 1234 is in the list to show that a short value stays unfound even where the text holds it, and
  // the last entry has no letter or digit left to search for. The limit counts bytes, so the three
  // characters of 王小明, nine bytes in UTF-8, are long enough.
  std::vector<std::string> values = {"1234",          "12345",         "Jane.Doe@Mail.COM", "4111 1111 1111 1111",
                                     "Иван Петров",   "Αθηνά",         "王小明",            "٠١٢٣٤٥",
                                     "%%%%%!!!!!"};
  struct Case {
    std::string text;
    std::vector<std::string> want;
  };
  std::vector<Case> cases = {
      {"https://x/?a=1+2+3+4+5", {"12345"}},
      {"q=jane doe mail com", {"Jane.Doe@Mail.COM"}},
      {"card=4111111111111111", {"4111 1111 1111 1111"}},
      {"card=4111%201111%201111%201111&n=1234", {"4111 1111 1111 1111"}},
      // Other scripts: letters kept and lower-cased, so case and spacing do not hide them.
      {"name=%D0%B8%D0%B2%D0%B0%D0%BD+%D0%9F%D0%95%D0%A2%D0%A0%D0%9E%D0%92", {"Иван Петров"}},
      {"city=ΑΘΗΝΆ", {"Αθηνά"}},
      {"who=王 小 明", {"王小明"}},
      {"n=٠-١-٢-٣-٤-٥", {"٠١٢٣٤٥"}},
      {"nothing here", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(find_private_values(c.text, values), c.want) << c.text;

  // A value of fewer than 5 bytes once reduced, whatever it was written with, is never looked for.
  EXPECT_TRUE(find_private_values("1234 abcd", {"1234", "a.b.c.d"}).empty());
  // Found values come back in the order of the list, as given.
  EXPECT_EQ(find_private_values("Zürich 8001 zurich", {"ZURICH", "zürich"}),
            (std::vector<std::string>{"ZURICH", "zürich"}));
}

TEST(SiteRules, RefusalReasons) {
  // Fixed sentences must match exactly, letter case included, so Missing host falls through to
  // refused. A port sentence holds a varying number and is known by its start: port whatever gives
  // bad_port, but the bare word port does not.
  std::vector<std::pair<std::string, std::string>> cases = {
      {"missing host", "no_host"},
      {"only http(s)", "not_web"},
      {"couldn't connect", "no_connection"},
      {"host does not resolve", "no_answer"},
      {"the browser is closed", "closed"},
      {"WebSockets are not allowed", "websocket"},
      {"internal hosts are not allowed", "internal_host"},
      {"the request names another site than its address", "other_site"},
      {"the browser's own background services are not allowed", "background"},
      {"private and internal network addresses are not allowed", "private_address"},
      {"addresses on this computer's own network are not allowed", "own_network"},
      {"the page is locked: nothing it didn't ask for in an allowed request connects", "locked"},
      {refusal::bad_port(8080), "bad_port"},
      {"port whatever", "bad_port"},
      {"port", "refused"},
      {"Missing host", "refused"},
      {"", "refused"},
  };
  for (const auto& [sentence, code] : cases) EXPECT_EQ(refusal_reason(sentence), code) << sentence;
  EXPECT_EQ(refusal::bad_port(8080), "port 8080 isn't a web port");
}

TEST(SiteRules, NotesEachRefusalOnceAndCountsTheRest) {
  RefusalNotes notes;
  // An entry is a target together with a reason, so three calls leave two entries and a total of
  // three.
  note_refusal(notes, "a.example:443", refusal::locked);
  note_refusal(notes, "a.example:443", refusal::locked);
  note_refusal(notes, "a.example:443", refusal::websocket);
  EXPECT_EQ(notes.refused, (std::vector<Refusal>{{"a.example:443", "locked"}, {"a.example:443", "websocket"}}));
  EXPECT_EQ(notes.total, 3u);
  EXPECT_EQ(notes.last, (Refusal{"a.example:443", "websocket"}));

  // The two refusals of normal running leave no trace.
  note_refusal(notes, "b.example:443", refusal::closed);
  note_refusal(notes, "update.example:443", refusal::background);
  EXPECT_EQ(notes.total, 3u);
  EXPECT_EQ(notes.last, (Refusal{"a.example:443", "websocket"}));

  // Two entries are already listed, so of these 49 new ones 48 fit under the limit of 50 and the
  // last, h48, is dropped. Dropped refusals still count: the total goes from 3 to 52, and the
  // repeat of h0 makes it 53.
  for (int i = 0; i < 49; ++i) note_refusal(notes, "h" + std::to_string(i) + ":80", refusal::private_address);
  EXPECT_EQ(notes.refused.size(), 50u);
  EXPECT_EQ(notes.dropped, 1u);
  note_refusal(notes, "h0:80", refusal::private_address);  // already listed: not dropped
  EXPECT_EQ(notes.dropped, 1u);
  EXPECT_EQ(notes.total, 53u);

  RefusalNotes cut;
  // This makes 201 characters in 203 bytes, as é takes two bytes. What is kept ends after the
  // first é, at 200 characters and 201 bytes, so no character is split. A sentence without a code
  // of its own is noted as refused.
  std::string long_target = std::string(199, 'x') + "éé";
  note_refusal(cut, long_target, "something else");
  EXPECT_EQ(cut.refused.at(0), (Refusal{std::string(199, 'x') + "é", "refused"}));
}

// The browser sends the guard a host as it reads it: a navigation's refusals are recognised
// however the address spelled the host.
TEST(SiteRules, AWatchedTargetIsRecognisedInEverySpelling) {
  const std::vector<std::pair<std::string, std::string>> spellings = {
      {"BlackHole31.S5B-WEB.NET:80", "blackhole31.s5b-web.net:80"},
      {"0xb002a4c:80", "11.0.42.76:80"},
      {"11.0.42.076:80", "11.0.42.62:80"},
      {"11.0.42.77.:80", "11.0.42.77:80"},
      {"[2001:DB8::1]:80", "2001:db8::1:80"},
  };
  for (const auto& [written, sent] : spellings) {
    RefusalNotes notes;
    watch_refusals(notes, written);
    note_refusal(notes, "other.example:80", refusal::no_connection);
    // Cutting at the last colon keeps an IPv6 host whole: 2001:db8::1:80 becomes 2001:db8::1:443.
    note_refusal(notes, sent.substr(0, sent.rfind(':')) + ":443", refusal::no_answer);  // another port
    EXPECT_TRUE(watched_whys(notes, written).empty()) << written;
    note_refusal(notes, sent, refusal::no_connection);
    EXPECT_EQ(watched_whys(notes, written), std::vector<std::string>{"no_connection"}) << written;
  }
}

// Where a navigation's document goes on to (a redirect, a refresh) is watched beside its address;
// a new watch lets the old places go, and many places let go of the earliest but never the address.
TEST(SiteRules, ANavigationWatchesEveryPlaceItsDocumentGoesOnTo) {
  RefusalNotes notes;
  watch_refusals(notes, "shop.example:80");
  watch_refusals_also(notes, "Gone.Example:80");
  note_refusal(notes, "gone.example:80", refusal::no_connection);
  note_refusal(notes, "inside.example:80", refusal::private_address);
  EXPECT_EQ(watched_whys(notes, "gone.example:80"), std::vector<std::string>{"no_connection"});
  // This refusal was counted in the total, but its target is not watched, so asking for it gives
  // nothing.
  EXPECT_TRUE(watched_whys(notes, "inside.example:80").empty());
  EXPECT_EQ(notes.watched.at(1).target, "Gone.Example:80");
  // The second refusal raised the total to 2 without touching this watch, whose noted stays at 1
  // from the first.
  EXPECT_EQ(notes.watched.at(1).noted, notes.total - 1);

  // However many hops follow, the list stays at max_watched with the address in front and the
  // newest hop at the back. The refusal noted afterwards shows that the address is still matched
  // and not merely listed.
  for (int n = 0; n < 100; ++n) watch_refusals_also(notes, "hop" + std::to_string(n) + ".example:80");
  EXPECT_EQ(notes.watched.size(), RefusalNotes::max_watched);
  EXPECT_EQ(notes.watched.front().target, "shop.example:80");
  EXPECT_EQ(notes.watched.back().target, "hop99.example:80");
  note_refusal(notes, "shop.example:80", refusal::no_answer);
  EXPECT_EQ(watched_whys(notes, "shop.example:80"), std::vector<std::string>{"no_answer"});

  // A fresh watch replaces the whole list, address included, so the reason found for shop.example
  // a moment ago can no longer be asked for.
  watch_refusals(notes, "next.example:443");
  EXPECT_TRUE(watched_whys(notes, "shop.example:80").empty());
  EXPECT_EQ(notes.watched.size(), 1u);
}

}  // namespace
}  // namespace vorn
