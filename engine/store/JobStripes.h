#pragma once
// What the job writer, the job reader and the job record share: how a job's lines are spread
// over the array's members, and where its files lie on each member.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace jx {

class DiskArray;

constexpr int kJobChannels = 8;
constexpr size_t kJobNameSize = 24;
// Limits on what the RIP may announce, so a header from the wire cannot ask for unbounded
// buffers.
constexpr uint32_t kMaxJobBytesPerLine = 1u << 20;
constexpr uint32_t kMaxJobLines = 1u << 26;

// The array's geometry as a job saw it when it was opened. missing is the member the job has
// no file on: the array's missing member, or one whose file could not be made or read.
struct StripeGeometry {
    int configured = 0;
    uint32_t dataDisks = 0;
    int parityMember = -1;  // -1 without parity
    int missing = -1;
    int readFrom = 0;

    static StripeGeometry Of(const DiskArray& array);
    uint32_t DataMemberOf(uint32_t line) const { return line % dataDisks; }
    uint32_t StripeCount(uint32_t lines) const { return (lines + dataDisks - 1) / dataDisks; }
};

inline uint64_t RoundUp8(uint64_t n) {
    return (n + 7) & ~uint64_t{7};
}

// One line's block buffer: the worst case of all eight channels packed, a whole number of
// words so the parity is computed in words.
uint32_t BlockBufferSize(uint32_t bytesPerLine);

// -1 when the file is not there.
int64_t JobFileSize(const std::string& path);

// How far each data file must reach for a job's index file: (*ends)[k] is the end of the last
// block of entries k, k + stride, k + 2 stride... A line index with stride = data members gives
// every data member's end; the parity's stripe index with stride 1 gives the parity file's.
// False when the index cannot be read, is not whole entries or places a block anywhere but
// right after the one before it.
bool DataEndsFromIndex(const std::string& indexPath, uint32_t stride, std::vector<uint64_t>* ends);

// "<member folder>/<sub>/<name><extension>"; "" when the member has no disk.
std::string JobFilePath(const DiskArray& array, int member, const char* sub, const char* name, const char* extension);

enum class JobFileSet {
    kReceiving,  // the files of a job still arriving
    kStored,     // data, index and info files
    kAll,
};
// Deletes the set of files of the job called name on the first `members` members.
void DeleteJobFileSet(const DiskArray& array, int members, const char* name, JobFileSet set);

}  // namespace jx
