// Remote display: frames per second served to one client polling "remote?frame" over HTTP while
// the panel redraws a moving picture at 1920 x 1080 on its own thread, and how many redraws the
// panel managed meanwhile (next to the redraws it makes alone, measured in the same run).
// Goal: 25 frames per second or more.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "framework/core/accounts/OperatorAccounts.h"
#include "framework/core/application/ZKFapp.h"
#include "framework/core/net/ZKFsocket.h"
#include "framework/http/remote/ZKF_HTTP_RemoteDisplay.h"
#include "framework/http/server/ZKFhttp.h"
#include "framework/ui/panel/ZKFpanel.h"
#include "platform/display/EventLoop.h"
#include "platform/display/HeadlessBackend.h"

using Steady = std::chrono::steady_clock;

namespace {

class BenchPanel : public zkf::ZKFpanel {
public:
    ~BenchPanel() override { StopCommandThread(); }
    void OnCommand(uint32_t, uint64_t, bool) override {}
};

// A page-like picture whose bars move with n, so every redraw is a change.
void Redraw(zkf::ZKFwnd& window, int n) {
    {
        std::lock_guard lock(window.Mutex());
        plat::Bitmap& b = window.DrawingBitmap();
        for (int y = 0; y < b.Height(); ++y) {
            plat::Pixel* row = b.Row(y);
            for (int x = 0; x < b.Width(); ++x)
                row[x] = ((x + n * 7) / 40 + y / 30) % 5 ? plat::Rgb(0xF8, 0xF9, 0xFA) : plat::Rgb(0x3D, 0x8B, 0xFD);
        }
    }
    window.Flush(0, 0, 0, 0);
}

// One keep-alive connection asking for frames; returns the frames received in the time.
int PollFrames(uint16_t port, const std::string& authorization, std::chrono::milliseconds time, size_t& bytes) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return 0;
    int frames = 0;
    std::string buffer;
    const auto end = Steady::now() + time;
    while (Steady::now() < end) {
        const std::string request =
            "GET /jovarex/remote?frame=" + std::to_string(frames) + " HTTP/1.1\r\nHost: b\r\n" + authorization + "\r\n";
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size())) break;
        size_t headerEnd, length = 0;
        char chunk[65536];
        while ((headerEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
            ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) goto done;
            buffer.append(chunk, size_t(n));
        }
        if (const char* cl = strcasestr(buffer.c_str(), "Content-Length:")) length = std::strtoul(cl + 15, nullptr, 10);
        while (buffer.size() < headerEnd + 4 + length) {
            ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) goto done;
            buffer.append(chunk, size_t(n));
        }
        bytes = length;
        buffer.erase(0, headerEnd + 4 + length);
        ++frames;
    }
done:
    ::close(fd);
    return frames;
}

}  // namespace

int main() {
    using namespace std::chrono_literals;
    const std::string folder = "/tmp/jx-bench-remote-" + std::to_string(getpid());
    std::system(("mkdir -p " + folder + " && : > " + folder + "/admins.dat && : > " + folder + "/users.dat").c_str());
    zkf::TheAccounts().LoadAccounts(folder + "/admins.dat", folder + "/users.dat");
    zkf::TheAccounts().AddUser(zkf::OperatorAccounts::kAdministrators, "bench", "benchpw", "benchpw", 4);

    zkf::ZKF_HTTP_RemoteDisplay remote;
    plat::EventLoop loop(std::make_unique<plat::HeadlessBackend>(plat::Size{1920, 1080}));
    BenchPanel panel;
    panel.SetSize(1920, 1080, 24, 18);
    panel.Create(loop, {0, 0, 1920, 1080});
    panel.SetReady(true);

    auto redrawFor = [&](std::chrono::milliseconds time, std::atomic<bool>* stop) {
        int n = 0;
        const auto end = Steady::now() + time;
        while ((stop ? !stop->load() : true) && Steady::now() < end) Redraw(panel, ++n);
        return n;
    };
    const int alone = redrawFor(2000ms, nullptr);

    zkf::ZKFsocket::SetListenAddress("127.0.0.1");
    zkf::ZKFhttp server("/jovarex/", zkf::HttpServerLimits{});
    if (!server.Start(0)) {
        std::fprintf(stderr, "no server\n");
        return 1;
    }
    std::atomic<bool> stop{false};
    int redraws = 0;
    std::thread ui([&] { redraws = redrawFor(10000ms, &stop); });
    size_t bytes = 0;
    const int frames = PollFrames(server.LocalPort(), "Authorization: Basic YmVuY2g6YmVuY2hwdw==\r\n", 5000ms, bytes);
    stop = true;
    ui.join();
    server.Stop();
    std::system(("rm -rf " + folder).c_str());

    std::printf("remote display: %.1f frames/s served at 1920x1080 (%zu bytes a frame) while the panel redraws\n",
                frames / 5.0, bytes);
    std::printf("panel redraws: %.1f/s alone, %.1f/s while polled\n", alone / 2.0, redraws / 5.0);
    std::printf("goal 25 frames/s: %s\n", frames / 5.0 >= 25 ? "met" : "NOT met");
    return 0;
}
