#include <nlohmann/json.hpp>

#include "ServeFixture.h"

using testsupport::ServeFixture;
using Json = nlohmann::json;

namespace {
Json ParseJson(const httplib::Result& r) {
    EXPECT_TRUE(r);
    return r ? Json::parse(r->body) : Json();
}
} // namespace

// Every refusal of the gate, and that none of them changed anything.
TEST_F(ServeFixture, GateRefusesWithoutTokenCrossOriginOversizedAndForeignHost) {
    const std::string port = std::to_string(m_server->Port());
    const std::string token = m_server->Token();
    const std::string cookie = Cookie();
    const std::string wrongCookie = "reminders_token_" + port + "=" + std::string(token.size(), '0');
    struct Case {
        const char* what;
        std::string method, path;
        httplib::Headers headers;
        std::string body;
        int status;
    };
    const std::string form = "which=all&_token=" + token;
    const std::vector<Case> cases = {
        {"no cookie", "GET", "/", {}, "", 403},
        {"wrong cookie", "GET", "/api/due", {{"Cookie", wrongCookie}}, "", 403},
        {"cookie of another port", "GET", "/", {{"Cookie", "reminders_token_1=" + token}}, "", 403},
        {"wrong token in the address", "GET", "/?token=nope", {}, "", 403},
        {"token in the address sets the cookie", "GET", "/sets?token=" + token, {}, "", 303},
        {"signed", "GET", "/", {{"Cookie", cookie}}, "", 200},
        {"assets need the token too", "GET", "/static/app.js", {}, "", 403},
        {"rebound host name", "GET", "/", {{"Cookie", cookie}, {"Host", "attacker.test:" + port}}, "", 403},
        {"post without origin or referer", "POST", "/send", {{"Cookie", cookie}}, form, 403},
        {"post from another origin", "POST", "/send", {{"Cookie", cookie}, {"Origin", "http://attacker.test"}}, form, 403},
        {"post from another port", "POST", "/send", {{"Cookie", cookie}, {"Origin", "http://127.0.0.1:1"}}, form, 403},
        {"post from a foreign referer", "POST", "/send",
         {{"Cookie", cookie}, {"Referer", "http://127.0.0.1:" + port + ".attacker.test/"}}, form, 403},
        {"post without the form token", "POST", "/send", {{"Cookie", cookie}, {"Origin", Origin()}}, "which=all", 403},
        {"post with a wrong form token", "POST", "/send", {{"Cookie", cookie}, {"Origin", Origin()}},
         "which=all&_token=" + std::string(token.size(), 'a'), 403},
        {"json post without the token header", "POST", "/api/preview", {{"Cookie", cookie}, {"Origin", Origin()}},
         "{\"invoice\":\"1004\"}", 403},
        {"oversized body", "POST", "/sets/delete", {{"Cookie", cookie}, {"Origin", Origin()}},
         form + "&id=1&pad=" + std::string(300 * 1024, 'x'), 413},
        {"path out of the tree", "GET", "/static/../../../../etc/passwd", {{"Cookie", cookie}}, "", 404},
        {"unknown page", "GET", "/company.db", {{"Cookie", cookie}}, "", 404},
    };
    for (const auto& c : cases) {
        httplib::Result r = c.method == "GET"
                                ? m_client->Get(c.path.c_str(), c.headers)
                                : m_client->Post(c.path.c_str(), c.headers, c.body, "application/x-www-form-urlencoded");
        ASSERT_TRUE(r) << c.what;
        EXPECT_EQ(r->status, c.status) << c.what;
        EXPECT_EQ(r->body.find("root:"), std::string::npos) << c.what;
        if (c.status == 303) {
            EXPECT_EQ(r->get_header_value("Location"), "/sets") << "the token leaves the address bar";
            EXPECT_NE(r->get_header_value("Set-Cookie").find(cookie + "; Path=/; HttpOnly; SameSite=Strict"),
                      std::string::npos);
        }
    }
    EXPECT_TRUE(ParseJson(Get("/api/history"))["history"].empty()) << "a refused send sent something";
    EXPECT_EQ(ParseJson(Get("/api/sets"))["sets"].size(), 2u) << "a refused delete deleted something";
}

