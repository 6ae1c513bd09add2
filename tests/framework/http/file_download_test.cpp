// File downloads into memory: the announced length is what goes out, in chunks, whether the file
// stays, grows while it is sent (a job still being received) or shrinks (then the connection ends).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "framework/http/replies/HttpReplies.h"
#include "tests/framework/http/http_test_support.h"

namespace {

namespace fs = std::filesystem;

// Keeps what is written; the first write (the header block) may change the file under way.
class MemoryChannel : public zkf::HttpReplyChannel {
public:
    bool Write(const void* data, size_t length) override {
        if (writes_++ == 0 && afterHeader) afterHeader();
        bytes.append(static_cast<const char*>(data), length);
        return true;
    }
    std::string Body() const {
        const size_t end = bytes.find("\r\n\r\n");
        return end == std::string::npos ? "" : bytes.substr(end + 4);
    }
    std::string bytes;
    std::function<void()> afterHeader;

private:
    int writes_ = 0;
};

std::string Pattern(size_t size) {
    std::string text(size, '\0');
    for (size_t i = 0; i < size; ++i) text[i] = char('a' + (i * 7 + i / 4096) % 26);
    return text;
}

TEST(FileDownload, SendsExactlyTheAnnouncedLength) {
    httptest::TempFolder folder;
    const std::string file = folder.Path() + "/12-3.index";
    const size_t size = zkf::kDownloadChunk + 12345;  // two chunks
    const std::string content = Pattern(size);
    struct Case {
        const char* name;
        std::function<void()> during;
        size_t expected;  // body bytes that go out
        bool closes;
    };
    const Case cases[] = {
        {"unchanged", nullptr, size, false},
        {"grows", [&] { std::ofstream(file, std::ios::binary | std::ios::app) << Pattern(5000000); }, size, false},
        {"shrinks", [&] { fs::resize_file(file, 1000); }, 1000, true},
    };
    for (const Case& c : cases) {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
        MemoryChannel out;
        out.afterHeader = c.during;
        zkf::SendFileDownload(out, file, "12-3.index+1_data");
        EXPECT_NE(out.bytes.find("Content-Length: " + std::to_string(size) + "\r\n"), std::string::npos) << c.name;
        EXPECT_NE(out.bytes.find("filename=\"12-3.index+1_data\""), std::string::npos) << c.name;
        const std::string body = out.Body();
        EXPECT_EQ(body.size(), c.expected) << c.name;
        EXPECT_TRUE(body == content.substr(0, c.expected)) << c.name;
        EXPECT_EQ(out.closeAfter, c.closes) << c.name;
    }
}

}  // namespace
