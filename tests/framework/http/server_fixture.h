#pragma once
// A server on a port the system picks, with a web folder of its own and short time-outs.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "framework/core/log/ZKFlog.h"
#include "framework/core/net/ZKFsocket.h"
#include "framework/http/replies/WebRoot.h"
#include "framework/http/server/ZKFhttp.h"
#include "tests/framework/http/http_test_support.h"

namespace httptest {

// A resource's whole reply as plain text.
inline zkf::HttpResult Text(zkf::ZKFhttpresource& r, const std::string& text) {
    r.SetContentType("text/plain");
    r.Printf("%s", text.c_str());
    return zkf::HTTP_REPLY;
}

inline zkf::HttpServerLimits ShortLimits() {
    zkf::HttpServerLimits limits;
    limits.receiveTimeoutMs = 2000;
    limits.idleTimeoutMs = 3000;
    limits.sendTimeoutMs = 3000;
    limits.forwardConnectSeconds = 1;
    limits.forwardTimeoutMs = 1500;
    return limits;
}

class ServerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        using namespace zkf;
        ZKFsocket::SetListenAddress("127.0.0.1");
        web_.Write("HTTP/css/site.css", "body{}");
        web_.Write("HTTP/Pages/Index.HTML", "<p>mixed</p>");
        web_.Write("HTTP/favicon.ico", "icon");
        web_.Write("HTTP/FAVICON.ICO", "ICON");
        web_.Write("HTTP/with space.txt", "spaced");
        web_.Write("VA-Zudeduzov/http/js/second.js", "var second;");
        web_.Write("secret.txt", "SECRET");
        zkf::WebRoot::SetBaseFolder(web_.Path());
    }
    void TearDown() override {
        if (server_) server_->Stop();
        server_.reset();
        zkf::WebRoot::SetBaseFolder("");
    }

    // Tests whose resources live on their own stack stop the server first: a connection thread may
    // still be visiting the resource table when the test body ends.
    void StopServer() {
        if (server_) server_->Stop();
        server_.reset();
    }
    void StartServer(zkf::HttpServerLimits limits = ShortLimits()) {
        server_ = std::make_unique<zkf::ZKFhttp>("/jovarex/", limits);
        ASSERT_TRUE(server_->Start(0));
        port_ = server_->LocalPort();
    }

    std::unique_ptr<RawClient> Connect() { return std::make_unique<RawClient>("127.0.0.1", port_); }

    Reply Get(const std::string& url, const std::string& headers = "") {
        RawClient client("127.0.0.1", port_);
        client.Send("GET " + url + " HTTP/1.1\r\nHost: t\r\n" + headers + "\r\n");
        return client.ReadReply();
    }

    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

    // Waits until the server runs n connections; false when it never does.
    bool WaitForConnections(int n) {
        for (int i = 0; i < 500; ++i) {
            if (server_->ActiveConnections() >= n) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // Waits until the server runs no connection; false when it never gets there.
    bool WaitForIdle() {
        for (int i = 0; i < 1000; ++i) {
            if (server_->ActiveConnections() == 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // The log's lines from mark (TheLog().TotalCount() taken before) on, one per line.
    static std::string LogSince(uint64_t mark) {
        std::string text;
        for (const zkf::LogEntry& entry : zkf::TheLog().Snapshot(mark)) text += std::string(entry.text) + "\n";
        return text;
    }

    TempFolder web_;
    std::unique_ptr<zkf::ZKFhttp> server_;
    uint16_t port_ = 0;
};

}  // namespace httptest
