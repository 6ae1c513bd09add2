// The web server alone, for tests/bench/http_wrk.sh: a small JSON resource at /jovarex/json/bench
// and the web root of the given folder, on 127.0.0.1 at the given port, until standard input
// closes. Run without arguments it says how to use it and ends.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "framework/core/net/ZKFsocket.h"
#include "framework/http/replies/WebRoot.h"
#include "framework/http/resources/ZKFhttpresource.h"
#include "framework/http/server/ZKFhttp.h"

using namespace zkf;

namespace {

class BenchJson : public ZKFhttpresource {
public:
    BenchJson() { SetPath("/json/bench", 0, true); }
    HttpResult HandleRequest(HttpRequest*) override {
        JsonBegin();
        JsonString("machine", "%s", "bench");
        JsonInt("state", 3);
        JsonArray("disks");
        for (int i = 0; i < 4; ++i) JsonArrayInt(i);
        JsonArray(nullptr);
        JsonEnd();
        return HTTP_REPLY;
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::printf("usage: %s <port> <folder holding HTTP/>   (serves until stdin closes)\n", argv[0]);
        return 0;
    }
    BenchJson json;
    WebRoot::SetBaseFolder(argv[2]);
    ZKFsocket::SetListenAddress("127.0.0.1");
    HttpServerLimits limits;
    ZKFhttp server("/jovarex/", limits);
    if (!server.Start(static_cast<uint16_t>(std::atoi(argv[1])))) {
        std::fprintf(stderr, "cannot listen on port %s\n", argv[1]);
        return 1;
    }
    std::printf("listening on %d\n", int(server.LocalPort()));
    std::fflush(stdout);
    char scrap[256];
    while (read(0, scrap, sizeof scrap) > 0) {}
    server.Stop();
    return 0;
}
