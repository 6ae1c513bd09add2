// The page builder, the JSON writers, path matching, the reply reset and the escaping functions.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "framework/http/page/HttpEscape.h"
#include "framework/http/replies/HttpReplies.h"
#include "framework/http/resources/ZKFhttpresource.h"
#include "tests/framework/http/http_test_support.h"

using namespace zkf;

namespace {

// Exposes ZKFhttpresource to the tests by setting its path in the constructor, with 0 as the
// second argument and the caller's second-pass flag, so page building and matching can be called
// directly without a server.
class Resource : public ZKFhttpresource {
public:
    explicit Resource(const char* path = "/t", bool secondPass = false) { SetPath(path, 0, secondPass); }
};

// Checks JSON by parsing it with Python's parser and printing it back in a compact form.
std::string Reformat(const std::string& json) {
    httptest::TempFolder folder;
    folder.Write("in.json", json);
    // The JSON reaches Python through a file in a temporary folder rather than through the command
    // line; when parsing or the run fails, RunCapture gives no value and the result is
    // "<invalid>", which no expected string equals.
    return httptest::RunCapture({"python3", "-c",
                                 "import json,sys;print(json.dumps(json.load(open(sys.argv[1])),"
                                 "separators=(',',':'),ensure_ascii=False),end='')",
                                 folder.Path() + "/in.json"})
        .value_or("<invalid>");
}

TEST(PageBuilder, FirstHtmlAppendWritesTheHead) {
    Resource r;
    r.Printf("<p>%d</p>", 5);
    const std::string& page = r.Page();
    // rfind with start 0 can only find the text at position 0, so comparing with 0 proves the page
    // begins with the doctype and head.
    EXPECT_EQ(page.rfind("<!DOCTYPE HTML>\r\n<html><head>\r\n", 0), 0u);
    EXPECT_NE(page.find("charset=UTF-8"), std::string::npos);
    EXPECT_NE(page.find("\r\n<title>Brellow</title>\r\n</head>\r\n<p>5</p>"), std::string::npos);

    // Title, style and script set before the first append show up in the head in that order, each
    // wrapped in CR LF, ahead of the first appended text.
    Resource styled;
    styled.SetTitle("Info");
    styled.SetStyle("p{}");
    styled.SetScript("var a;");
    styled.Printf("x");
    EXPECT_NE(
        styled.Page().find("<title>Info</title>\r\n<style>\r\np{}\r\n</style>\r\n<script>\r\nvar a;\r\n</script>\r\n"
                           "</head>\r\nx"),
        std::string::npos);
}

TEST(PageBuilder, LongAppendsAreWhole) {
    Resource r;
    // The text/plain type keeps the HTML head out, so the page can be compared byte for byte.
    r.SetContentType("text/plain");
    const std::string big(100000, 'q');
    // Two 100000-character arguments plus the bar make 200001 characters; the equality shows the
    // formatted text is not cut at any fixed buffer size.
    r.Printf("%s|%s", big.c_str(), big.c_str());
    EXPECT_EQ(r.Page(), big + "|" + big);
}

TEST(JsonWriter, WritesValidEscapedJson) {
    Resource r;
    r.JsonBegin();
    // The text goes in as a "%s" argument, so the escaping comes from JsonString and not from the
    // format.
    r.JsonString("name", "%s", "quote \" back \\ tab \t nl \n bell \x07 \xC3\xA9");
    r.JsonInt("n", -3);
    r.JsonArray("a");
    r.JsonArrayInt(1);
    r.JsonArrayInt(2);
    r.JsonArray(nullptr);
    r.JsonArray("d");
    r.JsonArrayDouble(0.5);
    // NaN and infinity have no JSON form; the expected text shows both written as null.
    r.JsonArrayDouble(std::numeric_limits<double>::quiet_NaN());
    r.JsonArrayDouble(std::numeric_limits<double>::infinity());
    r.JsonArrayString("s\"");
    r.JsonArray(nullptr);
    r.JsonEnd();
    // A JSON reply gets no HTML head: the page starts with the brace.
    EXPECT_EQ(r.Page().rfind("{\r\n", 0), 0u) << "no head before JSON";
    EXPECT_STREQ(r.ContentType(), "application/json");
    EXPECT_EQ(Reformat(r.Page()),
              "{\"name\":\"quote \\\" back \\\\ tab \\t nl \\n bell \\u0007 \xC3\xA9\",\"n\":-3,\"a\":[1,2],"
              "\"d\":[0.5,null,null,\"s\\\"\"]}");
}

TEST(JsonWriter, ArrayOfTheEdgeCaseHasCommasOnlyBetweenElements) {
    Resource r;
    r.JsonBegin();
    r.JsonArray("a");
    r.JsonArrayInt(1);
    r.JsonArrayInt(2);
    r.JsonArray(nullptr);
    r.JsonEnd();
    // The exact bytes: the comma follows only the first element, and the closing bracket and brace
    // each sit on their own CR LF lines.
    EXPECT_EQ(r.Page(), "{\r\n\"a\": [\r\n\r\n1,\r\n2\r\n]\r\n\r\n}\r\n");
}

TEST(Matching, ExactPrefixAndSecondPass) {
    Resource exact("/json/parms");
    Resource prefix("/Logs-*");
    Resource late("/", true);
    // A query after the path still matches, and an exact resource registered for the first pass
    // also matches when the second argument is 1.
    EXPECT_TRUE(exact.Matches("/json/parms?x=1", 0));
    EXPECT_TRUE(exact.Matches("/json/parms", 1));
    // An exact path matches neither a longer nor a shorter request path.
    EXPECT_FALSE(exact.Matches("/json/parmsx", 0));
    EXPECT_FALSE(exact.Matches("/json/parm", 0));
    EXPECT_TRUE(prefix.Matches("/Logs-anything", 0));
    EXPECT_TRUE(prefix.Matches("/Logs-", 0));
    // The trailing star makes a prefix match, which is case sensitive: lowercase "logs" misses.
    EXPECT_FALSE(prefix.Matches("/logs-x", 0));
    // A second-pass resource is skipped when Matches is asked for pass 0 and found for pass 1.
    EXPECT_FALSE(late.Matches("/", 0));
    EXPECT_TRUE(late.Matches("/?q", 1));
}

TEST(Reset, RestoresAnHtmlReply) {
    Resource r;
    r.SetContentType("application/octet-stream", "attachment; filename=\"x\"");
    r.SetBody("abc", 3);
    ZKFhttpresource::Reply reply = r.TakeReply();
    EXPECT_EQ(reply.body, "abc");
    EXPECT_EQ(reply.contentType, "application/octet-stream");
    // Reset brings back the text/html type and an empty disposition, so the next Printf writes a
    // head again.
    r.Reset();
    r.Printf("page");
    reply = r.TakeReply();
    EXPECT_EQ(reply.contentType, "text/html");
    EXPECT_EQ(reply.disposition, "");
    EXPECT_NE(reply.body.find("<title>"), std::string::npos);
}

TEST(Markup, WritesTheBootstrapBlocks) {
    Resource r;
    r.SetContentType("text/html");  // no head
    r.HtmlPanel("Disks", "hdd");
    r.HtmlTableRow("Free", "%d MB", 12);
    // A null title closes the panel that HtmlPanel opened.
    r.HtmlPanel(nullptr);
    r.HtmlAlert("danger", "Error!", "text");
    EXPECT_EQ(r.Page(),
              "<div class=\"panel panel-default\">\r\n<div class=\"panel-heading\"><span class=\"glyphicon "
              "glyphicon-hdd\"></span>&nbsp;Disks</div>\r\n"
              "<tr><td class=\"text-right\"><strong>Free</strong></td><td class=\"text-left\">12 MB</td></tr>\r\n"
              "</div>\r\n"
              "<br><div class=\"alert alert-danger\"><strong>Error!</strong> text</div>\r\n");
}

TEST(Escaping, KeepsOutsideTextInert) {
    EXPECT_EQ(HtmlEscape("<a href=\"x\">R&D's</a>"), "&lt;a href=&quot;x&quot;&gt;R&amp;D&#39;s&lt;/a&gt;");
    EXPECT_EQ(JsStringEscape("a'b\"c\\d\n</script>\xE2\x80\xA8"), "a\\'b\\\"c\\\\d\\n\\u003C/script\\u003E\\u2028");
    EXPECT_EQ(JsonEscape(std::string("a\"\\\x01\x1f\xC3\xA9", 7)), "a\\\"\\\\\\u0001\\u001F\xC3\xA9");
}

TEST(StaticTypes, ByExtensionWithCase) {
    EXPECT_STREQ(StaticContentType("HTTP/css/x.css"), "text/css");
    EXPECT_STREQ(StaticContentType("a/favicon.ico"), "image/png");
    // Extensions are compared case sensitively: the upper-case name gets no type at all.
    EXPECT_EQ(StaticContentType("a/FAVICON.ICO"), nullptr);
    EXPECT_STREQ(StaticContentType("a/b.svg"), "image/svg+xml");
    EXPECT_EQ(StaticContentType("a/noext"), nullptr);
}

}  // namespace
