#pragma once
// The server's guards against slow, idle and greedy clients, and against a forward target that
// stops answering.
#include <cstdint>

namespace zkf {

struct HttpServerLimits {
    int receiveTimeoutMs = 30000;    // within a request: header and body
    int idleTimeoutMs = 120000;      // between keep-alive requests
    int sendTimeoutMs = 60000;       // a client that stops reading a reply
    int maxConnections = 128;        // above it: 503 and close
    int64_t uploadCap = 64ll << 20;  // request bodies served here (relayed bodies are streamed)
    int forwardConnectSeconds = 3;
    int forwardTimeoutMs = 30000;  // each receive from the forward target
};

}  // namespace zkf
