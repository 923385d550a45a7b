// Forms leaving only as approved, through the send_approved operation on a real headless
// Chromium: the approved post reaches the site once with its cookies, an approval works once,
// changes to the form or page are refused, redirects are followed or answered by the Sent page,
// a refused destination sends nothing, and uploads arrive whole.
#include "engine/support/engine_rig.hpp"
#include "core/encoding.hpp"
#include "engine/executor.hpp"
#include "engine/snapshot.hpp"
#include "engine/tabs.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

namespace vorn::engine {
namespace {

using testing::EngineRig;
using testing::html;

class ApprovedSending : public ::testing::Test {
 protected:
  EngineRig rig;
  int approvals = 0;

  void SetUp() override { ASSERT_NE(rig.current_tab(), 0u); }

  Json answer(std::string_view name, const Json& fields = Json::object(), std::optional<std::string> upload = std::nullopt) {
    return rig.operation(name, fields, std::move(upload)).answer;
  }
  // Opens a page with one form posting to `action`; the request fields approving its button.
  Json approved_form(const std::string& action, const std::string& extra = "",
                     const std::string& form_attributes = "") {
    return approved_page("<form method=post action=\"" + action + "\" " + form_attributes +
                         "><input name=item value=book>" + extra + "<button>Order</button></form>");
  }
  // Opens a page holding `form`; the request fields approving the control named `control`, else
  // its last submit button.
  Json approved_page(const std::string& form, const std::string& control = "") {
    std::string body = "<!doctype html><title>Order</title>" + form;
    rig.site().server().route("GET", "/order", [body](const standin::Request&) { return html(body); });
    Json opened = answer("open", {{"url", page_url()}});
    EXPECT_EQ(opened["ok"], true) << opened.dump();
    Json button;
    for (const auto& element : opened["view"]["elements"])
      if (control.empty() ? element["submits"] == true : element["name"] == control) button = element;
    std::string fp = fingerprint(button);
    approved_ref = button["ref"];
    Json record = answer("submission", {{"ref", button["ref"]}, {"fp", fp}});
    EXPECT_EQ(record["ok"], true) << record.dump();
    return Json{{"approval", {{"id", "approval-" + std::to_string(++approvals)}, {"proof", "p"}}},
                {"kind", "click"},
                {"fingerprint", fp},
                {"url", page_url()},
                {"submission", record["submission"]}};
  }
  std::string page_url() { return rig.site().url("a", "/order"); }
  Json approved_ref;  // the number of the control approved_page approved
  std::size_t posts(const std::string& path) { return rig.site().server().count("POST", path); }
  // The last body the site received on `path`, as sent.
  std::string posted(const std::string& path) {
    std::string body = "(nothing arrived)";
    for (const auto& request : rig.site().server().requests())
      if (request.method == "POST" && request.path == path) body = request.body;
    return body;
  }
};

TEST_F(ApprovedSending, TheApprovedPostLeavesOnceWithItsCookies) {
  ASSERT_EQ(answer("open", {{"url", rig.site().url("a", "/set-cookie")}})["ok"], true);
  Json fields = approved_form("/echo");
  Json sent = answer("send_approved", fields);
  ASSERT_EQ(sent["ok"], true) << sent.dump();
  EXPECT_EQ(sent["sent"], (Json{{"method", "POST"}, {"url", rig.site().url("a", "/echo")}, {"left", true}, {"answered", true}}));
  EXPECT_EQ(sent["view"]["text"], "item=book");
  EXPECT_EQ(sent["state"]["locked"], "approved");
  ASSERT_EQ(posts("/echo"), 1u);
  for (const auto& request : rig.site().server().requests())
    if (request.method == "POST") {
      EXPECT_EQ(request.header("Cookie"), "fixture=1");
    }

  EXPECT_EQ(answer("send_approved", fields)["code"], "used");
  // Reading the address the form went to is no second send: the record just saved can be read,
  // and going back returns to the form.
  rig.site().server().route("GET", "/echo", [](const standin::Request&) { return html("<title>Record</title>"); });
  Json reread = answer("open", {{"url", rig.site().url("a", "/echo")}});
  EXPECT_EQ(reread["view"]["title"], "Record") << reread.dump();
  Json back = answer("back");
  EXPECT_EQ(back["view"]["title"], "Order") << back.dump();
  EXPECT_EQ(posts("/echo"), 1u);
}

TEST_F(ApprovedSending, ChangesAfterTheApprovalAreRefused) {
  Json fields = approved_form("/echo");
  Json moved = fields;
  moved["approval"]["id"] = "moved";
  moved["url"] = rig.site().url("a", "/elsewhere");
  EXPECT_EQ(answer("send_approved", moved)["code"], "moved");
  Json fragment = fields;
  fragment["approval"]["id"] = "fragment";
  fragment["url"] = page_url() + "#top";
  fragment["submission"]["url"] = "changed";  // still refused, but not for the address
  EXPECT_NE(answer("send_approved", fragment)["code"], "moved");

  ASSERT_TRUE(rig.evaluate(rig.current_session(), "document.querySelector('[name=item]').value = 'car'"));
  Json changed = fields;
  changed["approval"]["id"] = "changed";
  EXPECT_EQ(answer("send_approved", changed)["code"], "submission");
  EXPECT_EQ(posts("/echo"), 0u);
}

TEST_F(ApprovedSending, RedirectsAreFollowedWithinTheSiteOrAnsweredWithTheSentPage) {
  // Posting, then coming back to the same address, is one send.
  rig.site().server().route("POST", "/back-here", [](const standin::Request&) {
    return standin::Reply{303, {}, {{"Location", "/back-here"}}};
  });
  rig.site().server().route("GET", "/back-here", [](const standin::Request&) {
    return html("<!doctype html><title>Thanks</title><p>Thank you");
  });
  Json followed = answer("send_approved", approved_form("/back-here"));
  ASSERT_EQ(followed["ok"], true) << followed.dump();
  EXPECT_EQ(followed["sent"]["redirect"],
            (Json{{"status", 303}, {"to", rig.site().url("a", "/back-here")}, {"followed", true}}));
  EXPECT_EQ(followed["view"]["title"], "Thanks");

  Json kept = answer("send_approved", approved_form("/redirect-307"));
  ASSERT_EQ(kept["ok"], true) << kept.dump();
  EXPECT_EQ(kept["sent"]["redirect"], (Json{{"status", 307}, {"to", rig.site().url("a", "/echo")}, {"followed", false}}));
  EXPECT_EQ(kept["view"]["title"], "Sent");
  EXPECT_EQ(posts("/echo"), 0u);

  // A Location the browser reads as another host (a backslash among its first slashes) is not
  // followed, and the answer names where the browser would have gone.
  const std::string port = std::to_string(rig.site().server().port());
  rig.site().server().route("POST", "/slashes", [port](const standin::Request&) {
    return standin::Reply{303, {}, {{"Location", "/\\b.test:" + port + "/x"}}};
  });
  Json other = answer("send_approved", approved_form("/slashes"));
  ASSERT_EQ(other["ok"], true) << other.dump();
  EXPECT_EQ(other["sent"]["redirect"], (Json{{"status", 303}, {"to", rig.site().url("b", "/x")}, {"followed", false}}));
  EXPECT_EQ(other["view"]["title"], "Sent");

  // A redirect without a Location is the site's answer as it stands.
  Json nowhere = answer("send_approved", approved_form("/redirect-303-nowhere"));
  ASSERT_EQ(nowhere["ok"], true) << nowhere.dump();
  EXPECT_EQ(nowhere["sent"]["answered"], true);
  EXPECT_FALSE(nowhere["sent"].contains("redirect"));
}

TEST_F(ApprovedSending, ARefusedDestinationSendsNothing) {
  rig.guard().refuse_host("inside.test");
  Json refused = answer("send_approved", approved_form(rig.site().url("inside", "/echo")));
  EXPECT_EQ(refused["code"], "not_sent") << refused.dump();
  EXPECT_EQ(refused["detail"], "address_refused");
  EXPECT_EQ(posts("/echo"), 0u);
}

TEST_F(ApprovedSending, AnUploadArrivesByteForByte) {
  std::string bytes = "first line\r\nsecond \x01\xff line\n";
  std::string digest = sha256_hex(bytes);
  for (char& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));  // any case will do
  Json fields = approved_form("/echo", "<input type=file name=doc>", "enctype=multipart/form-data");
  fields["kind"] = "upload";
  fields["upload"] = {{"field", "doc"}, {"name", "notes.txt"}, {"bytes", bytes.size()},
                      {"sha256", digest}};
  Json short_upload = fields;
  short_upload["approval"]["id"] = "short";
  EXPECT_EQ(answer("send_approved", short_upload, bytes.substr(1))["detail"], "not_whole");

