#pragma once
// What a stored job needs from the application besides the array: the printer's modes,
// the dump switch, the job name counter and the dump folder. The application builds one and
// hands it to every job; tests build their own.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/printer/PrintModeRecord.h"

namespace jx {

class DiskArray;

using PrintModeList = std::shared_ptr<const std::vector<PrintModeRecord>>;

struct JobEnvironment {
    DiskArray* array = nullptr;
    // The printer's mode list as last received; null or empty while the printer has not
    // answered (then no mode matches).
    std::function<PrintModeList()> printModes;
    // "-dump_source" or the panel's switch; read once per job when its files are created.
    std::function<bool()> dumpSource;
    std::string dumpFolder = "Dump";
    // Last counter used in job names "%d-%d"; wraps from 255 to 0.
    std::atomic<uint8_t> jobNameCounter{0};
    // Seconds since 1970 for job names (tests replace it).
    std::function<int64_t()> now;
};

}  // namespace jx
