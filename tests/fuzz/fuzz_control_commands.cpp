// Arbitrary client streams against the RIP control port, served the way the program serves
// it, without a printer: every command must be answered or end the client, never hang the
// port or read past what was sent.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "engine/rip/ControlChannel.h"

using namespace jx;

namespace {

struct Port {
    Port() {
        ControlChannelSettings settings;
        settings.printerOffline = [] { return true; };
        settings.clientIdleTimeoutMs = 200;
        settings.clientDataTimeoutMs = 200;
        settings.updatePackagePath = "/nonexistent/fuzz/fw_update.pkg";
        settings.updateStored = [] { __builtin_trap(); };  // nothing is stored without a printer
        channel = std::make_unique<ControlChannel>(settings);
        if (!channel->Listen(ControlChannel::kListenerName, 0, false, false)) std::abort();
        port = channel->LocalPort();
    }
    std::unique_ptr<ControlChannel> channel;
    uint16_t port = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Port server;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(server.port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) std::abort();
    for (size_t sent = 0; sent < size;) {
        const ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += size_t(n);
    }
    ::shutdown(fd, SHUT_WR);
    // The port must end the client once the stream is used up; 10 s means it hangs.
    uint8_t reply[256];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0) __builtin_trap();
        const ssize_t n = ::recv(fd, reply, sizeof reply, 0);
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; ++i)
            if (reply[i] != 0) __builtin_trap();  // without a printer every answer is 0
    }
    ::close(fd);
    return 0;
}