  Json sent = answer("send_approved", fields, bytes);
  ASSERT_EQ(sent["ok"], true) << sent.dump();
  ASSERT_EQ(posts("/echo"), 1u);
  for (const auto& request : rig.site().server().requests())
    if (request.method == "POST") {
      EXPECT_NE(request.body.find("filename=\"notes.txt\""), std::string::npos) << request.body;
      EXPECT_NE(request.body.find("\r\n\r\n" + bytes + "\r\n--"), std::string::npos) << request.body;
    }
  // The file given to the page is gone once the send has ended.
  const auto& cache = rig.handle().params().cache_folder;
  ASSERT_TRUE(cache) << "the rig's engine has no cache folder";
  const auto uploads = *cache / "uploads";
  EXPECT_TRUE(!std::filesystem::exists(uploads) || std::filesystem::is_empty(uploads));
}

// A multipart body's entries as "name=value" in the order sent; a file's part as "name=(file)".
std::vector<std::string> wire_entries(const std::string& body) {
  static const std::regex part("name=\"([^\"]*)\"(; filename=\"[^\"]*\")?\r\n(?:[^\r\n]+\r\n)*\r\n([^\r]*)\r\n--");
  std::vector<std::string> entries;
  for (std::sregex_iterator it(body.begin(), body.end(), part), end; it != end; ++it)
    entries.push_back((*it)[1].str() + "=" + ((*it)[2].matched ? "(file)" : (*it)[3].str()));
  return entries;
}

// What an approved record says its form sends, in the same terms.
std::vector<std::string> record_entries(const Json& record) {
  std::vector<std::string> entries;
  for (const auto& field : record["fields"])
    entries.push_back(field[0].get<std::string>() + "=" + (field[2] == "file" ? "(file)" : field[1].get<std::string>()));
  return entries;
}

// A change form as Django's admin writes it: Save is its first submit button, so a real Enter in a
// field presses Save.
std::string change_form(const std::string& action) {
  return "<form method=post action=" + action + " enctype=multipart/form-data><input name=title value=Report>"
         "<input type=file name=doc><input type=submit name=_save value=Save>"
         "<input type=submit name=_saveasnew value=\"Save as new\">"
         "<input type=submit name=_continue value=\"Save and continue editing\"></form>";
}

TEST_F(ApprovedSending, EveryKindSendsExactlyTheApprovedRecordWithItsButton) {
  const std::string file = "page one\n";
  int sent = 0;
  for (const char* kind : {"click", "enter", "upload"})
    for (const char* button : {"_save", "_saveasnew", "_continue"}) {
      SCOPED_TRACE(std::string(kind) + " " + button);
      const std::string action = "/received-" + std::to_string(++sent);
      rig.site().server().route("POST", action, [](const standin::Request&) { return html("<title>Saved</title>"); });
      Json fields = approved_page(change_form(action), button);
      fields["kind"] = kind;
      std::optional<std::string> bytes;
      if (fields["kind"] == "upload") {
        fields["upload"] = {{"field", "doc"}, {"name", "page.txt"}, {"bytes", file.size()}, {"sha256", sha256_hex(file)}};
        bytes = file;
      }
      Json answered = answer("send_approved", fields, bytes);
      ASSERT_EQ(answered["ok"], true) << answered.dump();
      ASSERT_EQ(posts(action), 1u);
      const std::string body = posted(action);
      EXPECT_EQ(wire_entries(body), record_entries(fields["submission"])) << body;
      EXPECT_EQ(body.find("\r\n\r\n" + file + "\r\n--") != std::string::npos, bool(bytes)) << body;
    }
}

TEST_F(ApprovedSending, EnterFromAFieldSendsOnlyWhatARealEnterWould) {
  struct Case {
    const char* form;
    bool sent;
  };
  const Case cases[] = {
      // Enter would press Save, whose entry the approved record of the field does not list.
      {"<form method=post action=/received-enter enctype=multipart/form-data><input name=title value=Report>"
       "<input type=submit name=_save value=Save></form>", false},
      // A button without a name of its own adds nothing.
      {"<form method=post action=/received-enter enctype=multipart/form-data><input name=title value=Report>"
       "<button>Go</button></form>", true},
      // Without a button, Enter sends a form only when one field takes text.
      {"<form method=post action=/received-enter enctype=multipart/form-data><input name=title value=Report></form>", true},
      {"<form method=post action=/received-enter enctype=multipart/form-data><input name=title value=Report>"
       "<input name=other></form>", false},
      // Enter does nothing when the first button is disabled.
      {"<form method=post action=/received-enter enctype=multipart/form-data><input name=title value=Report>"
       "<button disabled>Off</button><button>Go</button></form>", false},
  };
  rig.site().server().route("POST", "/received-enter", [](const standin::Request&) { return html("<title>Saved</title>"); });
  std::size_t arrived = 0;
  for (const auto& [form, sent] : cases) {
    SCOPED_TRACE(form);
    Json fields = approved_page(form, "title");
    fields["kind"] = "enter";
    Json answered = answer("send_approved", fields);
    if (sent) {
      ASSERT_EQ(answered["ok"], true) << answered.dump();
      ASSERT_EQ(posts("/received-enter"), ++arrived);
      EXPECT_EQ(wire_entries(posted("/received-enter")), record_entries(fields["submission"]));
      continue;
    }
    EXPECT_EQ(answered["code"], "not_sent") << answered.dump();
    EXPECT_EQ(answered["detail"], "enter");
    EXPECT_EQ(posts("/received-enter"), arrived);
  }
}

TEST_F(ApprovedSending, AButtonsOwnEncodingIsRecordedAndSentAsApproved) {
  struct Case {
    const char* form_encoding;
    const char* button_encoding;
  };
  const Case cases[] = {
      {"application/x-www-form-urlencoded", "multipart/form-data"},
      {"multipart/form-data", "application/x-www-form-urlencoded"},
  };
  rig.site().server().route("POST", "/received-encoded", [](const standin::Request&) { return html("<title>Saved</title>"); });
  std::size_t sent = 0;
  for (const auto& [form_encoding, button_encoding] : cases) {
    SCOPED_TRACE(button_encoding);
    Json fields = approved_page(std::string("<form method=post action=/received-encoded enctype=") + form_encoding +
                                "><input name=item value=book><button formenctype=" + button_encoding +
                                " name=go value=1>Order</button></form>");
    EXPECT_EQ(fields["submission"]["enctype"], button_encoding);
    EXPECT_EQ(fields["submission"]["button"]["formenctype"], button_encoding);
    EXPECT_EQ(fields["submission"]["odd"], Json::array());
    Json answered = answer("send_approved", fields);
    ASSERT_EQ(answered["ok"], true) << answered.dump();
    ASSERT_EQ(posts("/received-encoded"), ++sent);
    const std::string body = posted("/received-encoded");
    if (std::string_view(button_encoding) == "multipart/form-data") {
      EXPECT_EQ(wire_entries(body), record_entries(fields["submission"])) << body;
    } else {
      EXPECT_EQ(body, "item=book&go=1");
    }
  }
}

TEST_F(ApprovedSending, AnApprovalOutlivesSendsTheBrowserWouldNeverMake) {
  struct Case {
    const char* name;
    std::string form;
    const char* control;  // the approved control's name; the submit button when empty
    const char* kind;
    const char* detail;   // of the first send's not_sent
    const char* repair;   // what the page does before the same approval is sent by a click
  };
  const Case cases[] = {
      // A real Enter in the field presses Save, whose entry the field's record does not list.
      {"enter would add a button", "<form method=post action=/received-kept><input name=title value=Report>"
       "<input type=submit name=_save value=Save></form>", "title", "enter", "enter", "0"},
      // The browser's own check stops the form in the page.
      {"a required field is empty", "<form method=post action=/received-kept><input name=title value=Report>"
       "<input name=code required><button>Save</button></form>", "", "click", "invalid",
       "document.querySelector('[name=code]').value = 'x'"},
  };
  rig.site().server().route("POST", "/received-kept", [](const standin::Request&) { return html("<title>Saved</title>"); });
  std::size_t sent = 0;
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    Json fields = approved_page(item.form, item.control);
    fields["kind"] = item.kind;
    Json refused = answer("send_approved", fields);
    EXPECT_EQ(refused["code"], "not_sent") << refused.dump();
    EXPECT_EQ(refused["detail"], item.detail);
    EXPECT_EQ(posts("/received-kept"), sent);

    // The same approval still sends the form once the browser would send it as recorded.
    ASSERT_TRUE(rig.evaluate(rig.current_session(), std::string(item.repair) + ";0"));
    Json now = answer("submission", {{"ref", approved_ref}, {"fp", fields["fingerprint"]}});
    ASSERT_EQ(now["ok"], true) << now.dump();
    EXPECT_EQ(now["submission"]["odd"], Json::array());
    fields["submission"] = now["submission"];
    fields["kind"] = "click";
    Json answered = answer("send_approved", fields);
    ASSERT_EQ(answered["ok"], true) << answered.dump();
    EXPECT_EQ(posts("/received-kept"), ++sent);
  }
}

