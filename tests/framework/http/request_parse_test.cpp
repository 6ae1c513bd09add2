// Reading requests from bytes: the request line, pairs, bodies, framing of keep-alive requests,
// the raw copy, multipart parts, credentials and the limits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/core/accounts/OperatorAccounts.h"
#include "framework/http/request/HttpDecoding.h"
#include "framework/http/request/HttpReader.h"
#include "framework/http/request/HttpRequest.h"
#include "tests/framework/http/http_test_support.h"

using namespace zkf;
using httptest::MemorySource;

namespace {

// Copies the request's pairs in their order, so they can be compared with an expected list.
std::vector<std::pair<std::string, std::string>> Pairs(const HttpRequest& request) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (int i = 0; i < request.PairCount(); ++i) pairs.emplace_back(request.Pair(i).name, request.Pair(i).value);
    return pairs;
}

using PairList = std::vector<std::pair<std::string, std::string>>;

struct ParseCase {
    const char* name;
    std::string raw;
    // A value of 0 is used for input that ends before the request is whole.
    int failure;  // -1: parsed
    std::string method = {};
    std::string url = {};
    PairList pairs = {};
};

class ParseTable : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTable, GivesTheRecordOrTheAnswer) {
    const ParseCase& c = GetParam();
    // Each case is parsed twice: once with the whole input available in one read, and once fed one
    // byte per read. The result must not depend on how the bytes arrive.
    for (size_t piece : {size_t(1) << 20, size_t(1)}) {
        MemorySource source(c.raw, piece);
        HttpReader reader(source);
        HttpRequest request;
        const bool parsed = ParseHttpRequest(request, reader);
        if (c.failure >= 0) {
            EXPECT_FALSE(parsed) << c.name;
            EXPECT_EQ(request.FailureStatus(), c.failure) << c.name;
            continue;
        }
        ASSERT_TRUE(parsed) << c.name;
        EXPECT_EQ(request.Method(), c.method) << c.name;
        EXPECT_EQ(request.Url(), c.url) << c.name;
        EXPECT_EQ(Pairs(request), c.pairs) << c.name;
    }
}

std::string Form(const std::string& url, const std::string& body) {
    // Content-Length is taken from the body, so it always matches exactly.
    return "POST " + url + " HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string ManyHeaders(int n, size_t length) {
    std::string headers;
    // Each line is "X: " plus length bytes plus CRLF. Twenty lines of 500 make 20 * 505 = 10100
    // bytes. Each line stays short while the block as a whole is long.
    for (int i = 0; i < n; ++i) headers += "X: " + std::string(length, 'b') + "\r\n";
    return headers;
}

PairList FirstPairs(int n) {
    PairList pairs;
    // Expected pairs p0=0 up to p(n-1)=n-1.
    for (int i = 0; i < n; ++i) pairs.emplace_back("p" + std::to_string(i), std::to_string(i));
    return pairs;
}

