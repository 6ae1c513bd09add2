#pragma once
// The server's connections: a few threads wait on all of them at once (epoll over non-blocking
// sockets) while they send a header, a body, or read a reply slowly, and a thread takes up a
// connection only to serve a complete request. So a waiting connection costs a descriptor and a
// few kilobytes, never a thread, and the connection limit can be in the thousands.
#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "framework/http/server/ConnectionSlots.h"
#include "framework/http/server/HttpConnection.h"
#include "framework/http/server/HttpServerLimits.h"
#include "platform/os/Thread.h"

namespace zkf {

// What the loop asks of the server.
class HttpConnectionHost {
public:
    enum class Plan { kServe, kReadBody, kDiscardBody, kRelay, kRefuse };
    struct BodyPlan {
        Plan plan = Plan::kServe;
        int status = 0;  // for kRefuse
    };

    virtual ~HttpConnectionHost() = default;
    // A new connection: its settings for its whole run, and its log line.
    virtual void Welcome(HttpConnection& connection) = 0;
    // After a header was read into connection.request (on the loop's thread).
    virtual BodyPlan PlanBody(HttpConnection& connection) = 0;
    // On a serving thread: answers the request, whole by now, or relays it.
    virtual void Serve(HttpConnection& connection) = 0;
    // A refusal's log line: status and why.
    virtual void Refused(uint32_t peer, int status, const std::string& why) = 0;
    virtual uint32_t LogChannel() const = 0;
};

class HttpEventLoop {
public:
    HttpEventLoop(HttpConnectionHost& host, const HttpServerLimits& limits);
    ~HttpEventLoop() { Stop(); }
    HttpEventLoop(const HttpEventLoop&) = delete;
    HttpEventLoop& operator=(const HttpEventLoop&) = delete;

    // Serves the connections accepted on listenFd (not owned) until Stop.
    bool Start(int listenFd);
    // Ends every connection and joins the threads.
    void Stop();
    int ActiveConnections() const { return slots_.Active(); }

private:
    using Clock = HttpConnection::Clock;
    using Phase = HttpConnection::Phase;

    void Run(int epoll, bool keepsTime);
    std::shared_ptr<HttpConnection> Find(uint64_t id);
    std::vector<std::shared_ptr<HttpConnection>> All();
    void AcceptAll(int epoll);
    int AcceptOne(uint32_t& peer);
    void PauseAccepting();
    void ResumeAccepting();
    void Admit(int fd, uint32_t peer, int epoll);
    bool GiveWayIdle();
    // At the end of a turn on c (its mutex held): whether it waits among the keep-alive connections.
    void ListIfIdle(const std::shared_ptr<HttpConnection>& c);
    void Unlist(HttpConnection& c);
    void OnEvent(HttpConnection& c, uint32_t events);
    void Receive(HttpConnection& c);
    void Advance(HttpConnection& c);
    bool TakeHeader(HttpConnection& c, size_t length);
    void TakeBody(HttpConnection& c);
    void Discard(HttpConnection& c);
    void Submit(HttpConnection& c);
    void ServeWhileWhole(HttpConnection& c);
    void ReplyDone(HttpConnection& c);
    void SendRest(HttpConnection& c);
    void Answer(HttpConnection& c, int status);
    void StartLinger(HttpConnection& c);
    void BecomeIdle(HttpConnection& c);
    void CheckDeadlines();
    void CheckDeadline(HttpConnection& c, Clock::time_point now);
    void Arm(HttpConnection& c, uint32_t events);
    void Close(HttpConnection& c);

    HttpConnectionHost& host_;
    const HttpServerLimits limits_;
    ConnectionSlots slots_;
    int listen_ = -1;
    std::vector<int> epolls_;  // the waiting sets
    int wake_ = -1;
    std::atomic<bool> acceptPaused_{false};
    std::atomic<bool> stopping_{false};
    std::atomic<int> relays_{0};
    std::atomic<uint64_t> lastId_{1};
    std::mutex tableMutex_;  // after a connection's own mutex, never before
    std::unordered_map<uint64_t, std::shared_ptr<HttpConnection>> connections_;  // under tableMutex_
    // Keep-alive connections waiting for a request, the longest waiting first: each one that gives
    // way leaves the list at once, so threads that accept at the same time close different ones.
    std::mutex idleMutex_;  // after a connection's own mutex; only tried for a connection while held
    std::list<std::shared_ptr<HttpConnection>> idle_;  // under idleMutex_
    std::vector<plat::Thread> threads_;
    Clock::time_point lastCheck_{};  // the time keeper's only
};

}  // namespace zkf
