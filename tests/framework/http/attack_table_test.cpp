// Attacks from many addresses against the real server, each judged by what a browser from an
// address of its own sees while the attack runs, and by the process's resident memory: waiting
// connections must cost no thread, slow readers no buffer, and bodies no memory beyond their bound.
#include <gtest/gtest.h>
#include <malloc.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/core/accounts/OperatorAccounts.h"
#include "framework/http/request/HttpRequest.h"
#include "tests/framework/http/server_fixture.h"

using namespace zkf;
using httptest::FunctionResource;
using httptest::RawClient;
using httptest::Reply;
using httptest::Text;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kResidentSizeShowsHeldMemory = false;  // a sanitizer's allocator keeps freed memory
#else
constexpr bool kResidentSizeShowsHeldMemory = true;
#endif

constexpr int kAttackers = 8;
constexpr int kPerAttacker = 64;

int64_t ResidentBytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6)) * 1024;
    return -1;
}

std::string Address(int host) {
    return "127.0.0." + std::to_string(host);
}

std::string BasicCredentials(const std::string& user, const std::string& password) {
    return "Authorization: Basic " + httptest::Base64(user + ":" + password) + "\r\n";
}

class Attacks : public httptest::ServerFixture {
protected:
    void SetUp() override {
        ServerFixture::SetUp();
        web_.Write("job.bin", std::string(8 << 20, 'j'));
    }

    // A browser of its own address asks for a page.
    Reply Browse(int host = 200, const std::string& headers = "") {
        RawClient browser("127.0.0.1", port_, 5000, Address(host));
        browser.Send("GET /jovarex/page HTTP/1.1\r\nHost: t\r\n" + headers + "\r\n");
        return browser.ReadReply();
    }

    FunctionResource page_{"/page", 0, false, [](auto& r, auto&) { return Text(r, "page"); }};
    FunctionResource download_{"/download", 0, false, [this](ZKFhttpresource& r, auto&) {
                                   r.SetFileReply((web_.Path() + "/job.bin").c_str(), "job.bin");
                                   return HTTP_REPLY;
                               }};
    FunctionResource upload_{"/upload", 0, false,
                             [](auto& r, HttpRequest& q) { return Text(r, std::to_string(q.ContentLength())); }};
};

struct Attack {
    const char* name;
    // Opens one attacking connection from the address and starts its attack.
    std::function<void(RawClient&)> start;
};

TEST_F(Attacks, ABrowserIsServedWhileEightAddressesHoldSixtyFourConnectionsEach) {
    const Attack attacks[] = {
        {"slowloris", [](RawClient& c) { c.Send("GET /jovarex/page HTTP/1.1\r\nHost: t\r\nX-Wait: "); }},
        {"slow body",
         [](RawClient& c) { c.Send("POST /jovarex/upload HTTP/1.1\r\nContent-Length: 1000000\r\n\r\nab"); }},
        {"slow reader", [](RawClient& c) { c.Send("GET /jovarex/download HTTP/1.1\r\nHost: t\r\n\r\n"); }},
        {"idle keep-alive",
         [](RawClient& c) {
             c.Send("GET /jovarex/page HTTP/1.1\r\nHost: t\r\n\r\n");
             c.ReadReply();
         }},
    };
    auto limits = httptest::ShortLimits();
    limits.receiveTimeoutMs = limits.idleTimeoutMs = 60000;
    limits.headerDeadlineMs = limits.bodyGraceMs = limits.replyStallMs = limits.replyWindowMs = 60000;
    StartServer(limits);
    for (const Attack& attack : attacks) {
        const int64_t before = ResidentBytes();
        std::vector<std::unique_ptr<RawClient>> held;
        for (int host = 2; host < 2 + kAttackers; ++host) {
            for (int i = 0; i < kPerAttacker; ++i) {
                held.push_back(std::make_unique<RawClient>("127.0.0.1", port_, 5000, Address(host)));
                ASSERT_TRUE(held.back()->Connected()) << attack.name;
                attack.start(*held.back());
            }
        }
        ASSERT_TRUE(WaitForConnections(kAttackers * kPerAttacker)) << attack.name;
        for (int i = 0; i < 10; ++i) {
            const Reply reply = Browse();
            EXPECT_EQ(reply.status, 200) << attack.name;
            EXPECT_EQ(reply.body, "page") << attack.name;
        }
        // A NAT with a few tabs: 64 connections of one address, all served.
        std::vector<std::unique_ptr<RawClient>> tabs;
        for (int i = 0; i < 64; ++i) {
            tabs.push_back(std::make_unique<RawClient>("127.0.0.1", port_, 5000, Address(100)));
            tabs.back()->Send("GET /jovarex/page HTTP/1.1\r\nHost: t\r\n\r\n");
        }
        int served = 0;
        for (auto& tab : tabs) served += tab->ReadReply().status == 200 ? 1 : 0;
        EXPECT_EQ(served, 64) << attack.name;
        if (kResidentSizeShowsHeldMemory) {
            EXPECT_LT(ResidentBytes() - before, 64ll << 20) << attack.name << ": no buffer per stalled client";
        }
        held.clear();
        tabs.clear();
        ASSERT_TRUE(WaitForIdle()) << attack.name;
    }
    StopServer();
}