// Values are decoded but names stay encoded. A name without "=" runs on into the next pair, and a
// trailing one is dropped. Bad escapes are copied as they are. Query pairs come before form pairs.
// Each limit answers with its own status: 414, 501, 431, 400 or 413.
INSTANTIATE_TEST_SUITE_P(
    Requests, ParseTable,
    ::testing::Values(
        ParseCase{"plain", "GET /jovarex/info HTTP/1.1\r\nHost: x\r\n\r\n", -1, "GET", "/jovarex/info", {}},
        ParseCase{"decoded values",
                  "GET /q?a=1&b=x%20y+z HTTP/1.1\r\n\r\n",
                  -1,
                  "GET",
                  "/q?a=1&b=x%20y+z",
                  {{"a", "1"}, {"b", "x y z"}}},
        ParseCase{"names stay encoded", "GET /q?a%41=%41 HTTP/1.1\r\n\r\n", -1, "GET", "/q?a%41=%41", {{"a%41", "A"}}},
        ParseCase{"name without value runs on", "GET /q?a&b=1 HTTP/1.1\r\n\r\n", -1, "GET", "/q?a&b=1", {{"a&b", "1"}}},
        ParseCase{"trailing name dropped", "GET /q?a=1&b HTTP/1.1\r\n\r\n", -1, "GET", "/q?a=1&b", {{"a", "1"}}},
        ParseCase{"blanks before a name",
                  "GET /q?a=1&%20b=2 HTTP/1.1\r\n\r\n",
                  -1,
                  "GET",
                  "/q?a=1&%20b=2",
                  {{"a", "1"}, {"%20b", "2"}}},
        ParseCase{"bad escapes copied",
                  "GET /q?a=%zz&b=%4&c=% HTTP/1.1\r\n\r\n",
                  -1,
                  "GET",
                  "/q?a=%zz&b=%4&c=%",
                  {{"a", "%zz"}, {"b", "%4"}, {"c", "%"}}},
        ParseCase{"query pairs first",
                  Form("/set?id=3", "x=1&y=2"),
                  -1,
                  "POST",
                  "/set?id=3",
                  {{"id", "3"}, {"x", "1"}, {"y", "2"}}},
        ParseCase{"lower-case post",
                  "post /f HTTP/1.1\r\ncontent-type: application/x-www-form-urlencoded\r\n"
                  "content-length: 3\r\n\r\nk=v",
                  -1,
                  "post",
                  "/f",
                  {{"k", "v"}}},
        ParseCase{"leading empty lines", "\r\n\r\nGET /a HTTP/1.1\r\n\r\n", -1, "GET", "/a", {}},
        ParseCase{"url too long", "GET /" + std::string(3000, 'a') + " HTTP/1.1\r\n\r\n", 414},
        ParseCase{"method too long", std::string(30, 'G') + " / HTTP/1.1\r\n\r\n", 501},
        ParseCase{"header line too long", "GET / HTTP/1.1\r\nX: " + std::string(2100, 'a') + "\r\n\r\n", 431},
        ParseCase{"header block too long", "GET / HTTP/1.1\r\n" + ManyHeaders(20, 500) + "\r\n", 431},
        ParseCase{"no url", "GET\r\n\r\n", 400}, ParseCase{"only empty lines", "\r\n\r\n\r\n\r\n\r\n\r\n\r\n", 400},
        ParseCase{"negative length", "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 400},
        ParseCase{"length not a number", "POST / HTTP/1.1\r\nContent-Length: 12abc\r\n\r\n", 400},
        ParseCase{"length overflowing", "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n", 400},
        ParseCase{"two lengths", "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", 400},
        ParseCase{"chunked request", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 501},
        ParseCase{"body above the cap", "POST / HTTP/1.1\r\nContent-Length: 999999999\r\n\r\n", 413},
        ParseCase{"boundary too long",
                  "POST / HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=" + std::string(200, 'b') +
                      "\r\nContent-Length: 0\r\n\r\n",
                  400},
        ParseCase{"body shorter than announced", "POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc", 0},
        ParseCase{"closed in the header", "GET / HTTP/1.1\r\nHost:", 0}),
    [](const ::testing::TestParamInfo<ParseCase>& info) {
        // Test names may hold only letters, digits and underscores, so every other character
        // becomes '_'. For example, "decoded values" becomes "decoded_values".
        std::string name = info.param.name;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

TEST(ParsePairs, KeepsTheFirst512) {
    std::string body;
    // Builds "p0=0&p1=1&..." with 600 pairs, of which only the first 512 are kept.
    for (int i = 0; i < 600; ++i) body += (i ? "&p" : "p") + std::to_string(i) + "=" + std::to_string(i);
    MemorySource source(Form("/x", body));
    HttpReader reader(source);
    HttpRequest request;
    ASSERT_TRUE(ParseHttpRequest(request, reader));
    EXPECT_EQ(Pairs(request), FirstPairs(512));
}

TEST(ParseGetters, ConvertAndFallBack) {
    MemorySource source("GET /x?n=42abc&d=2.5&s=%22quoted%22tail&n=7&e= HTTP/1.1\r\n\r\n");
    HttpReader reader(source);
    HttpRequest request;
    ASSERT_TRUE(ParseHttpRequest(request, reader));
    // "42abc" gives its leading digits, 42, and the later n=7 is not used.
    EXPECT_EQ(request.GetParamInt("n", -1), 42);  // the first pair of a name decides
    // An empty value reads as 0, not as the fallback.
    EXPECT_EQ(request.GetParamInt("e", -1), 0);
    EXPECT_EQ(request.GetParamInt("N", -1), -1);  // names match with case
    EXPECT_DOUBLE_EQ(request.GetParamDouble("d", 0), 2.5);
    // With quote removal on, "%22quoted%22tail" decodes to "quoted"tail, and only the text between
    // the quotes comes back.
    EXPECT_STREQ(request.GetParamString("s", "", true), "quoted");
    EXPECT_STREQ(request.GetParamString("missing", "def"), "def");
}

// Several requests in one read, and the same dribbled: each parse takes exactly one.
TEST(ParseFraming, PipelinedRequestsStayApart) {
    // /three is a GET with a Content-Length of 4. Its four bytes must be consumed so that /four
    // still parses.
    const std::string stream =
        "GET /one HTTP/1.1\r\n\r\n"
        "POST /two HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello"
        "GET /three HTTP/1.1\r\nContent-Length: 4\r\n\r\nXXXX"
        "GET /four HTTP/1.1\r\n\r\n";
    // Pieces of 7 bytes cut across request boundaries at varying points.
    for (size_t piece : {size_t(1) << 20, size_t(1), size_t(7)}) {
        MemorySource source(stream, piece);
        HttpReader reader(source);
        HttpRequest request;
        std::vector<std::string> urls;
        // The loop ends when no further request can be read.
        while (ParseHttpRequest(request, reader)) {
            urls.push_back(request.Url());
            if (urls.back() == "/two") {
                EXPECT_STREQ(request.Body(), "hello");
            }
            if (urls.back() == "/three") {
                EXPECT_EQ(request.Body(), nullptr) << "a GET's body is read past";
            }
        }
        EXPECT_EQ(urls, (std::vector<std::string>{"/one", "/two", "/three", "/four"})) << "piece " << piece;
        // Running out of input with nothing pending leaves no failure status.
        EXPECT_EQ(request.FailureStatus(), 0);
    }
}

TEST(ParseRaw, ARelayedRequestKeepsItsHeaderAsReceivedALocalOneNoCopy) {
    const std::string head = "POST /a?b=c HTTP/1.1\r\nHost: h\r\nX-Odd:  spaced \r\nContent-Length: 4\r\n\r\n";
    // Three-byte pieces make the header arrive split in many places.
    MemorySource source(head + "body" + "POST /jovarex/ HTTP/1.1\r\nContent-Length: 4\r\n\r\nBODY", 3);
    HttpReader reader(source);
    HttpRequest request;
    request.SetKeepRaw(true);
    // Any URL outside "/jovarex/" is to be forwarded.
    request.forwardTest = [](std::string_view url) { return url.rfind("/jovarex/", 0) != 0; };
    ASSERT_TRUE(ParseHttpRequest(request, reader));
    ASSERT_TRUE(request.Forwarded());
    // The raw copy is exactly the header as it arrived, odd spacing included, and without the
    // body.
    EXPECT_EQ(std::string(request.RawCopy(), size_t(request.RawLength())), head);
    // The forwarded body is left in the reader. Skipping PendingBody bytes moves past it to the
    // next request.
    ASSERT_TRUE(reader.Skip(request.PendingBody()));
    ASSERT_TRUE(ParseHttpRequest(request, reader));
    // The second request stays local, so no raw copy is made and its body is read normally.
    EXPECT_EQ(request.RawLength(), 0) << "a local body is not copied for the relay";
    EXPECT_STREQ(request.Body(), "BODY");
}

TEST(ParseRaw, AForwardedRequestLeavesItsBodyForTheRelay) {
    MemorySource source("PUT /printer HTTP/1.1\r\nContent-Length: 3\r\n\r\nabcGET /jovarex/ HTTP/1.1\r\n\r\n");
    HttpReader reader(source);
    HttpRequest request;
    request.SetKeepRaw(true);
    request.forwardTest = [](std::string_view url) { return url.rfind("/jovarex/", 0) != 0; };
    ASSERT_TRUE(ParseHttpRequest(request, reader));
    EXPECT_TRUE(request.Forwarded());
    // The forwarded body's three bytes are reported as pending, not read.
    EXPECT_EQ(request.PendingBody(), 3);
    char body[3];
    // Reading them by hand brings the reader to the next request, which is local.
    ASSERT_EQ(reader.ReadExact(body, 3), 3);
    ASSERT_TRUE(ParseHttpRequest(request, reader));
    EXPECT_FALSE(request.Forwarded());
    EXPECT_STREQ(request.Url(), "/jovarex/");
}

TEST(ParseContinue, AnnouncesItselfBeforeAHeldBackBody) {
    // The body arrives only after the interim reply: the source holds it in a second piece.
    MemorySource source("POST /u HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\nok", 1);
    HttpReader reader(source, 1);
    HttpRequest request;
    // The parse writes the 100 Continue interim reply to the source before it reads the held-back
    // body.
    ASSERT_TRUE(ParseHttpRequest(request, reader));
    EXPECT_EQ(source.interim, "HTTP/1.1 100 Continue\r\n\r\n");
    EXPECT_STREQ(request.Body(), "ok");
}

TEST(ParseConnection, HttpOneZeroAndCloseEndTheConnection) {
    const std::pair<const char*, bool> cases[] = {
        {"GET / HTTP/1.1\r\n\r\n", false},
        {"GET / HTTP/1.0\r\n\r\n", true},
        {"GET / HTTP/1.1\r\nConnection: keep-alive, Close\r\n\r\n", true},
    };
    for (const auto& [raw, closes] : cases) {
        MemorySource source(raw);
        HttpReader reader(source);
        HttpRequest request;
        ASSERT_TRUE(ParseHttpRequest(request, reader));
        // HTTP/1.0 closes by default. Close is found in a comma-separated list whatever its case.
        EXPECT_EQ(request.WantsClose(), closes) << raw;
    }
}

std::string Multipart(const std::string& boundary, const std::string& content) {
    // One file part named f, followed by the close delimiter.
    return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a.bin\"\r\n" +
           "Content-Type: application/octet-stream\r\n\r\n" + content + "\r\n--" + boundary + "--\r\n";
}

std::string MultipartRequest(const std::string& contentType, const std::string& body) {
    return "POST /restore HTTP/1.1\r\nContent-Type: " + contentType +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST(ParseMultipart, FindsTheFirstPartsBytes) {
    // 21 bytes, with a NUL, a CRLF and a bare LF inside. The explicit length keeps the NUL and
    // everything after it.
    const std::string data("zlib\0data\r\nwith\nlines", 21);
    struct Case {
        const char* name;
        std::string contentType;
        std::string body;
        std::string part;  // expected bytes; empty = none
        bool found;
    };
    // The boundary is read from the content type, quoted or followed by other parameters. A part
    // with headers but no content is passed over. A preamble, padding after a delimiter, and an
    // epilogue are allowed. A body cut anywhere before its close delimiter finds nothing.
    const Case cases[] = {
        {"curl style", "multipart/form-data; boundary=------abc", Multipart("------abc", data), data, true},
        {"quoted with parameters", "multipart/form-data; boundary=\"xyz\"; charset=x", Multipart("xyz", data), data,
         true},
        {"empty first part skipped", "multipart/form-data; boundary=b",
         "--b\r\nContent-Disposition: form-data; name=\"e\"\r\n\r\n--b\r\nX: y\r\n\r\nDATA\r\n--b--\r\n", "DATA", true},
        // Bytes that no delimiter frames are no file: storing a guess at them would store a wrong one.
        {"no delimiter at all", "multipart/form-data; boundary=b", "plain" + std::string(20, '.'), "", false},
        {"a preamble before the first delimiter", "multipart/form-data; boundary=b",
         "This is a preamble.\r\n" + Multipart("b", data), data, true},
        {"the file after the token", "multipart/form-data; boundary=b",
         "--b\r\nContent-Disposition: form-data; name=\"page_token\"\r\n\r\nTOKEN\r\n--b\r\n"
         "Content-Disposition: form-data; name=\"backup\"; filename=\"x.bk\"\r\n\r\n" +
             data + "\r\n--b--\r\n",
         data, true},
        {"the close delimiter ends the body", "multipart/form-data; boundary=b",
         Multipart("b", data).substr(0, Multipart("b", data).size() - 2), data, true},
        {"padding after a delimiter, an epilogue", "multipart/form-data; boundary=b",
         "--b \t\r\nContent-Disposition: form-data; name=\"f\"; FileName=\"a\"\r\n\r\n" + data +
             "\r\n--b--\r\nepilogue",
         data, true},
        {"cut before the close delimiter", "multipart/form-data; boundary=b",
         Multipart("b", data).substr(0, Multipart("b", data).size() - 6), "", false},
        {"cut inside the file", "multipart/form-data; boundary=b",
         Multipart("b", data).substr(0, Multipart("b", data).size() - 12), "", false},
        {"closing shorter than the delimiter", "multipart/form-data; boundary=longboundary", "--longboundary\r\n\r\nab",
         "", false},
        {"garbage", "multipart/form-data; boundary=b", "--b\r\nno empty line", "", false},
        {"a file, then another field", "multipart/form-data; boundary=b",
         "--b\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\n" + data +
             "\r\n--b\r\nContent-Disposition: form-data; name=\"t\"\r\n\r\nTOKEN\r\n--b--\r\n",
         data, true},
    };
    for (const Case& c : cases) {
        MemorySource source(MultipartRequest(c.contentType, c.body));
        HttpReader reader(source);
        HttpRequest request;
        ASSERT_TRUE(ParseHttpRequest(request, reader)) << c.name;
        ASSERT_EQ(request.MultipartPart() != nullptr, c.found) << c.name;
        // In every case, finding a part and being incomplete are opposites.
        EXPECT_EQ(request.MultipartIncomplete(), !c.found) << c.name;
        if (c.found) {
            EXPECT_EQ(std::string(request.MultipartPart(), size_t(request.MultipartPartLength())), c.part) << c.name;
        }
    }
}

// A field of the body, never of the query: what proves a request's origin must not be in a URL.
TEST(ParseBodyField, ComesFromTheFormOrItsPartsAlone) {
    // The part header naming field t, without a filename.
    const std::string part = "Content-Disposition: form-data; name=\"t\"\r\n\r\n";
    struct Case {
        const char* name;
        std::string url;
        std::string contentType;
        std::string body;
        std::string field;  // "t"
    };
    // A form value is decoded, and a body value wins over the query. A query value alone gives
    // empty, as does a text/plain body. In multipart, any part named t counts, with header name
    // case ignored and no space needed after ';'. A filename of t does not count. Unterminated
    // parts give empty.
    const Case cases[] = {
        {"form", "/x", "application/x-www-form-urlencoded", "a=1&t=v%20w", "v w"},
        {"query only", "/x?t=q", "application/x-www-form-urlencoded", "a=1", ""},
        {"query and form", "/x?t=q", "application/x-www-form-urlencoded", "t=f", "f"},
        {"not a form", "/x", "text/plain", "t=f", ""},
        {"second part", "/x", "multipart/form-data; boundary=b",
         "--b\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\nDATA\r\n--b\r\n" + part + "v\r\n--b--\r\n", "v"},
        {"first part", "/x", "multipart/form-data; boundary=b", "--b\r\n" + part + "v\r\n--b--\r\n", "v"},
        {"empty part", "/x", "multipart/form-data; boundary=b", "--b\r\n" + part + "\r\n--b--\r\n", ""},
        {"named only as a file", "/x", "multipart/form-data; boundary=b",
         "--b\r\nContent-Disposition: form-data; name=\"f\"; filename=\"t\"\r\n\r\nv\r\n--b--\r\n", ""},
        {"name in other case", "/x", "multipart/form-data; boundary=b",
         "--b\r\ncontent-disposition: form-data;name=\"t\"\r\n\r\nv\r\n--b--\r\n", "v"},
        {"no delimiter after it", "/x", "multipart/form-data; boundary=b", "--b\r\n" + part + "v", ""},
        {"no empty line", "/x", "multipart/form-data; boundary=b", "--b\r\n" + part.substr(0, 30), ""},
    };
    for (const Case& c : cases) {
        MemorySource source("POST " + c.url + " HTTP/1.1\r\nContent-Type: " + c.contentType +
                            "\r\nContent-Length: " + std::to_string(c.body.size()) + "\r\n\r\n" + c.body);
        HttpReader reader(source);
        HttpRequest request;
        ASSERT_TRUE(ParseHttpRequest(request, reader)) << c.name;
        EXPECT_EQ(request.BodyField("t"), c.field) << c.name;
    }
}

TEST(Decoders, UrlAndBase64) {
    const std::pair<const char*, std::string> url[] = {
        {"a+b%20c", "a b c"}, {"%41%4a%4A", "AJJ"}, {"%", "%"},
        {"%4", "%4"},         {"%zz", "%zz"},       {"x%00y", std::string("x\0y", 3)},
    };
    for (const auto& [in, out] : url) {
        char buffer[64];
        // The decoded length is returned, because %00 puts a NUL byte in the output.
        const size_t n = UrlDecode(in, buffer);
        EXPECT_EQ(std::string(buffer, n), out) << in;
    }
    // Padding decodes as zero bits rather than being trimmed, so "YQ==" gives "a" plus two NULs.
    // As a worked example, "Y*Jj" reads as 24, 0, 9, 35, which packs into the bytes 0x60, 0x02 and
    // 0x63.
    const std::pair<const char*, std::string> base64[] = {
        {"", ""},
        {"dXNlcjpwYXNz", "user:pass"},
        {"YQ==", std::string("a\0\0", 3)},
        {"YWJj!", "abc"},                       // an incomplete last group is dropped
        {"Y*Jj", std::string("`\x02\x63", 3)},  // a stray character counts as 0
    };
    for (const auto& [in, out] : base64) EXPECT_EQ(Base64Decode(in), out) << in;
}

class ParseCredentials : public ::testing::Test {
protected:
    // The accounts are process-wide. SetUp adds boss at level 4 as an administrator and ann at
    // level 1 as a user, and TearDown deletes both.
    void SetUp() override {
        TheAccounts().LoadAccounts(folder_.Path() + "/admins.dat", folder_.Path() + "/users.dat");
        TheAccounts().AddUser(OperatorAccounts::kAdministrators, "boss", "secret", "secret", 4);
        TheAccounts().AddUser(OperatorAccounts::kUsers, "ann", "pw1", "pw1", 1);
    }
    void TearDown() override {
        TheAccounts().DeleteUser("boss");
        TheAccounts().DeleteUser("ann");
    }
    // A separate encoder with padding, so the cases do not depend on the decoder under test. For
    // example, "a" gives v = 0x610000, which encodes to "YQ==".
    static std::string Encode(const std::string& text) {
        static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string out;
        for (size_t i = 0; i < text.size(); i += 3) {
            unsigned v = unsigned(uint8_t(text[i])) << 16;
            if (i + 1 < text.size()) v |= unsigned(uint8_t(text[i + 1])) << 8;
            if (i + 2 < text.size()) v |= unsigned(uint8_t(text[i + 2]));
            out += alphabet[v >> 18];
            out += alphabet[v >> 12 & 63];
            out += i + 1 < text.size() ? alphabet[v >> 6 & 63] : '=';
            out += i + 2 < text.size() ? alphabet[v & 63] : '=';
        }
        return out;
    }
    std::pair<int, std::string> Login(const std::string& header) {
        MemorySource source("GET / HTTP/1.1\r\n" + header + "\r\n\r\n");
        HttpReader reader(source);
        HttpRequest request;
        EXPECT_TRUE(ParseHttpRequest(request, reader));
        // Returns the level and user name the parse settled on.
        return {request.Level(), request.User()};
    }
    httptest::TempFolder folder_;
};

TEST_F(ParseCredentials, LogInThroughTheAccounts) {
    // An empty name is matched by the password alone. The header name and scheme match without
    // case. Overlong credentials are refused rather than cut. 200 'A's decode to zeros with no
    // colon. A Bearer scheme is refused.
    const std::pair<std::string, std::pair<int, std::string>> cases[] = {
        {"Authorization: Basic " + Encode(":secret"), {4, "boss"}},  // empty name: the password finds it
        {"Authorization: Basic " + Encode("boss:secret"), {4, "boss"}},
        {"authorization: basic " + Encode("ann:pw1"), {1, "ann"}},  // names and scheme without case
        {"Authorization: Basic " + Encode("ann:secret"), {0, ""}},  // another account's password
        {"Authorization: Basic " + Encode("boss:wrong"), {0, ""}},
        {"Authorization: Basic " + Encode("nocolon"), {0, ""}},
        {"Authorization: Basic " + Encode("boss:secret" + std::string(130, 'x')), {0, ""}},  // never cut
        {"Authorization: Basic " + std::string(200, 'A'), {0, ""}},
        {"Authorization: Bearer " + Encode(":secret"), {0, ""}},
    };
    for (const auto& [header, expected] : cases) EXPECT_EQ(Login(header), expected) << header;
}

}  // namespace

TEST(ParseBody, GrowsAsItArrivesWithinTheBudgetAndGivesItBack) {
    // One budget of 256 KiB is shared by every request that is given it.
    HttpBodyBudget budget(256 * 1024);
    struct Case {
        const char* name;
        std::string raw;
        bool parsed;
        int failure;
        int64_t mostHeld;  // by the request after the parse
    };
    const std::string big(200 * 1024, 'b');
    // A 64 MiB announcement with only ten bytes sent must not reserve 64 MiB: at most 64 KiB + 1
    // is held. The urlencoded case fails at 503, though its body alone fits, because its copy goes
    // beyond the budget.
    const Case cases[] = {
        {"64 MiB announced, ten bytes sent", "POST /u HTTP/1.1\r\nContent-Length: 67108864\r\n\r\n0123456789", false, 0,
         64 * 1024 + 1},
        {"a body within the budget", "POST /u HTTP/1.1\r\nContent-Length: 204800\r\n\r\n" + big, true, -1, 256 * 1024},
        {"a form whose copy goes beyond it",
         "POST /u HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: 204800\r\n\r\n" + big,
         false, 503, 256 * 1024},
        {"a body beyond it", "POST /u HTTP/1.1\r\nContent-Length: 300000\r\n\r\n" + std::string(300000, 'c'), false,
         503, 256 * 1024},
    };
    for (const Case& c : cases) {
        // Four-kilobyte pieces make the body arrive over many reads.
        MemorySource source(c.raw, 4096);
        HttpReader reader(source);
        HttpRequest request;
        request.SetBodyBudget(&budget);
        EXPECT_EQ(ParseHttpRequest(request, reader), c.parsed) << c.name;
        if (!c.parsed) {
            EXPECT_EQ(request.FailureStatus(), c.failure) << c.name;
        } else {
            EXPECT_EQ(std::string(request.Body()), big) << c.name;
        }
        EXPECT_LE(budget.Held(), c.mostHeld) << c.name;
        request.ReleaseBuffers();
        // Releasing the request's buffers returns everything it held, so the budget is back at 0
        // before the next case.
        EXPECT_EQ(budget.Held(), 0) << c.name;
    }
}

TEST(ParseBody, ARefusedBodyIsNeverRead) {
    MemorySource source("POST /guarded HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\nhello", 1);
    HttpReader reader(source, 1);
    HttpRequest request;
    // The admission hook runs after the header is read. A nonzero result becomes the failure
    // status.
    request.admitBody = [](const HttpRequest& r) { return std::string(r.Url()) == "/guarded" ? 401 : 0; };
    EXPECT_FALSE(ParseHttpRequest(request, reader));
    EXPECT_EQ(request.FailureStatus(), 401);
    // No 100 Continue is sent for a refused body, and its bytes stay unread: the next byte is
    // still 'h'.
    EXPECT_EQ(source.interim, "") << "no 100 Continue for a body that is refused";
    char next = 0;
    EXPECT_EQ(reader.ReadUpTo(&next, 1), 1);
    EXPECT_EQ(next, 'h');
}
