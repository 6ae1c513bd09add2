#pragma once
// One job on the disk array. While it arrives, each line is packed per channel and written
// to the member chosen by its line number, with the XOR parity of every stripe on the parity
// member; for printing, the data files are mapped and lines are unpacked on demand, a missing
// member's lines being rebuilt from parity.
#include <array>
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
#include "engine/store/JobIndexEntry.h"
#include "platform/gfx/Bitmap.h"

namespace jx {

class ChannelDump;
class DiskArray;
struct JobEnvironment;

// The eight channel lines of a fetched line: each points at a flag byte followed, when the
// flag is 1, by bytes-per-line packed pixels. ok is false for a line that could not be read.
struct FetchedLine {
    std::array<const uint8_t*, 8> channels{};
    bool ok = false;
};

class StoredJob {
public:
    static constexpr int kChannels = 8;
    static constexpr int kCacheSlots = 64;
    static constexpr uint32_t kMaxCopyColumns = 64;
    static constexpr size_t kNameSize = 24;
    // Limits on what the RIP may announce, so a header from the wire cannot ask for
    // unbounded buffers.
    static constexpr uint32_t kMaxBytesPerLine = 1u << 20;
    static constexpr uint32_t kMaxLines = 1u << 26;

    enum State : uint8_t { kNone = 0, kReceiving = 1, kStored = 3, kError = 4 };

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

    // Write side, in this order.
    bool CreateFiles();
    // channels[c]: flag byte then bytes-per-line pixel bytes; null = absent.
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
    FetchedLine FetchLine(uint32_t line, uint32_t copyColumn, uint32_t slot);
    bool MapDataFile(int member, const char* name, uint64_t* size);
    void UnmapDataFile(int member);

    bool DataFilesPresent() const;
    // Rewrites the missing member's data file (and, for the parity member, its index) from
    // the others; progress gets the lines done. The job must be open for reading.
    bool RestoreMissingDisk(const std::function<void(int32_t)>& progress = {});
    void DeleteFiles();
    static void DeleteJobFiles(const DiskArray& array, const char* name);
    static bool CheckJobFiles(const DiskArray& array, const char* name, uint64_t* size);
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
    bool Receiving() const { return receiving_.load(); }
    float SizeMB() const { return sizeMB_; }
    double WidthMm() const { return widthMm_; }
    double LengthMm() const { return lengthMm_; }
    uint32_t BytesPerLine() const { return bpl_; }
    uint32_t BitsPerPixel() const { return bitsPerPixel_; }
    uint32_t PixelsPerByte() const { return pixelsPerByte_; }
    uint32_t BlockBufferSize() const { return blockBufferSize_; }
    uint32_t CopyCount() const { return copyCount_; }
    int MissingMember() const { return missing_; }
    bool DumpsOpen() const { return dump_ != nullptr; }
    // Set by the layout when the job is placed overlapping another.
    bool overlap = false;

private:
    struct Member {
        int fd = -1;
        uint64_t writeOffset = 0;
        uint32_t blockSize = 0;
        std::vector<uint64_t> buffer;  // 8-byte words, so parity is computed in words
        const uint8_t* map = nullptr;
        uint64_t mapSize = 0;
        bool present = false;  // the data file is there (it may be 0 bytes)
    };

    void Clear();
    void TakeGeometry();
    void Fail(const char* message);
    void SetMessage(const char* message);
    std::string Path(int member, const char* sub, const char* extension) const;
    bool CreateMemberFiles(int64_t seconds);
    bool ChooseName(int64_t seconds);
    void OpenDumps();
    void CloseDumps();
    bool WriteBlock(int member, const uint8_t* data, uint32_t size);
    void WriteStripeParity(uint32_t stripe, int lastMember);
    bool WriteIndexFiles();
    bool MoveIntoPlace();
    void CloseMemberFiles(bool* ok);
    void ReleaseBuffers();
    void DeleteAllFiles();
    void DeleteReceivingFiles();
    bool ReadIndexFile(int member, void* entries, uint64_t bytes);
    bool CheckIndexBounds() const;
    void RebuildStripeBlock(uint32_t stripe, int member, uint8_t* out) const;
    uint32_t ParityOfStripe(uint32_t stripe, uint8_t* out) const;
    const uint8_t* BlockOf(uint32_t line) const;
    bool UnpackBlock(const uint8_t* block, const LineIndexEntry& entry, uint8_t* out, FetchedLine* result) const;
    uint32_t DataMemberOf(uint32_t line) const { return line % dataDisks_; }
    uint32_t StripeCount() const { return (header_.lines + dataDisks_ - 1) / dataDisks_; }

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
    int configured_ = 0;
    uint32_t dataDisks_ = 0;
    int parityMember_ = -1;  // -1 without parity
    int missing_ = -1;
    int readFrom_ = 0;
    std::array<Member, 8> members_{};

    uint32_t bpl_ = 0;
    std::atomic<uint32_t> linesWritten_{0};
    uint32_t stripeLargest_ = 0;
    uint32_t blockBufferSize_ = 0;
    bool writeFailed_ = false;
    bool openForRead_ = false;
    std::vector<uint64_t> parityBuffer_;
    std::vector<uint8_t> packBuffer_;

    std::vector<LineIndexEntry> lineIndex_;
    std::vector<ParityIndexEntry> parityIndex_;

    // Line cache: kCacheSlots x copy columns buffers of blockBufferSize + 100 bytes.
    std::unique_ptr<uint8_t[]> cache_;
    uint32_t cacheColumns_ = 0;
    uint32_t copyCount_ = 1;

    // The rebuilt block of the missing member's line in the last stripe rebuilt.
    mutable std::mutex rebuildMutex_;
    std::vector<uint64_t> rebuilt_;
    int64_t rebuiltStripe_ = -1;

    std::unique_ptr<ChannelDump> dump_;
};

}  // namespace jx
