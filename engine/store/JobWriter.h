#pragma once
// The write side of a stored job: while the job arrives, each line is packed per channel and
// written to the member chosen by its line number, with the XOR parity of every stripe on the
// parity member; at the end the index files are written and the files moved into place.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/store/JobContent.h"
#include "engine/store/JobIndexEntry.h"
#include "engine/store/JobStripes.h"

namespace jx {

class ChannelDump;
class DiskArray;

class JobWriter {
public:
    explicit JobWriter(const DiskArray& array);
    ~JobWriter();
    JobWriter(const JobWriter&) = delete;
    JobWriter& operator=(const JobWriter&) = delete;

    // Names the job "<seconds>-<counter>" (a name any member's files carry takes the next counter) and creates its
    // receiving data file on every member but the missing one; a member whose file cannot be made
    // becomes the job's missing member (geometry.missing) when parity can stand in for it.
    // False when the job cannot be stored; name is cleared when every name tried was in use.
    bool Create(StripeGeometry& geometry, int64_t seconds, std::atomic<uint8_t>& counter, char (&name)[kJobNameSize]);
    // The index tables and packing buffers for lines of bytesPerLine bytes; false without memory.
    bool Allocate(uint32_t lines, uint32_t bytesPerLine);
    uint32_t BufferSize() const { return blockBufferSize_; }

    // channels[c]: flag byte then bytes-per-line pixel bytes; null = absent. False on a write
    // error (logged) or a line beyond the job; the writer stays failed.
    bool WriteLine(uint32_t line, const uint8_t* const channels[kJobChannels], ChannelDump* dump,
                   uint32_t bitsPerPixel);
    bool Failed() const;
    // The first file error of the job: its errno and member (-1 when no member's file failed).
    int Error() const { return error_.load(); }
    int ErrorMember() const { return errorMember_.load(); }

    // Receiving in stages (after Allocate): the caller fills lines, packThreads threads pack them
    // and one thread per member writes its blocks in batches. At most about budgetBytes of lines
    // wait in between, so a slow member slows the caller instead of growing a queue. False when
    // the threads cannot start; WriteLine then stays the way in.
    bool StartPipeline(int packThreads, size_t budgetBytes);
    bool Pipelined() const { return pipeline_ != nullptr; }
    // Buffers for the next line: kJobChannels of 1 + bytes-per-line bytes, flag bytes 0. Waits
    // for room; null once a stage failed.
    uint8_t* const* NextLineBuffers();
    // Hands over the next line; channels not in the buffers NextLineBuffers gave are copied.
    // False once a stage failed (logged); the writer stays failed.
    bool SubmitLine(uint32_t line, const uint8_t* const channels[kJobChannels]);

    // Closes the member files, syncing them first when sync is set; false when that failed. A
    // pipeline is drained first when sync is set, and stopped unwritten otherwise.
    bool CloseFiles(bool sync);
    bool WriteIndexFiles();
    // What the job's data and index files hold, for its content record (after WriteIndexFiles).
    void FillContent(JobContentRecord* record) const;
    // Renames the receiving files to the stored ones and syncs the folders.
    bool MoveIntoPlace();
    // Frees the buffers and forgets the job.
    void Reset();

private:
    class Pipeline;

    struct Member {
        int fd = -1;
        uint64_t writeOffset = 0;
        uint32_t blockSize = 0;
        std::vector<uint64_t> buffer;  // 8-byte words, so parity is computed in words
    };

    std::string Path(int member, const char* sub, const char* extension) const;
    bool NameCarried() const;
    // Packs the present channels of one line into block; the packed size, *mask its channels.
    uint32_t PackLine(const uint8_t* const channels[kJobChannels], uint8_t* block, uint8_t* mask) const;
    bool WriteBlock(int member, const uint8_t* data, uint32_t size);
    // Logs a failed file operation with the job, the member and the cause, and keeps the first.
    void NoteError(const char* what, int member, int error);
    void KeepFirstError(int member, int error);
    void WriteStripeParity(uint32_t stripe, int lastMember);

    const DiskArray& array_;
    StripeGeometry geometry_;
    char name_[kJobNameSize] = {};
    uint32_t lines_ = 0;
    uint32_t bpl_ = 0;
    std::array<Member, 8> members_{};
    uint32_t stripeLargest_ = 0;
    uint32_t blockBufferSize_ = 0;
    bool failed_ = false;
    std::atomic<int> error_{0};
    std::atomic<int> errorMember_{-1};
    std::vector<uint64_t> parityBuffer_;
    std::vector<LineIndexEntry> lineIndex_;
    std::vector<ParityIndexEntry> parityIndex_;
    // Each member's data file's checksum, taken as its blocks are written (or would be, for
    // the missing member), and the index files'.
    std::array<ContentSum, 8> dataSums_;
    uint64_t lineIndexSum_ = 0;
    uint64_t parityIndexSum_ = 0;
    std::unique_ptr<Pipeline> pipeline_;
};

// Hands one line's channels to a source dump, absent ones as empty.
void DumpLine(ChannelDump& dump, const uint8_t* const channels[kJobChannels], uint32_t bytesPerLine,
              uint32_t bitsPerPixel);

}  // namespace jx
