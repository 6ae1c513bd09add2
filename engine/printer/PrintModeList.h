#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "engine/printer/PrintModeRecord.h"

namespace jx {

// The printer's modes in list order, without the terminating record.
using PrintModes = std::vector<PrintModeRecord>;
// What readers hold: an immutable snapshot, so a reconnection that replaces the list never
// frees one under them. (The job store names the same type.)
using PrintModeList = std::shared_ptr<const std::vector<PrintModeRecord>>;

// An XR_PRINTMODE_LIST reply: whole records only, up to the first one whose id is 0. A mode
// whose name's second character is 's' gets its id letter in lower case.
PrintModes ParsePrintModeList(std::span<const uint8_t> reply);

}  // namespace jx
