#pragma once
// The server's guards against slow, idle and greedy clients, and against a forward target that
// stops answering.
#include <cstdint>

#include "framework/core/log/RepeatedLineSummary.h"

namespace zkf {

struct HttpServerLimits {
    int headerDeadlineMs = 20000;  // a request's header, from its first byte (a new connection's: from accept)
    int bodyGraceMs = 20000;       // a body may take this long plus one second per minimum-rate bytes
    int bodyMinBytesPerSecond = 500;
    int receiveTimeoutMs = 30000;  // silence within a request
    int idleTimeoutMs = 120000;    // between keep-alive requests
    // A reply that a client reads too slowly: closed when nothing of it left for replyStallMs, or
    // when a window of replyWindowMs carried fewer than replyMinBytesPerSecond on average.
    int replyStallMs = 20000;
    int replyWindowMs = 10000;
    int replyMinBytesPerSecond = 1024;
    int sendTimeoutMs = 60000;         // each send of a relayed reply (a relay holds its thread)
    int maxConnections = 4096;         // above it: the longest-idle keep-alive gives way, else 503
    int maxConnectionsPerAddress = 0;  // one client address; 0: a sixteenth of maxConnections
    int workers = 32;                  // threads that wait on every connection and serve complete requests
    int maxRelays = 0;                 // relays at once (each holds a thread); 0: half the workers
    int64_t uploadCap = 64ll << 20;    // one request body served here (relayed bodies are streamed)
    int64_t bodyMemory = 128ll << 20;  // the bodies of all connections together; above it: 503 and close
    int64_t bodyReserve = 0;           // of bodyMemory, only for requests with credentials; 0: a quarter
    int forwardConnectSeconds = 3;
    int forwardTimeoutMs = 30000;  // each receive from the forward target
    RepeatedLineLimits logLines;   // the lines a client can make the server repeat

    int PerAddressCap() const {
        const int cap = maxConnectionsPerAddress > 0 ? maxConnectionsPerAddress : maxConnections / 16;
        return cap > 0 ? cap : 1;
    }
    int64_t BodyReserve() const { return bodyReserve > 0 ? bodyReserve : bodyMemory / 4; }
    int RelayCap() const {
        const int cap = maxRelays > 0 ? maxRelays : workers / 2;
        return cap > 0 ? cap : 1;
    }
};

}  // namespace zkf