TEST_F(ApprovedSending, AFormWithAFieldNamedActionIsSentToItsOwnAddress) {
  struct Case {
    const char* form;
    const char* arrived;
  };
  const Case cases[] = {
      // A WordPress settings form.
      {"<form method=post action=/options.php><input type=hidden name=option_page value=general>"
       "<input type=hidden name=action value=update><input name=blogname value=\"My site\">"
       "<input type=submit name=submit value=\"Save Changes\"></form>",
       "option_page=general&action=update&blogname=My+site&submit=Save+Changes"},
      {"<form method=post action=/options.php><input name=title value=x><button name=action value=save>Save</button></form>",
       "title=x&action=save"},
  };
  rig.site().server().route("POST", "/options.php", [](const standin::Request&) { return html("<title>Saved</title>"); });
  std::size_t sent = 0;
  for (const auto& [form, arrived] : cases) {
    SCOPED_TRACE(form);
    Json fields = approved_page(form);
    EXPECT_EQ(fields["submission"]["action"], rig.site().url("a", "/options.php"));
    EXPECT_EQ(fields["submission"]["odd"], Json::array({"clobbered"}));  // still shown to the approver
    Json answered = answer("send_approved", fields);
    ASSERT_EQ(answered["ok"], true) << answered.dump();
    ASSERT_EQ(posts("/options.php"), ++sent);
    EXPECT_EQ(posted("/options.php"), arrived);
  }
}

