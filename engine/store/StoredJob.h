#pragma once
// One job on the disk array: its header, info file, state and preview, the printer mode it
// prints with, and the two sides of its files: the writer while it arrives, the reader for
// printing and rebuilding.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "engine/printer/PrintModeRecord.h"
#include "engine/store/JobHeader.h"
#include "engine/store/JobReader.h"
#include "engine/store/JobStripes.h"
#include "engine/store/JobWriter.h"
#include "platform/gfx/Bitmap.h"

namespace jx {

class ChannelDump;
class DiskArray;
struct JobEnvironment;

class StoredJob {
public:
    static constexpr int kChannels = kJobChannels;
    static constexpr int kCacheSlots = JobReader::kCacheSlots;
    static constexpr uint32_t kMaxCopyColumns = JobReader::kMaxCopyColumns;
    static constexpr size_t kNameSize = kJobNameSize;
    static constexpr uint32_t kMaxBytesPerLine = kMaxJobBytesPerLine;
    static constexpr uint32_t kMaxLines = kMaxJobLines;

    enum State : uint8_t { kNone = 0, kReceiving = 1, kStored = 3, kError = 4 };
    // The text of a stored job opened without its parity.
    static constexpr const char* kRedundancyLost = "<Redundancy lost!>";

    explicit StoredJob(JobEnvironment& environment);
    // A job still receiving is failed and its files deleted; a job open for reading is released.
    ~StoredJob();
    StoredJob(const StoredJob&) = delete;
    StoredJob& operator=(const StoredJob&) = delete;

    // Clears everything and takes the array's geometry; with a name, reads its info file.
    bool Init(const char* name, bool skipCheck);
    bool ReadInfo(const std::string& path, bool skipCheck);
    bool WriteInfo();
    // Chooses the printer mode matching the job; none: state 4, "<Invalid print mode!>".
    bool CheckPrintMode();
    static const PrintModeRecord* ChoosePrintMode(const JobHeader& header, std::span<const PrintModeRecord> modes);

    // Write side, in this order. With pack threads set (before CreateFiles; Init keeps it),
    // lines are packed and written on threads of the job's own while the next ones arrive.
    void SetPackThreads(int threads, size_t queueBytes) {
        packThreads_ = threads;
        queueBytes_ = queueBytes;
    }
    bool CreateFiles();
    // Where the next line can be filled in place: kChannels buffers of 1 + BytesPerLine() bytes,
    // flag bytes 0, valid until that line's WriteLine. Waits while the queue is full. Null when
    // lines are not queued (or the job failed): WriteLine then takes any buffers.
    uint8_t* const* LineBuffers();
    // channels[c]: flag byte then bytes-per-line pixel bytes; null = absent. Queued lines report
    // a write failure with a later line or at Commit.
    bool WriteLine(const uint8_t* const channels[kChannels]);
    bool Commit();
    bool Close() { return Commit(); }
    // Ends a job that failed while it arrived: state 4 with message (null keeps the text already
    // set), its receiving files deleted on every member and what CreateFiles opened released.
    // Its record stays for the operator. Safe at any point, repeatable; a stored job or one
    // open for reading is left alone.
    void Abort(const char* message);

    // Read side: OpenForRead, FetchLine from any thread (each its own slot), then Commit.
    bool OpenForRead(uint64_t* bytesMapped, uint32_t repeatWidth);
    FetchedLine FetchLine(uint32_t line, uint32_t copyColumn, uint32_t slot) {
        return reader_.FetchLine(line, copyColumn, slot);
    }