TEST_F(ServeFixture, EveryPageAnswersAndShowsCompanyTextEscaped) {
    const Json due = ParseJson(Get("/api/due"));
    ASSERT_FALSE(due["due"].empty());
    EXPECT_FALSE(due["overlap"].get<bool>());
    EXPECT_EQ(Get("/")->body.find("id=overlap"), std::string::npos);
    std::string hostileKey;
    for (const auto& item : due["due"]) {
        if (item["customer"] == kHostile) hostileKey = item["key"];
    }
    ASSERT_FALSE(hostileKey.empty()) << "the renamed customer has a reminder due";
    const std::string escaped = "&lt;script&gt;alert(1)&lt;/script&gt;";
    struct Page {
        std::string path;
        std::string contains;
        bool showsHostile;
    };
    const std::vector<Page> pages = {
        {"/", "Second notice: invoice 1004", true},
        {"/?q=script&kind=invoice", "invoice 1004", true},
        {"/preview?key=" + hostileKey, "To: &quot;" + escaped + "&quot; &lt;office@cedarridge.test&gt;", true},
        {"/preview?key=no-such.eml", "No reminder with that name", false},
        {"/sets", "Standard payment reminders", false},
        {"/sets/new?kind=Invoice", "Add a rule", false},
        {"/sets/new?kind=Statement", "every quarter", false},
        {"/sets/edit?id=1", "name=rule_days min=0 value=\"30\"", false},
        {"/sets/edit?id=999", "no reminder set with id 999", false},
        {"/groups", "Hillside Duplex", true},
        {"/groups/show?id=2", escaped, true},
        {"/history", "page 1 of 1", false},
        {"/prefs", "prompt-hour", false},
        {"/outbox", "0 message(s)", false},
        {"/static/app.css", "nav a", false},
        {"/static/app.js", "/api/preview", false},
    };
    for (const auto& p : pages) {
        const auto r = Get(p.path);
        ASSERT_TRUE(r) << p.path;
        EXPECT_NE(r->body.find(p.contains), std::string::npos) << p.path << "\n" << r->body.substr(0, 3000);
        EXPECT_EQ(r->body.find(kHostile), std::string::npos) << p.path << ": raw markup from the company file";
        if (p.showsHostile) {
            EXPECT_NE(r->body.find(escaped), std::string::npos) << p.path;
        }
        EXPECT_NE(r->get_header_value("Content-Security-Policy").find("script-src 'self'"), std::string::npos);
    }
}

