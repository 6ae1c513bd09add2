#pragma once
// A connection's socket as the request parser's byte source and as the replies' channel.
#include <cstdint>
#include <string_view>

#include "framework/core/net/ZKFsocket.h"
#include "framework/http/replies/HttpReplyChannel.h"
#include "framework/http/request/HttpByteSource.h"

namespace zkf {

class SocketByteSource : public HttpByteSource {
public:
    explicit SocketByteSource(ZKFsocket& socket) : socket_(socket) {}
    int32_t ReadSome(void* buffer, int32_t length) override;
    bool WaitReadable(int ms) override;
    bool SendInterim(std::string_view text) override;

private:
    ZKFsocket& socket_;
};

class SocketReplyChannel : public HttpReplyChannel {
public:
    explicit SocketReplyChannel(ZKFsocket& socket) : socket_(socket) {}
    bool Write(const void* data, size_t length) override;
    using HttpReplyChannel::Write;
    uint32_t LogSource() const override { return socket_.LogSource(); }
    // Set once a write failed: the client is gone or stuck, the connection ends.
    bool Broken() const { return broken_; }

private:
    ZKFsocket& socket_;
    bool broken_ = false;
};

// Whether the socket's peer has closed (an orderly end waits to be read); bytes waiting count as
// alive.
bool PeerHasClosed(int fd);

}  // namespace zkf
