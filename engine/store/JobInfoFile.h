#pragma once
// A job's info file (".image"): its name, its state, the job header and the RGB preview.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/store/JobHeader.h"

namespace jx {

#pragma pack(push, 1)
struct JobInfoPrefix {
    static constexpr size_t kNameSize = 24;

    char name[kNameSize] = {};  // NUL-padded
    uint8_t state = 0;          // 1 receiving, 3 stored, 4 error
    JobHeader header;
};
#pragma pack(pop)

static_assert(sizeof(JobInfoPrefix) == 537);
static_assert(offsetof(JobInfoPrefix, state) == 24);
static_assert(offsetof(JobInfoPrefix, header) == 25);

struct JobInfo {
    JobInfoPrefix prefix;
    std::vector<uint8_t> preview;  // previewWidth x previewHeight x 3 bytes R, G, B, rows top-down
};

// Bytes of the preview the header announces; -1 when its size is negative.
int64_t JobInfoPreviewBytes(const JobHeader& header);

// Reads and checks a whole info file: the preview must match the header's size exactly.
bool ReadJobInfoFile(const std::string& path, JobInfo* info);
// Writes the file and syncs it; a failed write leaves no file behind.
bool WriteJobInfoFile(const std::string& path, const JobInfoPrefix& prefix, const std::vector<uint8_t>& preview);

}  // namespace jx