// What the set form saves is what the engine stores; a bad field saves nothing.
TEST_F(ServeFixture, SetFormSavesThroughTheEngineAndRefusesWholeForms) {
    auto setForm = [](const std::string& name, const std::string& group, std::vector<std::pair<std::string, std::string>> rules) {
        httplib::Params p{{"id", "0"}, {"kind", "Invoice"}, {"name", name}, {"group", group}, {"active", "on"}};
        for (const auto& [days, when] : rules) {
            p.emplace("rule_id", "0");
            p.emplace("rule_days", days);
            p.emplace("rule_when", when);
            p.emplace("rule_subject", "Invoice {{invoice}}");  // rows may repeat whole fields
            p.emplace("rule_body", "Dear {{customer}}");
        }
        return p;
    };
    struct Bad {
        httplib::Params form;
        std::string message;
    };
    const std::vector<Bad> bad = {
        {setForm("", "1", {{"3", "before"}}), "name: must not be empty"},
        {setForm("Late", "", {{"3", "before"}}), "targetGroupId: choose a customer group"},
        {setForm("Late", "999", {{"3", "before"}}), "targetGroupId: no customer group with id 999"},
        {setForm("Late", "1", {{"3", "before"}, {"x", "after"}}), "days: expected a number from 0 to 3650, got &#39;x&#39;"},
        {setForm("Late", "1", {{"-2", "after"}}), "days: expected a number from 0 to 3650"},
        {setForm("Late", "1", {{"3", "sideways"}}), "schedule: expected before or after"},
    };
    for (const auto& b : bad) {
        const auto r = PostForm("/sets/save", b.form);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 400) << b.message;
        EXPECT_NE(r->body.find("<span class=field-error>" + b.message), std::string::npos) << b.message;
    }
    EXPECT_EQ(ParseJson(Get("/api/sets"))["sets"].size(), 2u);

    auto r = PostForm("/sets/save", setForm("Late <payers>", "3", {{"3", "after"}, {"14", "after"}}));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 303) << r->body;
    Json sets = ParseJson(Get("/api/sets"))["sets"];
    ASSERT_EQ(sets.size(), 3u);
    const Json saved = sets[1];  // invoice sets come first
    EXPECT_EQ(saved["name"], "Late <payers>");
    EXPECT_EQ(saved["targetGroupName"], "Contractors");
    ASSERT_EQ(saved["rules"].size(), 2u);
    EXPECT_EQ(saved["rules"][0]["template"]["subject"], "Invoice {{invoice}}");
    EXPECT_EQ(saved["rules"][1]["template"]["body"], "Dear {{customer}}");
    EXPECT_EQ(saved["rules"][1]["criterion"]["days"], "14");
    EXPECT_EQ(saved["rules"][1]["criterion"]["schedule"], "after");
    EXPECT_NE(Get("/sets")->body.find("Late &lt;payers&gt;"), std::string::npos);
    // The contractors are in the sample's group of everyone as well.
    EXPECT_TRUE(ParseJson(Get("/api/due"))["overlap"].get<bool>());
    EXPECT_NE(Get("/")->body.find("id=overlap"), std::string::npos);

    // Edit: keep the second rule with new days, drop the first, deactivate.
    const std::string id = saved["id"];
    httplib::Params edit{{"id", id}, {"kind", "Invoice"}, {"name", "Late payers"}, {"group", "3"},
                         {"rule_id", saved["rules"][1]["id"].get<std::string>()}, {"rule_days", "21"}, {"rule_when", "after"},
                         {"rule_subject", "Still open"}, {"rule_body", "x"}};
    r = PostForm("/sets/save", edit);
    ASSERT_EQ(r->status, 303) << r->body;
    sets = ParseJson(Get("/api/sets"))["sets"];
    ASSERT_EQ(sets.size(), 3u);
    EXPECT_EQ(sets[1]["status"], "false");
    ASSERT_EQ(sets[1]["rules"].size(), 1u);
    EXPECT_EQ(sets[1]["rules"][0]["id"], saved["rules"][1]["id"]);
    EXPECT_EQ(sets[1]["rules"][0]["criterion"]["days"], "21");

    EXPECT_EQ(PostForm("/sets/toggle", {{"id", id}})->status, 303);
    EXPECT_EQ(ParseJson(Get("/api/sets"))["sets"][1]["status"], "true");
    EXPECT_EQ(PostForm("/sets/delete", {{"id", id}})->status, 303);
    EXPECT_EQ(ParseJson(Get("/api/sets"))["sets"].size(), 2u);
    EXPECT_EQ(PostForm("/sets/delete", {{"id", id}})->status, 400) << "a second delete finds nothing";
}

TEST_F(ServeFixture, SendTickedThenAllRecordsOnceAndShowsHistory) {
    const Json due = ParseJson(Get("/api/due"))["due"];
    std::string first;
    std::size_t withEmail = 0;
    for (const auto& item : due) {
        if (item["kind"] == "invoice" && !item["email"].is_null()) {
            if (first.empty()) first = item["key"];
            ++withEmail;
        }
    }
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(PostForm("/send", {{"which", "ticked"}})->status, 400) << "nothing ticked sends nothing";
    EXPECT_TRUE(ParseJson(Get("/api/history"))["history"].empty());

    auto r = PostForm("/send", {{"which", "ticked"}, {"key", first}});
    ASSERT_EQ(r->status, 303);
    EXPECT_EQ(r->get_header_value("Location").rfind("/?sent=1&", 0), 0u) << r->get_header_value("Location");
    EXPECT_EQ(ParseJson(Get("/api/history"))["history"].size(), 1u);
    bool written = false;
    for (const auto& entry : std::filesystem::directory_iterator(m_dir + "/outbox")) {
        written = written || entry.path().filename().string().rfind(first + ".", 0) == 0;
    }
    EXPECT_TRUE(written) << first;

    r = PostForm("/send", {{"which", "all"}});
    ASSERT_EQ(r->status, 303);
    EXPECT_EQ(ParseJson(Get("/api/history"))["history"].size(), withEmail);
    EXPECT_NE(Get("/history")->body.find("&lt;script&gt;"), std::string::npos);
    EXPECT_NE(Get("/outbox")->body.find(first), std::string::npos);
    r = PostForm("/send", {{"which", "all"}});
    EXPECT_EQ(ParseJson(Get("/api/history"))["history"].size(), withEmail) << "a second send sends nothing again";
}

