#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "engine/PrintModeRecord.h"

// The printer's modes in list order, without the terminating record. Readers hold a
// snapshot, so a reconnection that replaces the list never frees one under them.
using PrintModeList = std::vector<PrintModeRecord>;
using PrintModeListSnapshot = std::shared_ptr<const PrintModeList>;

// An XR_PRINTMODE_LIST reply: whole records only, up to the first one whose id is 0. A mode
// whose name's second character is 's' gets its id letter in lower case.
PrintModeList ParsePrintModeList(std::span<const uint8_t> reply);

// What a job asks of a mode.
struct PrintModeQuery {
    uint16_t xDpi = 0;
    uint16_t yDpi = 0;
    uint8_t depth = 0;          // the job's dpd
    uint8_t parameter1 = 0;     // the job's first P byte
    uint8_t parameter3 = 0;     // the job's fourth P byte
    uint8_t levels[3] = {};     // the job's first three level bytes
};

// Bit level-1 for each of the three level bytes that is not 0; levels outside 1..8 set no bit
// (they cannot be drop levels, and a shift by them would be undefined).
uint8_t JobLevelMask(const uint8_t (&levels)[3]);

// A mode mask of 0 or 15 accepts any levels; otherwise it must hold every bit of the job's.
bool LevelMaskAccepts(uint8_t modeMask, uint8_t jobMask);

// The first mode in list order that fits the job, or null (also for an empty list).
const PrintModeRecord* FindPrintMode(const PrintModeList& modes, const PrintModeQuery& job);