    bool DataFilesPresent() const;
    // Rewrites the missing member's data file (and, for the parity member, its index) from
    // the others; progress gets the lines done. The job must be open for reading.
    bool RestoreMissingDisk(const std::function<void(int32_t)>& progress = {});
    // A job stored before content records, open for reading: when every member's files are
    // there and its parity checks, its record is made from what the files hold and written on
    // every member. False when it was not given.
    bool GiveContentRecord();
    void DeleteFiles();
    // A job deleted for good: its info files are gone from the disks before anything else.
    static void DeleteJobFiles(const DiskArray& array, const char* name);
    // Whether the job can be read: every data member's data file whole (as long as its index
    // says), or all but one with a whole parity to stand in for it (whether or not the array
    // counts that member missing), and an index and info file on some member. On a whole
    // array, redundancyLost tells that its parity files are gone or not whole, and lackingMember
    // names a member present whose data file is missing, short or unreadable. faults names
    // each file that is not whole and its disk ("its data file on disk [E] is short").
    static bool CheckJobFiles(const DiskArray& array, const char* name, uint64_t* size, bool* redundancyLost = nullptr,
                              int* lackingMember = nullptr, std::string* faults = nullptr);
    void MakeThumbnail();

    // A plain job name: not empty, shorter than 24 bytes, no '/' and not "." or "..".
    static bool IsValidName(const char* name);

    JobHeader& Header() { return header_; }
    const JobHeader& Header() const { return header_; }
    // RGB preview, previewWidth x previewHeight x 3 bytes, set by the receiver.
    std::vector<uint8_t>& Preview() { return preview_; }
    const plat::Bitmap& Thumbnail() const { return thumbnail_; }
    const PrintModeRecord& PrintMode() const { return printMode_; }
    const char* Name() const { return name_; }
    uint8_t GetState() const { return state_.load(); }
    uint32_t LinesWritten() const { return linesWritten_.load(); }
    std::string Message() const;
    // Why the job could not be stored, when a file operation failed: "member N: <system text>";
    // empty otherwise. For the thread that receives the job.
    std::string FailureCause() const;
    bool Receiving() const { return receiving_.load(); }
    float SizeMB() const { return sizeMB_; }
    double WidthMm() const { return widthMm_; }
    double LengthMm() const { return lengthMm_; }
    uint32_t BytesPerLine() const { return bpl_; }
    uint32_t BitsPerPixel() const { return bitsPerPixel_; }
    uint32_t PixelsPerByte() const { return pixelsPerByte_; }
    uint32_t BlockBufferSize() const { return blockBufferSize_; }
    uint32_t CopyCount() const { return copyCount_; }
    int MissingMember() const { return geometry_.missing; }
    bool DumpsOpen() const { return dump_ != nullptr; }
    // Set by the layout when the job is placed overlapping another.
    bool overlap = false;

private:
    void Clear();
    void Fail(const char* message);
    void SetMessage(const char* message);
    std::string Path(int member, const char* sub, const char* extension) const;
    void OpenDumps();
    void CloseDumps();
    void KeepWriterError();
    // A member that refused one of the job's files is failed for the rest of the run.
    void ReportRefusingMember();
    bool WriteContentRecord();
    void HealMismatchedMember();
    void EndJobWrite();

    JobEnvironment& environment_;
    DiskArray& array_;

    JobHeader header_;
    std::vector<uint8_t> preview_;
    plat::Bitmap thumbnail_;
    double widthMm_ = 0;
    double lengthMm_ = 0;
    PrintModeRecord printMode_;
    uint32_t pixelsPerByte_ = 4;
    uint32_t bitsPerPixel_ = 2;
    std::atomic<bool> receiving_{false};
    float sizeMB_ = 0;
    std::atomic<uint8_t> state_{kNone};
    mutable std::mutex messageMutex_;
    std::string message_;
    char name_[kNameSize] = {};

    // The array's geometry when the job was opened.
    StripeGeometry geometry_;

    uint32_t bpl_ = 0;
    std::atomic<uint32_t> linesWritten_{0};
    uint32_t blockBufferSize_ = 0;
    uint32_t copyCount_ = 1;
    int packThreads_ = 0;
    size_t queueBytes_ = 0;
    int error_ = 0;
    int errorMember_ = -1;
    // The info file's size and checksum as WriteInfo last wrote it.
    JobContentFile infoContent_;
    // Begun without a member of the array: counted by the array until the job ends.
    std::atomic<bool> writtenWithoutMember_{false};

    JobWriter writer_;
    JobReader reader_;
    std::unique_ptr<ChannelDump> dump_;
};

}  // namespace jx