TEST_F(ApprovedSending, WhatCannotLeaveAsApprovedLeavesThePageAsItWas) {
  auto click = [this](const Json& fields) {
    return answer("click", {{"ref", approved_ref}, {"fp", fields["fingerprint"]}});
  };
  // A form that gets its results by GET is sent by a click; one that would post is not, locked or not.
  rig.site().server().route("GET", "/search", [](const standin::Request&) { return html("<title>Found</title>"); });
  Json searched = click(approved_page("<form action=/search><input name=q value=tea><button>Search</button></form>"));
  EXPECT_EQ(searched["ok"], true) << searched.dump();
  EXPECT_EQ(rig.site().server().count("GET", "/search"), 1u);
  Json posting = click(approved_form("/echo"));
  EXPECT_EQ(posting["code"], "needs_approval") << posting.dump();
  EXPECT_EQ(answer("read")["view"]["title"], "Order");

  // A filled secret is recorded hidden, so its record never matches: refused before the approval is spent.
  Json secret = approved_form("/echo", "<input type=password name=pw value=x>");
  EXPECT_EQ(secret["submission"]["secret_filled"], true);
  for (int twice = 0; twice < 2; ++twice) {
    Json refused = answer("send_approved", secret);
    EXPECT_EQ(refused["code"], "submission") << refused.dump();
    EXPECT_EQ(refused["detail"], "secret_filled");
  }

  // The browser adds an entry the record cannot list: the request is stopped, the answer says why,
  // and the page stays.
  Json stopped = answer("send_approved", approved_form("/echo", "<input name=note value=typed dirname=note.dir>"));
  EXPECT_EQ(stopped["code"], "not_left") << stopped.dump();
  EXPECT_EQ(stopped["detail"], "not_matched");
  Json after = answer("read");
  ASSERT_EQ(after["ok"], true) << after.dump();
  EXPECT_EQ(after["view"]["url"], page_url());
  EXPECT_EQ(after["view"]["title"], "Order");
  EXPECT_EQ(posts("/echo"), 0u);
}