TEST_F(ServeFixture, PreviewPrefsAndGroupsKeepTheCommandLinesRules) {
    httplib::Headers json = Signed();
    json.emplace("Origin", Origin());
    json.emplace("X-Reminders-Token", m_server->Token());
    struct Preview {
        std::string body;
        int status;
        std::string expected;
    };
    const std::vector<Preview> previews = {
        {R"({"invoice":"1004","subject":"{{invoice}} for {{customer}}","body":"{{days_overdue}} {{nope}}"})", 200,
         R"({"body":"38 {{nope}}","subject":"1004 for <script>alert(1)</script>"})"},
        {R"({"invoice":"424242","subject":"x"})", 400, R"({"error":"invoice: no invoice with number '424242'"})"},
        {R"({"invoice":"../etc","subject":"x"})", 400, R"({"error":"invoice: no invoice with number '../etc'"})"},
        {R"({"invoice": )", 400, ""},
    };
    for (const auto& p : previews) {
        const auto r = m_client->Post("/api/preview", json, p.body, "application/json");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, p.status) << p.body;
        if (!p.expected.empty()) {
            EXPECT_EQ(r->body, p.expected);
        }
    }

    // Preferences: a bad value puts back the good ones set in the same form.
    auto r = PostForm("/prefs", {{"prompt-hour", "10"}, {"schedule", "fortnightly"}});
    ASSERT_EQ(r->status, 400);
    EXPECT_NE(r->body.find("prefs set schedule: expected daily, weekly or monthly, got &#39;fortnightly&#39;"),
              std::string::npos);
    auto field = [&](const std::string& name) {
        const std::string body = Get("/prefs")->body;
        const std::string mark = "name=\"" + name + "\" value=\"";
        const std::size_t at = body.find(mark);
        if (at == std::string::npos) return std::string("(absent)");
        const std::size_t from = at + mark.size();
        return body.substr(from, body.find('"', from) - from);
    };
    const std::string before = field("prompt-hour");
    EXPECT_NE(before, "10");
    EXPECT_EQ(PostForm("/prefs", {{"prompt-hour", "10"}, {"schedule", "weekly"}})->status, 303);
    EXPECT_EQ(field("prompt-hour"), "10");
    // The mail settings sit on the same page, under the same checks: a login
    // in the address is refused there too, and nothing of the form is kept.
    EXPECT_EQ(field("smtp-url"), "");
    r = PostForm("/prefs", {{"prompt-hour", "11"}, {"smtp-url", "smtp://me:secret@mail.test:25"}});
    ASSERT_EQ(r->status, 400);
    EXPECT_NE(r->body.find("the address must not carry a login"), std::string::npos);
    EXPECT_EQ(field("prompt-hour"), "10");
    EXPECT_EQ(field("smtp-url"), "");
    EXPECT_EQ(PostForm("/prefs", {{"smtp-url", "smtp://mail.test:587"}, {"smtp-rate", "60"}})->status, 303);
    EXPECT_EQ(field("smtp-url"), "smtp://mail.test:587");
    EXPECT_EQ(field("smtp-rate"), "60");

    // Groups: members from the customer list; none, or an unknown one, creates nothing.
    EXPECT_EQ(PostForm("/groups/create", {{"name", "Empty"}})->status, 400);
    EXPECT_EQ(PostForm("/groups/create", {{"name", "Ghost"}, {"member", "9999"}})->status, 400);
    EXPECT_EQ(PostForm("/groups/create", {{"name", "Ghost"}, {"member", "../1"}})->status, 400);
    EXPECT_EQ(PostForm("/groups/create", {{"name", "Pair <b>"}, {"member", "1"}, {"member", "3"}})->status, 303);
    const std::string groups = Get("/groups")->body;
    EXPECT_NE(groups.find("Pair &lt;b&gt;"), std::string::npos);
    EXPECT_EQ(groups.find("Ghost"), std::string::npos);
}

class ServeRateTest : public ServeFixture {
protected:
    void SetUp() override {
        app::ServeOptions options;
        options.requestsPerSecond = 0.001;
        options.burst = 210;  // the fixture's own first request, then a few
        Start(options);
    }
};

TEST_F(ServeRateTest, RequestsBeyondTheRateAreRefused) {
    int ok = 0, refused = 0;
    for (int i = 0; i < 260; ++i) {
        const auto r = Get("/static/app.css");
        ASSERT_TRUE(r);
        if (r->status == 200) ++ok;
        if (r->status == 429) ++refused;
    }
    EXPECT_GE(ok, 200);
    EXPECT_LE(ok, 210);
    EXPECT_EQ(ok + refused, 260);
}
