/*
 * Registers each log source once, on first call, and returns the same identifier afterwards.
 */
#include "engine/store/StoreLog.h"

namespace jx {

zkf::LogSourceId JovarexLogSource() {
    static const zkf::LogSourceId id = zkf::TheLog().RegisterSource("Jovarex");
    return id;
}

zkf::LogSourceId NetworkLogSource() {
    static const zkf::LogSourceId id = zkf::TheLog().RegisterSource("Network");
    return id;
}

}  // namespace jx
