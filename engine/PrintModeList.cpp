/*
 * Turns a printer's mode-list reply into records and picks the first one matching a job.
 * FindPrintMode compares resolution, depth and two parameter bytes exactly, then checks the job's
 * level bits against the mode's mask.
 */
#include "engine/PrintModeList.h"

#include <cctype>
#include <cstring>

PrintModeList ParsePrintModeList(std::span<const uint8_t> reply)
{
    PrintModeList modes;
    // Integer division drops any trailing bytes too few for a whole record.
    const std::size_t count = reply.size() / sizeof(PrintModeRecord);
    modes.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        PrintModeRecord mode;
        std::memcpy(&mode, reply.data() + i * sizeof(PrintModeRecord), sizeof mode);
        if (mode.EndsList())
            break;
        if (mode.name[1] == 's')
            mode.id = static_cast<uint8_t>(std::tolower(mode.id));
        modes.push_back(mode);
    }
    return modes;
}

uint8_t JobLevelMask(const uint8_t (&levels)[3])
{
    uint8_t mask = 0;
    for (uint8_t level : levels)
        if (level >= 1 && level <= 8)
            mask |= static_cast<uint8_t>(1u << (level - 1));
    return mask;
}

bool LevelMaskAccepts(uint8_t modeMask, uint8_t jobMask)
{
    if (modeMask == 0 || modeMask == 15)
        return true;
    // Levels {1, 3, 0} give mask 5: a mode mask of 7 accepts it, 4 does not, and a job with no
    // levels in 1..8 is refused here.
    return jobMask != 0 && (modeMask & jobMask) == jobMask;
}

const PrintModeRecord* FindPrintMode(const PrintModeList& modes, const PrintModeQuery& job)
{
    const uint8_t jobMask = JobLevelMask(job.levels);
    for (const PrintModeRecord& mode : modes) {
        if (mode.xDpi == job.xDpi && mode.yDpi == job.yDpi && mode.depth == job.depth &&
            mode.parameter1 == job.parameter1 && mode.parameter3 == job.parameter3 &&
            LevelMaskAccepts(mode.levelMask, jobMask))
            return &mode;
    }
    return nullptr;
}