TEST_F(Attacks, ASlowReaderIsClosedAndItsSlotComesBack) {
    auto limits = httptest::ShortLimits();
    limits.replyStallMs = 400;
    limits.replyWindowMs = 400;
    limits.replyMinBytesPerSecond = 4 << 20;
    StartServer(limits);
    for (const bool trickle : {false, true}) {
        RawClient client("127.0.0.1", port_, 10000, Address(3));
        client.Send("GET /jovarex/download HTTP/1.1\r\nHost: t\r\n\r\n");
        ASSERT_TRUE(WaitForConnections(1));
        // Far below the minimum rate, yet never still for the stall time.
        std::atomic<bool> reading{trickle};
        std::thread reader([&] {
            char piece[16384];
            while (reading && ::recv(client.Fd(), piece, sizeof piece, 0) > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        });
        EXPECT_TRUE(WaitForIdle()) << (trickle ? "a trickle" : "nothing read") << ": the reply was cut";
        reading = false;
        reader.join();
    }
    // Readers that go away with the reply under way: the server must not take a SIGPIPE for it.
    for (int i = 0; i < 20; ++i) {
        RawClient client("127.0.0.1", port_, 5000, Address(4));
        client.Send("GET /jovarex/download HTTP/1.1\r\nHost: t\r\n\r\n");
        client.ReadUntil("\r\n\r\n");
        const linger reset{1, 0};
        ::setsockopt(client.Fd(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }
    EXPECT_TRUE(WaitForIdle());
    EXPECT_EQ(Browse().status, 200);
    StopServer();
}

TEST_F(Attacks, WhenFullTheLongestIdleKeepAliveGivesWayElse503) {
    auto limits = httptest::ShortLimits();
    limits.maxConnections = 8;
    limits.maxConnectionsPerAddress = 8;
    // Only a newcomer may close a connection here, never the idle or header time-out, however
    // slowly the machine runs the steps.
    limits.idleTimeoutMs = 600000;
    limits.receiveTimeoutMs = 600000;
    StartServer(limits);
    std::vector<std::unique_ptr<RawClient>> idle;
    for (int i = 0; i < 8; ++i) {
        idle.push_back(std::make_unique<RawClient>("127.0.0.1", port_, 5000, Address(2 + i % 4)));
        idle.back()->Send("GET /jovarex/page HTTP/1.1\r\nHost: t\r\n\r\n");
        ASSERT_EQ(idle.back()->ReadReply().status, 200);
    }
    for (size_t i = 0; i < idle.size(); ++i) {  // all but the second were busy again since
        if (i == 1) continue;
        idle[i]->Send("GET /jovarex/page HTTP/1.1\r\nHost: t\r\n\r\n");
        ASSERT_EQ(idle[i]->ReadReply().status, 200);
    }
    const Reply fresh = Browse();
    EXPECT_EQ(fresh.status, 200);
    EXPECT_TRUE(idle[1]->ClosedByServer()) << "the longest idle connection gave way";
    idle.back()->Send("GET /jovarex/page HTTP/1.1\r\nHost: t\r\n\r\n");
    EXPECT_EQ(idle.back()->ReadReply().status, 200) << "a younger one still serves";

    // Full of connections that are not idle: no one gives way, and a new client hears why.
    idle.clear();
    ASSERT_TRUE(WaitForIdle());
    std::vector<std::unique_ptr<RawClient>> busy;
    for (int i = 0; i < 8; ++i) {
        busy.push_back(std::make_unique<RawClient>("127.0.0.1", port_, 5000, Address(20 + i)));
        busy.back()->Send("GET /jovarex/page HTTP/1.1\r\nX-Wait: ");
    }
    ASSERT_TRUE(WaitForConnections(8));
    EXPECT_EQ(Browse().status, 503);
    StopServer();
}

TEST_F(Attacks, AnAdministratorsRestoreSucceedsDuringAnAnonymousBodyFlood) {
    TheAccounts().LoadAccounts(web_.Path() + "/admins.dat", web_.Path() + "/users.dat");
    ASSERT_EQ(TheAccounts().AddUser(OperatorAccounts::kAdministrators, "chief", "pa55", "pa55", 4), 0);
    FunctionResource restore("/restore", 4, false, [](auto& r, HttpRequest& q) {
        return Text(r, std::string("restored ") + q.GetParamString("what", "-"));
    });
    FunctionResource info("/info", 0, false,
                          [](auto& r, HttpRequest& q) { return Text(r, q.Body() ? "kept a body" : "no body"); });
    info.takesBody = false;
    auto limits = httptest::ShortLimits();
    limits.receiveTimeoutMs = limits.headerDeadlineMs = limits.bodyGraceMs = 60000;
    limits.bodyMemory = 8 << 20;
    limits.uploadCap = 4 << 20;
    StartServer(limits);
    const int64_t before = ResidentBytes();
    const std::string part(1 << 20, 'x');
    std::vector<std::unique_ptr<RawClient>> flood;
    for (int i = 0; i < 16; ++i) {
        flood.push_back(std::make_unique<RawClient>("127.0.0.1", port_, 5000, Address(2 + i % 8)));
        const char* target = i % 2 ? "/jovarex/upload" : "/jovarex/info";
        flood.back()->Send(std::string("POST ") + target + " HTTP/1.1\r\nContent-Length: 4000000\r\n\r\n");
        flood.back()->Send(part);  // a quarter, then nothing
    }
    int refused = 0;  // the anonymous share of the budget ran out
    for (size_t i = 1; i < flood.size(); i += 2)
        if (flood[i]->Readable(2000) && flood[i]->ReadReply().status == 503) ++refused;
    EXPECT_GT(refused, 0);
    RawClient admin("127.0.0.1", port_, 5000, Address(50));
    const std::string form = "what=settings&sections=1,2,3,4,5,6";
    admin.Send("POST /jovarex/restore HTTP/1.1\r\nHost: t\r\n" + BasicCredentials("chief", "pa55") +
               "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(form.size()) +
               "\r\n\r\n" + form);
    const Reply restored = admin.ReadReply();
    EXPECT_EQ(restored.status, 200);
    EXPECT_EQ(restored.body, "restored settings");
    if (kResidentSizeShowsHeldMemory) {
        EXPECT_LT(ResidentBytes() - before, int64_t(limits.bodyMemory) + (24ll << 20));
    }

    // A body to a resource that takes none is read past: the request is served without it.
    RawClient poster("127.0.0.1", port_, 5000, Address(51));
    poster.Send("POST /jovarex/info HTTP/1.1\r\nContent-Length: 3000000\r\n\r\n" + std::string(3000000, 'y'));
    const Reply passed = poster.ReadReply();
    EXPECT_EQ(passed.status, 200);
    EXPECT_EQ(passed.body, "no body");

    // A form's pairs are a copy of its body: one at the cap would hold twice the cap.
    RawClient former("127.0.0.1", port_, 5000, Address(52));
    former.Send(
        "POST /jovarex/upload HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
        "Content-Length: " +
        std::to_string(limits.uploadCap) + "\r\n\r\n");
    EXPECT_EQ(former.ReadReply().status, 413);
    flood.clear();
    TheAccounts().DeleteUser("chief");
    StopServer();
}

TEST_F(Attacks, MemoryComesBackAfterLargeBodies) {
    if (!kResidentSizeShowsHeldMemory) GTEST_SKIP() << "resident size says nothing under a sanitizer";
    const std::string body(64 << 20, 'b');
    StartServer();  // the product's bounds: 64 MiB a body, 128 MiB for all
    const int64_t idle = ResidentBytes();
    int64_t peak = idle;
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 16; ++i) {
        clients.push_back(std::make_unique<RawClient>("127.0.0.1", port_, 20000, Address(2 + i % 8)));
        clients.back()->Send("POST /jovarex/upload HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) +
                             "\r\n\r\n");
    }
    std::vector<std::thread> senders;
    for (auto& client : clients) senders.emplace_back([&body, c = client.get()] { c->Send(body); });
    std::atomic<bool> sending{true};
    std::thread watcher([&] {
        while (sending) {
            peak = std::max(peak, ResidentBytes());
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    int served = 0;
    for (auto& client : clients) {
        const Reply reply = client->ReadReply();
        EXPECT_TRUE(reply.status == 200 || reply.status == 503) << reply.status;
        served += reply.status == 200 ? 1 : 0;
    }
    clients.clear();  // the refused ones' senders fail now
    for (std::thread& sender : senders) sender.join();
    sending = false;
    watcher.join();
    EXPECT_GT(served, 0);
    EXPECT_LT(peak - idle, 256ll << 20) << "during";
    EXPECT_TRUE(WaitForIdle());
    EXPECT_LT(ResidentBytes() - idle, 64ll << 20) << "after";
    StopServer();
}

}  // namespace