TEST_F(ApprovedSending, AfterTheBrowserCameBackThePagesTheAssistantOpensAreItsOwn) {
  ASSERT_EQ(answer("open", {{"url", rig.site().url("a", "/")}})["ok"], true);
  ASSERT_EQ(answer("hand_over")["ok"], true);
  Json back = answer("hand_back");
  ASSERT_EQ(back["ok"], true) << back.dump();
  EXPECT_EQ(back["view"]["persons"], true);  // the page the person left stays theirs

  Json fields = approved_form("/echo");
  Json record = fields["submission"];
  EXPECT_EQ(record["page"], page_url());
  EXPECT_EQ(record["title"], "Order");
  EXPECT_EQ(record["odd"], Json::array());
  Json sent = answer("send_approved", fields);
  ASSERT_EQ(sent["ok"], true) << sent.dump();
  EXPECT_EQ(sent["sent"]["left"], true);
  EXPECT_EQ(posted("/echo"), "item=book");
  EXPECT_FALSE(sent["view"].contains("persons"));
  EXPECT_EQ(sent["state"], (Json{{"locked", "handed_back"}, {"handed", false}, {"handed_ever", true}}));
}

TEST_F(ApprovedSending, AFormThePagesScriptsDoNotSendIsRefusedWithItsApprovalKept) {
  struct Case {
    const char* form;
    const char* script;  // the page's own, run in its world (pages load with scripts stopped once locked)
    bool sent;
  };
  const Case cases[] = {
      {"<form method=post action=/received-own onsubmit=\"return false\">", "", false},
      {"<form method=post action=/received-listener>",
       "document.forms[0].addEventListener('submit', (e) => e.preventDefault())", false},
      // A form naming no address or method, sent by a script listening further up.
      {"<form>", "document.body.addEventListener('submit', (e) => e.preventDefault())", false},
      {"<div onsubmit=\"return false\"><form>", "", false},
      {"<form>", "window.addEventListener('submit', (e) => e.preventDefault())", false},
      {"<form method=post action=/received-plain>", "document.addEventListener('submit', () => {})", true},
  };
  rig.site().server().route("POST", "/received-plain", [](const standin::Request&) { return html("<title>Saved</title>"); });
  bool first = true;
  for (const auto& [form, script, sent] : cases) {
    SCOPED_TRACE(form + std::string(" ") + script);
    // Each page loads with its scripts running, as a page the assistant opens does.
    rig.with_state([](EngineState& state) { unlock_engine(state); });
    Json fields = approved_page(std::string(form) + "<input name=item value=book><button>Order</button></form>");
    ASSERT_TRUE(rig.evaluate(rig.current_session(), std::string(script) + ";0"));
    // The page's listener runs at the send, under its watch: it sends nothing, so nothing leaves,
    // and the approval stays for a send that can go.
    Json answered = answer("send_approved", fields);
    if (sent) {
      EXPECT_EQ(answered["ok"], true) << answered.dump();
      continue;
    }
    EXPECT_EQ(answered["code"], "not_sent") << answered.dump();
    EXPECT_EQ(answered["detail"], "script");
    // Nothing left, so the browser is as unlocked as the page was before the send.
    EXPECT_TRUE(answered["state"]["locked"].is_null()) << answered.dump();
    if (!std::exchange(first, false)) continue;
    answered = answer("send_approved", fields);
    EXPECT_EQ(answered["code"], "not_sent") << answered.dump();
    EXPECT_EQ(answered["detail"], "script");
  }
  std::size_t arrived = 0;
  for (const auto& request : rig.site().server().requests())
    if (request.method == "POST" || !request.query.empty()) ++arrived;
  EXPECT_EQ(arrived, 1u);
}

}  // namespace
}  // namespace vorn::engine
