#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>

#include "platform/net/Ipv4.h"
#include "platform/net/Socket.h"

// Thin POSIX socket operations: every descriptor close-on-exec, every send without SIGPIPE,
// EINTR retried inside, errors returned as errno values.
namespace plat::net {

struct IoResult {
    long count = 0;  // bytes moved; a receive of 0 with no error is an orderly close
    int error = 0;   // errno, 0 on success
    bool Ok() const { return error == 0; }
};

enum class ListenStep { kDone, kSocket, kBind, kListen };

struct ListenResult {
    Socket socket;
    ListenStep failedStep = ListenStep::kDone;
    int error = 0;
};

// Bound with SO_REUSEADDR so a listener can be opened again at once on the same port.
ListenResult OpenTcpListener(const Ipv4Endpoint& local, int backlog);

// Transient failures (a client that reset before it was accepted) come back with their error;
// the caller decides whether to go on.
Socket AcceptConnection(int listenFd, Ipv4Endpoint& peer, int& error);
bool IsTransientAcceptError(int error);

struct ConnectResult {
    Socket socket;
    int error = 0;
    bool socketFailed = false;  // no socket could be created (not a connect failure)
};

// One try on a fresh socket, bounded by timeoutMs; the socket comes back in blocking mode.
ConnectResult ConnectTcp(const Ipv4Endpoint& remote, int timeoutMs);

IoResult ReceiveSome(int fd, void* buffer, size_t length);
IoResult SendSome(int fd, const void* data, size_t length);
// Sends until everything is out or a send fails.
IoResult SendAll(int fd, const void* data, size_t length);

bool IsTimeoutError(int error);
bool IsPeerGoneError(int error);

// 0 ms removes the time-out.
bool SetReceiveTimeout(int fd, int ms);
bool SetSendTimeout(int fd, int ms);
uint16_t LocalPort(int fd);

Socket OpenUdpSocket(const Ipv4Endpoint& local, bool broadcast, int& error);
// A shut-down socket reports ESHUTDOWN, so an empty datagram is not mistaken for the end.
IoResult ReceiveDatagram(int fd, void* buffer, size_t length, sockaddr_in& peer, socklen_t& peerLength);
IoResult SendDatagram(int fd, const void* data, size_t length, const sockaddr_in& peer, socklen_t peerLength);

}  // namespace plat::net
