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
    int receiveTimeoutMs = 30000;      // silence within a request
    int idleTimeoutMs = 120000;        // between keep-alive requests
    int sendTimeoutMs = 60000;         // a client that stops reading a reply
    int maxConnections = 128;          // above it: 503 and close
    int maxConnectionsPerAddress = 0;  // one client address; 0: a quarter of maxConnections
    int64_t uploadCap = 64ll << 20;    // one request body served here (relayed bodies are streamed)
    int64_t bodyMemory = 128ll << 20;  // the bodies of all connections together; above it: 503 and close
    int forwardConnectSeconds = 3;
    int forwardTimeoutMs = 30000;  // each receive from the forward target
    RepeatedLineLimits logLines;   // the lines a client can make the server repeat

    int PerAddressCap() const {
        const int cap = maxConnectionsPerAddress > 0 ? maxConnectionsPerAddress : maxConnections / 4;
        return cap > 0 ? cap : 1;
    }
};

}  // namespace zkf
