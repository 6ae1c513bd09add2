#include "engine/store/StoreLog.h"

LogSourceId JovarexLogSource() {
    static const LogSourceId id = TheLog().RegisterSource("Jovarex");
    return id;
}

LogSourceId NetworkLogSource() {
    static const LogSourceId id = TheLog().RegisterSource("Network");
    return id;
}
