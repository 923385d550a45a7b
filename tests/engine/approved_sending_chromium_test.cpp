// Forms leaving only as approved, through the send_approved operation on a real headless
// Chromium: the approved post reaches the site once with its cookies, an approval works once,
// changes to the form or page are refused, redirects are followed or answered by the Sent page,
// a refused destination sends nothing, and uploads arrive whole.
#include "engine/support/engine_rig.hpp"
#include "core/encoding.hpp"
#include "engine/executor.hpp"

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
    const LinkOp* row = find_link_op(name);
    LinkRequest request{Json::parse(fields.dump()), row};
    return rig.run(run_browser_op(std::move(upload), rig.handle(), request, row->index)).answer;
  }
  // Opens a page with one form posting to `action`; the request fields approving its button.
  Json approved_form(const std::string& action, const std::string& extra = "",
                     const std::string& form_attributes = "") {
    return approved_page("<form method=post action=\"" + action + "\" " + form_attributes +
                         "><input name=item value=book>" + extra + "<button>Order</button></form>");
  }
  // Opens a page holding `form`; the request fields approving its first submit button.
  Json approved_page(const std::string& form) {
    std::string body = "<!doctype html><title>Order</title>" + form;
    rig.site().server().route("GET", "/order", [body](const standin::Request&) { return html(body); });
    Json opened = answer("open", {{"url", page_url()}});
    EXPECT_EQ(opened["ok"], true) << opened.dump();
    Json button;
    for (const auto& element : opened["view"]["elements"])
      if (element["submits"] == true) button = element;
    std::string fp = button["tag"].get<std::string>();
    for (const char* key : {"type", "text", "label", "name", "form_action"}) fp += "|" + button[key].get<std::string>();
    Json record = answer("submission", {{"ref", button["ref"]}, {"fp", fp}});
    EXPECT_EQ(record["ok"], true) << record.dump();
    return Json{{"approval", {{"id", "approval-" + std::to_string(++approvals)}, {"proof", "p"}}},
                {"kind", "click"},
                {"fingerprint", fp},
                {"url", page_url()},
                {"submission", record["submission"]}};
  }
  std::string page_url() { return rig.site().url("a", "/order"); }
  std::size_t posts(const std::string& path) { return rig.site().server().count("POST", path); }
  // The body the site received on `path`, as sent.
  std::string posted(const std::string& path) {
    for (const auto& request : rig.site().server().requests())
      if (request.method == "POST" && request.path == path) return request.body;
    return "(nothing arrived)";
  }
};

// The part names of a multipart body, in the order they were sent.
std::string part_names(const std::string& body) {
  static const std::regex name_of_part("; name=\"([^\"]*)\"");
  std::string names;
  for (std::sregex_iterator it(body.begin(), body.end(), name_of_part), end; it != end; ++it)
    names += (names.empty() ? "" : ",") + (*it)[1].str();
  return names;
}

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
  // The address a form went to is not opened again.
  EXPECT_EQ(answer("open", {{"url", rig.site().url("a", "/echo")}})["code"], "spent");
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

  auto session = *rig.with_state([](EngineState& state) { return state.current()->session_id; });
  rig.evaluate(session, "document.querySelector('[name=item]').value = 'car'");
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
  const auto uploads = *rig.handle().params().cache_folder / "uploads";
  EXPECT_TRUE(!std::filesystem::exists(uploads) || std::filesystem::is_empty(uploads));
}

TEST_F(ApprovedSending, ANamedSubmitButtonIsSentAtItsPlaceAndOnlyByAClick) {
  const std::string file = "page one\n";
  struct Case {
    const char* kind;
    bool button_first;
    const char* arrived;  // the urlencoded body, or the multipart part names
  };
  const Case cases[] = {
      {"click", true, "_save=Save&item=book&note=two+words"},
      {"click", false, "item=book&note=two+words&_save=Save"},
      {"enter", true, "item=book&note=two+words"},
      {"enter", false, "item=book&note=two+words"},
      {"upload", true, "item,doc,note"},
      {"upload", false, "item,doc,note"},
  };
  int sent = 0;
  for (const auto& [kind, button_first, arrived] : cases) {
    SCOPED_TRACE(std::string(kind) + (button_first ? ", button first" : ", button last"));
    const std::string upload = kind == std::string("upload") ? "<input type=file name=doc>" : "";
    const std::string button = "<button name=_save value=Save>Save</button>";
    const std::string action = "/received-" + std::to_string(++sent);
    rig.site().server().route("POST", action, [](const standin::Request&) { return html("<title>Saved</title>"); });
    Json fields = approved_page("<form method=post action=" + action +
                                (upload.empty() ? "" : " enctype=multipart/form-data") + ">" +
                                (button_first ? button : "") + "<input name=item value=book>" + upload +
                                "<input name=note value=\"two words\">" + (button_first ? "" : button) + "</form>");
    fields["kind"] = kind;
    std::optional<std::string> bytes;
    if (!upload.empty()) {
      fields["upload"] = {{"field", "doc"}, {"name", "page.txt"}, {"bytes", file.size()}, {"sha256", sha256_hex(file)}};
      bytes = file;
    }
    Json answered = answer("send_approved", fields, bytes);
    ASSERT_EQ(answered["ok"], true) << answered.dump();
    EXPECT_EQ(answered["sent"]["left"], true);
    std::string body = posted(action);
    EXPECT_EQ(upload.empty() ? body : part_names(body), arrived) << body;
    if (!upload.empty()) {
      EXPECT_NE(body.find("\r\n\r\n" + file + "\r\n--"), std::string::npos) << body;
    }
    EXPECT_EQ(posts(action), 1u);
  }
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

TEST_F(ApprovedSending, AFormThePagesScriptsWouldSendIsNotSentWithoutThem) {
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
  for (const auto& [form, script, sent] : cases) {
    SCOPED_TRACE(form + std::string(" ") + script);
    Json fields = approved_page(std::string(form) + "<input name=item value=book><button>Order</button></form>");
    auto session = *rig.with_state([](EngineState& state) { return state.current()->session_id; });
    ASSERT_TRUE(rig.evaluate(session, std::string(script) + ";0"));
    Json answered = answer("send_approved", fields);
    if (sent) {
      EXPECT_EQ(answered["ok"], true) << answered.dump();
      continue;
    }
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
