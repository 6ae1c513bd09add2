#pragma once
// Where requests outside the server's root go: another web server (the printer's). A record is
// never changed once published; a new forward replaces it whole.
#include <cstdint>

namespace zkf {

struct HttpForward {
    char prefix[64] = {};  // "*": everything outside the root; else the URLs beginning with it
    char host[64] = {};    // dotted IPv4 address
    uint32_t port = 0;
};

}  // namespace zkf
