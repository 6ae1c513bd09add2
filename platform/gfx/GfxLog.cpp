/*
 * Routes formatted log lines to one process-wide sink, or to stderr while none is set.
 */
#include "platform/gfx/GfxLog.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace plat {
namespace {

struct SinkHolder {
    std::mutex mutex;
    GfxLogSink sink;
};

SinkHolder& Holder() {
    // Never destroyed, so logging during exit still finds it.
    static SinkHolder* holder = new SinkHolder;
    return *holder;
}

}  // namespace

void SetGfxLogSink(GfxLogSink sink) {
    std::lock_guard lock(Holder().mutex);
    Holder().sink = std::move(sink);
}

void GfxLog(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // Lines longer than 511 bytes are cut. The sink runs under the lock, so it must not call
    // GfxLog itself.
    std::lock_guard lock(Holder().mutex);
    if (Holder().sink)
        Holder().sink(text);
    else
        std::fprintf(stderr, "%s\n", text);
}

}  // namespace plat
