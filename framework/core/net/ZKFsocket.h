#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "framework/core/net/ZKFclonable.h"

namespace plat::net {
class BackgroundSender;
struct Ipv4Endpoint;
}  // namespace plat::net

namespace zkf {

// The sender of a datagram: an IPv4 socket address followed by its length.
struct UdpPeer {
    sockaddr_in address{};
    int32_t length = sizeof(sockaddr_in);
};
static_assert(sizeof(sockaddr_in) == 16);

// Base of every network channel. A derived channel overrides Clone (returning an object of its
// own class, made by its copy constructor) and Run (serving one connection or the UDP socket).
// A derived channel that listens calls Close() in its own destructor, so no accept thread clones
// a half-destroyed object.
//
// Results: Receive gives 0 for a time-out with nothing received and -1 for a closed or failed
// stream, including a time-out after part of the request; callers do not read on after -1.
// Error numbers in log lines are errno values.
class ZKFsocket : public ZKFclonable<ZKFsocket> {
public:
    ZKFsocket();
    // A copy (a clone) takes the name, the connected flag and the log source, nothing else.
    ZKFsocket(const ZKFsocket& other);
    ZKFsocket& operator=(const ZKFsocket& other);
    ~ZKFsocket() override;

    std::unique_ptr<ZKFsocket> Clone() const override;
    virtual void Run();

    // TCP listener; each accepted connection runs a clone, on a thread of its own or (one at a
    // time) on the accept thread. Opening again on a listening object closes it first.
    bool Listen(const char* name, uint16_t port, bool threadPerConnection, bool log);
    // A TCP listener that accepts nothing by itself: a caller with a loop of its own accepts on
    // ListenHandle(). Close ends it as any listener.
    bool OpenListener(const char* name, uint16_t port, bool log);
    int ListenHandle() const;
    // One UDP socket served by one clone on its own thread; broadcast enabled.
    bool OpenUdp(const char* name, uint16_t port, bool log);
    // Stops the accept or UDP thread and joins it, then closes the descriptor, so the port can be
    // opened again at once. A connection served on the accept thread is ended; connections on
    // threads of their own go on (see CloseConnections).
    void Close();
    // Ends every connection still running on a thread of its own and joins those threads.
    void CloseConnections();
    // Connections whose thread has not finished yet.
    int OpenConnections() const;
    // Accepted connections beyond this many running threads are refused and logged.
    void SetConnectionLimit(int limit);
    // Before Listen: connections run on a pool of workers that outlive them instead of a thread
    // started for each, for listeners whose connections are many and short.
    void ServeOnWorkerPool() { pooled_ = true; }
    // Before Listen: connections the system may hold ready before they are accepted (default 5);
    // a burst of clients beyond it waits for their SYN to be sent again.
    void SetListenBacklog(int backlog) { backlog_ = backlog > 0 ? backlog : 1; }

    // timeoutSeconds 0 = keep trying. One try per second at most.
    bool Connect(const char* name, const char* address, uint16_t port, int timeoutSeconds, bool log);
    void Disconnect();
    bool IsConnected() const { return connected_ != 0; }

    int32_t Receive(void* buffer, int32_t length, bool exact = true);
    int32_t ReceiveFrom(UdpPeer& peer, void* buffer, int32_t length);
    int32_t SendTo(const UdpPeer& peer, const void* data, int32_t length);
    // length 0 sends the text up to its terminator; with send buffering, null data flushes.
    int32_t Send(const void* data, int32_t length = 0);
    // The low size bytes (1, 2 or 4) of value, least significant first.
    int32_t SendValue(uint32_t value, int size);

    void SetSendBuffering(uint32_t size);
    void SetReadBuffer(int32_t size);
    void SetReceiveTimeout(int ms);
    void SetSendTimeout(int ms);

    // Local address that listeners and UDP sockets opened afterwards bind to (default any).
    static void SetListenAddress(uint32_t hostOrderAddress);
    static bool SetListenAddress(const char* dottedAddress);

    uint16_t LocalPort() const;
    // The system's error (errno) of the last Connect or listener open that failed; 0 after one
    // that succeeded.
    int LastError() const { return lastError_; }
    const char* Name() const { return name_; }
    uint32_t LogSource() const { return logSource_; }
    int Handle() const { return socket_; }

protected:
    void Log(const char* format, ...) const __attribute__((format(printf, 2, 3)));

private:
    struct Connection;
    struct Service;

    void SetName(const char* name);
    void RegisterLogSource();
    void AcceptLoop();
    int AcceptNext(plat::net::Ipv4Endpoint& peer);
    bool Admit(int fd, const plat::net::Ipv4Endpoint& peer);
    void StartAcceptingWorker();
    void StopAccepting();
    void AcceptAndServe();
    void ServeAccepted(int fd);
    static void ServeConnection(std::shared_ptr<ZKFsocket> clone);
    int ReapFinishedConnections();
    void ApplyTimeouts();
    void CloseSocket();
    int32_t ReceiveDirect(uint8_t* buffer, int32_t length, bool exact);
    int32_t ReceiveBuffered(uint8_t* buffer, int32_t length);
    int32_t ReportReceiveFailure(int error, int32_t received);
    int32_t SendBlocking(const void* data, int32_t length);
    int32_t SendBuffered(const void* data, int32_t length);
    bool FlushSendBuffer();

    int socket_ = -1;
    uint32_t connected_ = 0;
    uint32_t logSource_ = 0;
    int lastError_ = 0;
    char name_[32] = {};
    bool threadPerConnection_ = false;
    bool pooled_ = false;
    int backlog_ = 5;
    bool borrowedSocket_ = false;  // the UDP clone uses its owner's descriptor
    int receiveTimeoutMs_ = 0;
    int sendTimeoutMs_ = 0;

    int32_t readPosition_ = 0;
    int32_t readAvailable_ = 0;
    std::vector<uint8_t> readBuffer_;

    struct SendBuffer {
        uint32_t fill = 0;
        std::vector<uint8_t> data;
    };
    SendBuffer sendBuffers_[2];
    uint32_t sendBufferSize_ = 0;
    uint32_t currentSendBuffer_ = 0;
    std::unique_ptr<plat::net::BackgroundSender> sender_;

    std::unique_ptr<Service> service_;        // listener or UDP owner
    std::shared_ptr<Connection> connection_;  // a clone: its slot in the listener's registry
};

}  // namespace zkf
