#include "engine/store/StoredJob.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <new>

#include "engine/store/ChannelDump.h"
#include "engine/store/DiskArray.h"
#include "engine/store/JobEnvironment.h"
#include "engine/store/JobInfoFile.h"
#include "engine/store/LineCodec.h"
#include "engine/store/StoreLog.h"
#include "framework/core/util/RandomGenerator.h"
#include "platform/os/FileOps.h"

namespace jx {

namespace {

constexpr const char* kInvalidPrintModeCheck = "<Invalid print mode!>";
constexpr const char* kInvalidPrintMode = "<Invalid print mode>";
constexpr const char* kCannotCreate = "<Cannot create storage file>";
constexpr const char* kIncomplete = "<Incomplete job!>";
constexpr const char* kIndexWriteError = "<Error writing index file!>";
constexpr const char* kInfoWriteError = "<Error writing info file!>";
constexpr const char* kDataWriteError = "<Error writing data file!>";
constexpr const char* kCannotWriteInfo = "<Cannot write job info!>";
constexpr const char* kCannotReadInfo = "<Cannot read job info!>";
constexpr const char* kCannotReadIndex = "<Cannot read index file!>";
constexpr const char* kCannotOpenData = "<Cannot open data file>";
constexpr const char* kCannotOpenParity = "<Cannot open parity file>";

constexpr uint32_t kCacheSlack = 100;
const uint8_t kAbsentChannel[1] = {0};

uint64_t RoundUp8(uint64_t n) {
    return (n + 7) & ~uint64_t{7};
}

// -1 when the file is not there.
int64_t FileSize(const std::string& path) {
    struct stat st {};
    if (path.empty() || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return st.st_size;
}

// Writes a whole file under a temporary name, syncs it and renames it into place.
bool WriteFileAtomically(const std::string& path, const void* data, size_t size) {
    const std::string temporary = path + ".tmp";
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = plat::WriteAll(fd, static_cast<const uint8_t*>(data), size) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    ok = ok && rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok) unlink(temporary.c_str());
    return ok;
}

std::string FolderOf(const std::string& path) {
    return path.substr(0, path.find_last_of('/'));
}

void XorInto(uint8_t* out, const uint8_t* in, size_t size) {
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        uint64_t a, b;
        std::memcpy(&a, out + i, 8);
        std::memcpy(&b, in + i, 8);
        a ^= b;
        std::memcpy(out + i, &a, 8);
    }
    for (; i < size; ++i) out[i] ^= in[i];
}

}  // namespace

StoredJob::StoredJob(JobEnvironment& environment) : environment_(environment), array_(*environment.array) {}

StoredJob::~StoredJob() {
    if (receiving_.load() || openForRead_) Commit();
}

bool StoredJob::IsValidName(const char* name) {
    if (!name || !*name) return false;
    const size_t length = strnlen(name, kNameSize);
    if (length >= kNameSize) return false;
    if (std::strchr(name, '/') || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
    return true;
}

std::string StoredJob::Message() const {
    std::lock_guard lock(messageMutex_);
    return message_;
}

void StoredJob::SetMessage(const char* message) {
    std::lock_guard lock(messageMutex_);
    message_ = message;
}

void StoredJob::Fail(const char* message) {
    SetMessage(message);
    state_ = kError;
}

std::string StoredJob::Path(int member, const char* sub, const char* extension) const {
    return array_.MemberPath(member, sub, std::string(name_) + extension);
}

void StoredJob::Clear() {
    if (receiving_.load() || openForRead_) Commit();
    header_ = JobHeader{};
    preview_.clear();
    thumbnail_ = plat::Bitmap();
    widthMm_ = lengthMm_ = 0;
    printMode_ = PrintModeRecord{};
    pixelsPerByte_ = 4;
    bitsPerPixel_ = 2;
    sizeMB_ = 0;
    state_ = kNone;
    SetMessage("");
    std::memset(name_, 0, sizeof name_);
    members_ = {};
    bpl_ = 0;
    linesWritten_ = 0;
    stripeLargest_ = 0;
    blockBufferSize_ = 0;
    writeFailed_ = false;
    copyCount_ = 1;
    overlap = false;
    ReleaseBuffers();
}

void StoredJob::TakeGeometry() {
    configured_ = std::clamp(array_.ConfiguredDisks(), 0, DiskArray::kMaxDisks);
    dataDisks_ = std::min<uint32_t>(array_.DataDisks(), static_cast<uint32_t>(configured_));
    parityMember_ = array_.HasParity() ? array_.ParityIndex() : -1;
    readFrom_ = array_.ReadFromIndex();
    const int8_t health = array_.Health();
    missing_ =
        (health == DiskArray::kDataDiskMissing || health == DiskArray::kParityDiskMissing) ? array_.MissingIndex() : -1;
}

bool StoredJob::Init(const char* name, bool skipCheck) {
    Clear();
    TakeGeometry();
    if (!name) return true;
    if (!IsValidName(name)) {
        Fail(kCannotReadInfo);
        return false;
    }
    std::snprintf(name_, sizeof name_, "%s", name);
    return ReadInfo(Path(readFrom_, "source", ".image"), skipCheck);
}

bool StoredJob::ReadInfo(const std::string& path, bool skipCheck) {
    JobInfo info;
    if (!ReadJobInfoFile(path, &info)) {
        Fail(kCannotReadInfo);
        return false;
    }
    header_ = info.prefix.header;
    preview_ = std::move(info.preview);
    state_ = info.prefix.state;
    if (!name_[0]) std::snprintf(name_, sizeof name_, "%s", info.prefix.name);
    bitsPerPixel_ = header_.BitsPerPixel();
    pixelsPerByte_ = header_.PixelsPerByte();
    bpl_ = header_.BytesPerLine();
    if (!skipCheck) {
        CheckPrintMode();
        MakeThumbnail();
    }
    return true;
}

const PrintModeRecord* StoredJob::ChoosePrintMode(const JobHeader& header, std::span<const PrintModeRecord> modes) {
    uint32_t jobMask = 0;
    for (uint8_t level : header.levels)
        if (level != 0) jobMask |= level <= 8 ? 1u << (level - 1) : 0x100u;
    for (const PrintModeRecord& mode : modes) {
        if (mode.EndsList()) break;
        if (mode.xDpi != header.xDpi || mode.yDpi != header.yDpi || mode.depth != header.dpd) continue;
        if (mode.parameter1 != header.modeParameter1 || mode.parameter3 != header.modeParameter3) continue;
        const bool anyLevel = mode.levelMask == 0 || mode.levelMask == 15;
        if (anyLevel || (jobMask != 0 && (mode.levelMask & jobMask) == jobMask)) return &mode;
    }
    return nullptr;
}

bool StoredJob::CheckPrintMode() {
    const PrintModeList modes = environment_.printModes ? environment_.printModes() : nullptr;
    const PrintModeRecord* chosen =
        modes ? ChoosePrintMode(header_, std::span<const PrintModeRecord>(*modes)) : nullptr;
    if (!chosen) {
        printMode_ = PrintModeRecord{};
        Fail(kInvalidPrintModeCheck);
        return false;
    }
    printMode_ = *chosen;
    return true;
}

void StoredJob::MakeThumbnail() {
    widthMm_ = header_.xDpi ? header_.width / static_cast<double>(header_.xDpi) * 25.4 : 0;
    lengthMm_ = header_.yDpi ? header_.lines / static_cast<double>(header_.yDpi) * 25.4 : 0;
    const int64_t expected = JobInfoPreviewBytes(header_);
    if (expected <= 0 || preview_.size() != static_cast<uint64_t>(expected)) {
        // No usable preview: one of a single colour, never larger than the job.
        preview_.clear();
        header_.previewWidth = header_.previewHeight = 0;
        if (header_.width > 0 && header_.lines > 0) {
            const double scale = std::max({header_.width / 1000.0, header_.lines / 5000.0, 1.0});
            const auto width = static_cast<int16_t>(std::clamp(std::floor(header_.width / scale), 1.0, 32767.0));
            const auto height = static_cast<int16_t>(std::clamp(std::floor(header_.lines / scale), 1.0, 32767.0));
            header_.previewWidth = width;
            header_.previewHeight = height;
            const uint32_t colour = static_cast<uint32_t>(zkf::ThreadRandom());
            preview_.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
            for (size_t i = 0; i < preview_.size(); i += 3) {
                preview_[i] = static_cast<uint8_t>(colour);
                preview_[i + 1] = static_cast<uint8_t>(colour >> 8);
                preview_[i + 2] = static_cast<uint8_t>(colour >> 16);
            }
        }
    }
    const int width = header_.previewWidth;
    const int height = header_.previewHeight;
    if (preview_.empty()) {
        thumbnail_ = plat::Bitmap();
        return;
    }
    thumbnail_ = plat::Bitmap(width, height);
    const uint8_t* rgb = preview_.data();
    for (int y = 0; y < height; ++y) {
        plat::Pixel* row = thumbnail_.Row(y);
        for (int x = 0; x < width; ++x, rgb += 3) row[x] = plat::Rgb(rgb[0], rgb[1], rgb[2]);
    }
}

bool StoredJob::WriteInfo() {
    JobInfoPrefix prefix;
    std::memcpy(prefix.name, name_, sizeof prefix.name);
    prefix.state = state_.load();
    prefix.header = header_;
    for (int m = 0; m < configured_; ++m) {
        if (m == missing_) continue;
        if (!WriteJobInfoFile(Path(m, "receiving", ".image"), prefix, preview_)) {
            Fail(kCannotWriteInfo);
            return false;
        }
    }
    return true;
}

bool StoredJob::CreateFiles() {
    receiving_ = true;
    if (!CheckPrintMode()) {
        SetMessage(kInvalidPrintMode);
        zkf::TheLog().Write(JovarexLogSource(), "CreateFiles: invalid print mode");
        return false;
    }
    bitsPerPixel_ = header_.BitsPerPixel();
    pixelsPerByte_ = header_.PixelsPerByte();
    bpl_ = header_.BytesPerLine();
    const int8_t health = array_.Health();
    const bool usable = dataDisks_ > 0 && health != DiskArray::kFailed && header_.width > 0 && header_.lines > 0 &&
                        header_.lines <= kMaxLines && bpl_ <= kMaxBytesPerLine;
    const int64_t seconds = environment_.now ? environment_.now() : static_cast<int64_t>(time(nullptr));
    if (!usable || !CreateMemberFiles(seconds)) {
        Fail(kCannotCreate);
        zkf::TheLog().Write(JovarexLogSource(), "CreateFiles: cannot create storage file");
        return false;
    }
    try {
        lineIndex_.assign(header_.lines, LineIndexEntry{});
        if (parityMember_ >= 0) parityIndex_.assign(header_.lines, ParityIndexEntry{});
        // The packer can grow a line by a third; the buffer takes the worst case of all
        // eight channels and is a whole number of words for the parity.
        const uint64_t worst = 8 * uint64_t{RleMaxPackedSize(bpl_ + 1)};
        blockBufferSize_ = static_cast<uint32_t>(RoundUp8(std::max<uint64_t>(8 * uint64_t{bpl_} + 10000, worst)));
        for (uint32_t m = 0; m < dataDisks_; ++m) members_[m].buffer.assign(blockBufferSize_ / 8, 0);
        if (parityMember_ >= 0) parityBuffer_.assign(blockBufferSize_ / 8, 0);
    } catch (const std::bad_alloc&) {
        DeleteAllFiles();
        Fail(kCannotCreate);
        zkf::TheLog().Write(JovarexLogSource(), "CreateFiles: cannot create storage file");
        return false;
    }
    state_ = kReceiving;
    MakeThumbnail();
    if (!WriteInfo()) return false;
    OpenDumps();
    return true;
}

bool StoredJob::CreateMemberFiles(int64_t seconds) {
    // A name already used (the clock went back, or the counter wrapped) takes the next counter.
    for (int attempt = 0; attempt < 256; ++attempt) {
        const unsigned counter = environment_.jobNameCounter.fetch_add(1);
        std::snprintf(name_, sizeof name_, "%lld-%u", static_cast<long long>(seconds), counter & 0xFFu);
        int failures = missing_ >= 0 ? 1 : 0;
        int jobMissing = missing_;
        bool collision = false;
        for (int m = 0; m < configured_ && !collision; ++m) {
            if (m == jobMissing) continue;
            const std::string path = Path(m, "receiving", ".data");
            if (FileSize(Path(m, "data", ".data")) >= 0) {
                collision = true;
                break;
            }
            const int fd = path.empty() ? -1 : open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd >= 0) {
                members_[m].fd = fd;
                continue;
            }
            if (errno == EEXIST) {
                collision = true;
                break;
            }
            zkf::TheLog().Write(JovarexLogSource(), "CreateFiles: fopen error (%d)", errno);
            zkf::TheLog().Write(JovarexLogSource(), "FileName: %s", path.c_str());
            ++failures;
            jobMissing = m;
        }
        if (collision) {
            for (int m = 0; m < configured_; ++m) {
                if (members_[m].fd < 0) continue;
                close(members_[m].fd);
                members_[m].fd = -1;
                unlink(Path(m, "receiving", ".data").c_str());
            }
            continue;
        }
        missing_ = jobMissing;
        if (failures == 0 || (failures == 1 && parityMember_ >= 0)) return true;
        DeleteAllFiles();
        return false;
    }
    // The last name tried belongs to a stored job: forget it, so no clean-up touches its files.
    std::memset(name_, 0, sizeof name_);
    return false;
}

void StoredJob::OpenDumps() {
    if (!environment_.dumpSource || !environment_.dumpSource()) return;
    zkf::TheLog().Write(JovarexLogSource(), "Dump source data ---------- %.40s", header_.title);
    dump_ = ChannelDump::Acquire(environment_.dumpFolder);
    if (!dump_) {
        zkf::TheLog().Write(JovarexLogSource(), "Dump skipped: another job is being dumped");
        return;
    }
    for (int c = 0; c < kChannels; ++c) {
        if (!dump_->DumpChannelOpen(c, header_.width, header_.lines)) {
            dump_.reset();
            return;
        }
    }
}

void StoredJob::CloseDumps() {
    if (!dump_) return;
    for (int c = 0; c < kChannels; ++c) dump_->DumpChannelClose(c);
    dump_.reset();
}

bool StoredJob::WriteBlock(int member, const uint8_t* data, uint32_t size) {
    Member& m = members_[member];
    return m.fd >= 0 && plat::WriteAll(m.fd, data, size);
}

bool StoredJob::WriteLine(const uint8_t* const channels[kChannels]) {
    if (!receiving_.load() || state_.load() != kReceiving || writeFailed_) return false;
    const uint32_t line = linesWritten_.load();
    if (line >= header_.lines) {
        writeFailed_ = true;
        Fail(kDataWriteError);
        return false;
    }
    const uint32_t memberIndex = DataMemberOf(line);
    Member& member = members_[memberIndex];
    uint8_t* block = reinterpret_cast<uint8_t*>(member.buffer.data());
    uint32_t size = 0;
    uint8_t mask = 0;
    for (int c = 0; c < kChannels; ++c) {
        const uint8_t* channel = channels[c];
        const bool present = channel && channel[0] == 1;
        if (dump_) dump_->DumpChannelLine(c, present ? channel + 1 : nullptr, present ? bpl_ : 0, bitsPerPixel_);
        if (!present) continue;
        const size_t packed = RlePack(channel, bpl_ + 1, block + size);
        if (packed == 0) continue;
        mask |= static_cast<uint8_t>(1u << c);
        size += static_cast<uint32_t>(packed);
    }
    LineIndexEntry& entry = lineIndex_[line];
    entry.offset = member.writeOffset;
    entry.size = size;
    entry.channelMask = mask;
    if (static_cast<int>(memberIndex) != missing_ && !WriteBlock(memberIndex, block, size)) {
        writeFailed_ = true;
        Fail(kDataWriteError);
        zkf::TheLog().Write(JovarexLogSource(), "WriteLine: write error (%d) on member %u", errno, memberIndex);
        return false;
    }
    // A missing member's offset advances too, so its entries describe the file a rebuild makes.
    member.writeOffset += size;
    member.blockSize = size;
    stripeLargest_ = std::max(stripeLargest_, size);
    const bool stripeEnds = memberIndex == dataDisks_ - 1 || line == header_.lines - 1;
    if (stripeEnds && parityMember_ >= 0 && missing_ != parityMember_) {
        WriteStripeParity(line / dataDisks_, static_cast<int>(memberIndex));
        if (writeFailed_) return false;
    }
    if (stripeEnds) stripeLargest_ = 0;
    linesWritten_ = line + 1;
    return true;
}

void StoredJob::WriteStripeParity(uint32_t stripe, int lastMember) {
    const uint64_t padded = RoundUp8(stripeLargest_);
    const size_t words = padded / 8;
    uint64_t* parity = parityBuffer_.data();
    for (int k = 0; k <= lastMember; ++k) {
        Member& m = members_[k];
        uint8_t* bytes = reinterpret_cast<uint8_t*>(m.buffer.data());
        std::memset(bytes + m.blockSize, 0, padded - m.blockSize);
        const uint64_t* block = m.buffer.data();
        if (k == 0) {
            std::memcpy(parity, block, padded);
        } else {
            for (size_t w = 0; w < words; ++w) parity[w] ^= block[w];
        }
    }
    Member& parityMember = members_[parityMember_];
    ParityIndexEntry& entry = parityIndex_[stripe];
    entry.offset = parityMember.writeOffset;
    entry.size = static_cast<uint32_t>(padded);
    if (!WriteBlock(parityMember_, reinterpret_cast<const uint8_t*>(parity), static_cast<uint32_t>(padded))) {
        writeFailed_ = true;
        Fail(kDataWriteError);
        zkf::TheLog().Write(JovarexLogSource(), "WriteLine: parity write error (%d)", errno);
        return;
    }
    parityMember.writeOffset += padded;
}

void StoredJob::CloseMemberFiles(bool* ok) {
    for (int m = 0; m < DiskArray::kMaxDisks; ++m) {
        Member& member = members_[m];
        if (member.fd >= 0) {
            if (receiving_.load() && fsync(member.fd) != 0) *ok = false;
            if (close(member.fd) != 0) *ok = false;
            member.fd = -1;
        }
        UnmapDataFile(m);
    }
}

bool StoredJob::WriteIndexFiles() {
    const size_t bytes = size_t{header_.lines} * sizeof(LineIndexEntry);
    for (int m = 0; m < configured_; ++m) {
        if (m == missing_) continue;
        const void* data = m == parityMember_ ? static_cast<const void*>(parityIndex_.data())
                                              : static_cast<const void*>(lineIndex_.data());
        if (!WriteFileAtomically(Path(m, "data", ".index"), data, bytes)) return false;
    }
    return true;
}

bool StoredJob::MoveIntoPlace() {
    for (int m = 0; m < configured_; ++m) {
        if (m == missing_) continue;
        const std::string data = Path(m, "data", ".data");
        const std::string source = Path(m, "source", ".image");
        if (rename(Path(m, "receiving", ".data").c_str(), data.c_str()) != 0 ||
            rename(Path(m, "receiving", ".image").c_str(), source.c_str()) != 0) {
            zkf::TheLog().Write(JovarexLogSource(), "Commit: rename error (%d) on member %d", errno, m);
            return false;
        }
        if (!plat::SyncFolder(FolderOf(data)) || !plat::SyncFolder(FolderOf(source))) return false;
    }
    return true;
}

void StoredJob::DeleteAllFiles() {
    if (!name_[0]) return;
    for (int m = 0; m < configured_; ++m) {
        for (const auto& [sub, extension] : {std::pair{"receiving", ".data"},
                                             {"receiving", ".image"},
                                             {"data", ".data"},
                                             {"data", ".index"},
                                             {"source", ".image"}}) {
            const std::string path = Path(m, sub, extension);
            if (!path.empty()) unlink(path.c_str());
        }
    }
}

void StoredJob::DeleteReceivingFiles() {
    if (!name_[0]) return;
    for (int m = 0; m < configured_; ++m) {
        for (const char* extension : {".data", ".image"}) {
            const std::string path = Path(m, "receiving", extension);
            if (!path.empty()) unlink(path.c_str());
        }
    }
}

void StoredJob::ReleaseBuffers() {
    lineIndex_ = {};
    parityIndex_ = {};
    for (Member& m : members_) m.buffer = {};
    parityBuffer_ = {};
    cache_.reset();
    cacheColumns_ = 0;
    std::lock_guard lock(rebuildMutex_);
    rebuilt_ = {};
    rebuiltStripe_ = -1;
}

bool StoredJob::Commit() {
    bool ok = true;
    CloseMemberFiles(&ok);
    openForRead_ = false;
    if (!receiving_.load()) {
        ReleaseBuffers();
        return ok;
    }
    bool success = ok && !writeFailed_ && state_.load() == kReceiving;
    if (!ok && state_.load() == kReceiving) SetMessage(kDataWriteError);
    if (success && linesWritten_.load() < header_.lines) {
        SetMessage(kIncomplete);
        success = false;
    }
    if (success && !WriteIndexFiles()) {
        SetMessage(kIndexWriteError);
        success = false;
    }
    if (success) {
        state_ = kStored;
        if (!WriteInfo()) {
            SetMessage(kInfoWriteError);
            success = false;
        }
    }
    if (success && !MoveIntoPlace()) {
        SetMessage(kDataWriteError);
        success = false;
    }
    if (success) {
        uint64_t bytes = 0;
        for (int m = 0; m < configured_; ++m)
            for (const auto& [sub, extension] : {std::pair{"data", ".index"}, {"data", ".data"}, {"source", ".image"}})
                bytes += static_cast<uint64_t>(std::max<int64_t>(0, FileSize(Path(m, sub, extension))));
        sizeMB_ = static_cast<float>(bytes / (1024.0 * 1024.0));
    } else {
        state_ = kError;
        DeleteAllFiles();
    }
    receiving_ = false;
    ReleaseBuffers();
    CloseDumps();
    return success;
}

void StoredJob::Abort(const char* message) {
    if (openForRead_ || state_.load() == kStored) return;
    if (message && *message) SetMessage(message);
    state_ = kError;
    // Cleared first: the files are closed without the sync a commit needs.
    receiving_ = false;
    bool closed = true;
    CloseMemberFiles(&closed);
    DeleteReceivingFiles();
    ReleaseBuffers();
    CloseDumps();
}

bool StoredJob::MapDataFile(int member, const char* name, uint64_t* size) {
    UnmapDataFile(member);
    Member& m = members_[member];
    const std::string path = array_.MemberPath(member, "data", std::string(name) + ".data");
    const int fd = path.empty() ? -1 : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return false;
    }
    m.present = true;
    m.mapSize = static_cast<uint64_t>(st.st_size);
    if (size) *size = m.mapSize;
    if (m.mapSize == 0) {
        // A member may hold no line of a job; an empty file is present but not mapped.
        close(fd);
        return true;
    }
    void* view = mmap(nullptr, m.mapSize, PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    if (view == MAP_FAILED) {
        m.present = false;
        m.mapSize = 0;
        return false;
    }
    madvise(view, m.mapSize, MADV_WILLNEED);
    m.map = static_cast<const uint8_t*>(view);
    return true;
}

void StoredJob::UnmapDataFile(int member) {
    Member& m = members_[member];
    if (m.map) munmap(const_cast<uint8_t*>(m.map), m.mapSize);
    m.map = nullptr;
    m.mapSize = 0;
    m.present = false;
}

bool StoredJob::ReadIndexFile(int member, void* entries, uint64_t bytes) {
    const std::string path = Path(member, "data", ".index");
    if (FileSize(path) != static_cast<int64_t>(bytes)) return false;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = plat::ReadAll(fd, static_cast<uint8_t*>(entries), bytes);
    close(fd);
    return ok;
}

bool StoredJob::OpenForRead(uint64_t* bytesMapped, uint32_t repeatWidth) {
    if (openForRead_ || receiving_.load()) Commit();
    bpl_ = header_.BytesPerLine();
    if (dataDisks_ == 0 || header_.width == 0 || header_.lines == 0 || header_.lines > kMaxLines ||
        bpl_ > kMaxBytesPerLine) {
        Fail(kCannotReadIndex);
        return false;
    }
    const uint64_t indexBytes = uint64_t{header_.lines} * sizeof(LineIndexEntry);
    blockBufferSize_ = static_cast<uint32_t>(
        RoundUp8(std::max<uint64_t>(8 * uint64_t{bpl_} + 10000, 8 * uint64_t{RleMaxPackedSize(bpl_ + 1)})));
    try {
        lineIndex_.assign(header_.lines, LineIndexEntry{});
    } catch (const std::bad_alloc&) {
        Fail(kCannotReadIndex);
        return false;
    }
    // The index is the same on every data member: the read-from member first.
    bool indexRead = false;
    for (uint32_t i = 0; i < dataDisks_ && !indexRead; ++i) {
        const int m = static_cast<int>((readFrom_ + i) % dataDisks_);
        if (m != missing_) indexRead = ReadIndexFile(m, lineIndex_.data(), indexBytes);
    }
    if (!indexRead) {
        ReleaseBuffers();
        Fail(kCannotReadIndex);
        return false;
    }
    for (uint32_t m = 0; m < dataDisks_; ++m) {
        if (static_cast<int>(m) == missing_ || MapDataFile(static_cast<int>(m), name_, nullptr)) continue;
        if (missing_ >= 0 || parityMember_ < 0) {
            Commit();
            Fail(kCannotOpenData);
            return false;
        }
        missing_ = static_cast<int>(m);
    }
    const bool dataMissing = missing_ >= 0 && missing_ != parityMember_;
    if (parityMember_ >= 0 && missing_ != parityMember_) {
        bool parityRead = false;
        const char* failure = kCannotReadIndex;
        try {
            parityIndex_.assign(header_.lines, ParityIndexEntry{});
            parityRead = ReadIndexFile(parityMember_, parityIndex_.data(), indexBytes);
        } catch (const std::bad_alloc&) {}
        if (parityRead && !MapDataFile(parityMember_, name_, nullptr)) {
            parityRead = false;
            failure = kCannotOpenParity;
        }
        if (!parityRead) {
            if (dataMissing) {
                Commit();
                Fail(failure);
                return false;
            }
            // Nothing needs the parity while every data member reads.
            zkf::TheLog().Write(JovarexLogSource(), "OpenForRead: %s without parity", name_);
            parityIndex_ = {};
            missing_ = parityMember_;
        }
    }
    if (!CheckIndexBounds()) {
        Commit();
        Fail(kCannotReadIndex);
        return false;
    }
    copyCount_ = repeatWidth ? static_cast<uint32_t>((uint64_t{repeatWidth} + header_.width - 1) / header_.width) : 1;
    cacheColumns_ = std::clamp<uint32_t>(copyCount_, 1, kMaxCopyColumns);
    const uint64_t cacheBytes = uint64_t{kCacheSlots} * cacheColumns_ * (blockBufferSize_ + kCacheSlack);
    try {
        cache_.reset(new uint8_t[cacheBytes]);
        if (dataMissing) rebuilt_.assign(blockBufferSize_ / 8, 0);
    } catch (const std::bad_alloc&) {
        Commit();
        Fail(kCannotOpenData);
        return false;
    }
    rebuiltStripe_ = -1;
    openForRead_ = true;
    if (bytesMapped) {
        uint64_t bytes = cacheBytes + rebuilt_.size() * 8;
        for (const Member& m : members_) bytes += m.mapSize;
        *bytesMapped = bytes;
    }
    return true;
}

// Every block read later lies inside its mapped file and fits the buffers; stored files are
// not trusted.
bool StoredJob::CheckIndexBounds() const {
    const bool dataMissing = missing_ >= 0 && missing_ != parityMember_;
    for (uint32_t line = 0; line < header_.lines; ++line) {
        const LineIndexEntry& e = lineIndex_[line];
        if (e.size > blockBufferSize_) return false;
        const uint32_t m = DataMemberOf(line);
        if (static_cast<int>(m) != missing_) {
            const uint64_t mapped = members_[m].mapSize;
            if (e.size != 0 && (e.offset > mapped || e.size > mapped - e.offset)) return false;
        } else if (e.size > parityIndex_[line / dataDisks_].size) {
            return false;
        }
    }
    if (!dataMissing) return true;
    const uint64_t mapped = members_[parityMember_].mapSize;
    for (uint32_t s = 0; s < StripeCount(); ++s) {
        const ParityIndexEntry& p = parityIndex_[s];
        if (p.size > blockBufferSize_ || p.size % 8 != 0) return false;
        if (p.size != 0 && (p.offset > mapped || p.size > mapped - p.offset)) return false;
    }
    return true;
}

const uint8_t* StoredJob::BlockOf(uint32_t line) const {
    const Member& m = members_[DataMemberOf(line)];
    return m.map ? m.map + lineIndex_[line].offset : nullptr;
}

void StoredJob::RebuildStripeBlock(uint32_t stripe, int member, uint8_t* out) const {
    const ParityIndexEntry& p = parityIndex_[stripe];
    if (p.size) std::memcpy(out, members_[parityMember_].map + p.offset, p.size);
    for (uint32_t k = 0; k < dataDisks_; ++k) {
        const uint32_t line = stripe * dataDisks_ + k;
        if (static_cast<int>(k) == member || line >= header_.lines) continue;
        const uint32_t size = std::min(lineIndex_[line].size, p.size);
        if (size) XorInto(out, BlockOf(line), size);
    }
}

uint32_t StoredJob::ParityOfStripe(uint32_t stripe, uint8_t* out) const {
    uint32_t largest = 0;
    for (uint32_t k = 0; k < dataDisks_; ++k) {
        const uint32_t line = stripe * dataDisks_ + k;
        if (line < header_.lines) largest = std::max(largest, lineIndex_[line].size);
    }
    const uint32_t padded = static_cast<uint32_t>(RoundUp8(largest));
    std::memset(out, 0, padded);
    for (uint32_t k = 0; k < dataDisks_; ++k) {
        const uint32_t line = stripe * dataDisks_ + k;
        if (line < header_.lines && lineIndex_[line].size) XorInto(out, BlockOf(line), lineIndex_[line].size);
    }
    return padded;
}

bool StoredJob::UnpackBlock(const uint8_t* block, const LineIndexEntry& entry, uint8_t* out,
                            FetchedLine* result) const {
    const size_t lineBytes = size_t{bpl_} + 1;
    size_t position = 0;
    size_t slot = 0;
    bool ok = true;
    for (int c = 0; c < kChannels; ++c) {
        if (!(entry.channelMask & (1u << c))) continue;
        uint8_t* target = out + slot++ * lineBytes;
        size_t used = 0;
        const size_t produced = RleUnpack(block + position, entry.size - position, target, lineBytes, &used);
        if (produced < lineBytes) {
            std::memset(target + produced, 0, lineBytes - produced);
            ok = false;
        }
        position += used;
        result->channels[c] = target;
    }
    return ok;
}

FetchedLine StoredJob::FetchLine(uint32_t line, uint32_t copyColumn, uint32_t slot) {
    FetchedLine result;
    result.channels.fill(kAbsentChannel);
    if (!openForRead_ || line >= header_.lines || copyColumn >= cacheColumns_ || slot >= kCacheSlots) return result;
    uint8_t* out = cache_.get() + (size_t{slot} * cacheColumns_ + copyColumn) * (blockBufferSize_ + kCacheSlack);
    const LineIndexEntry& entry = lineIndex_[line];
    if (entry.size == 0) {
        result.ok = true;
        return result;
    }
    if (static_cast<int>(DataMemberOf(line)) == missing_) {
        // The prefetch threads share the rebuilt block of the stripe.
        std::lock_guard lock(rebuildMutex_);
        const uint32_t stripe = line / dataDisks_;
        uint8_t* rebuilt = reinterpret_cast<uint8_t*>(rebuilt_.data());
        if (rebuiltStripe_ != stripe) {
            RebuildStripeBlock(stripe, missing_, rebuilt);
            rebuiltStripe_ = stripe;
        }
        result.ok = UnpackBlock(rebuilt, entry, out, &result);
        return result;
    }
    result.ok = UnpackBlock(BlockOf(line), entry, out, &result);
    return result;
}

bool StoredJob::DataFilesPresent() const {
    for (int m = 0; m < configured_; ++m)
        if (FileSize(Path(m, "data", ".data")) < 0) return false;
    return true;
}

bool StoredJob::RestoreMissingDisk(const std::function<void(int32_t)>& progress) {
    if (!openForRead_ || missing_ < 0 || array_.Letter(missing_) == 0) return false;
    const bool parity = missing_ == parityMember_;
    const std::string temporary = Path(missing_, "receiving", ".data");
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = true;
    std::vector<ParityIndexEntry> newParityIndex;
    std::vector<uint64_t> buffer(blockBufferSize_ / 8);
    uint8_t* bytes = reinterpret_cast<uint8_t*>(buffer.data());
    uint64_t written = 0;
    try {
        if (parity) newParityIndex.assign(header_.lines, ParityIndexEntry{});
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    for (uint32_t s = 0; ok && s < StripeCount(); ++s) {
        if (parity) {
            const uint32_t size = ParityOfStripe(s, bytes);
            newParityIndex[s].offset = written;
            newParityIndex[s].size = size;
            ok = plat::WriteAll(fd, bytes, size);
            written += size;
        } else {
            const uint32_t line = s * dataDisks_ + static_cast<uint32_t>(missing_);
            if (line >= header_.lines) break;
            const LineIndexEntry& e = lineIndex_[line];
            // The entries were written for exactly this file: blocks one after another.
            if (e.size != 0 && e.offset != written) {
                zkf::TheLog().Write(JovarexLogSource(), "RestoreMissingDisk: %s line %u out of place", name_, line);
                ok = false;
                break;
            }
            {
                std::lock_guard lock(rebuildMutex_);
                RebuildStripeBlock(s, missing_, bytes);
            }
            ok = plat::WriteAll(fd, bytes, e.size);
            written += e.size;
        }
        if (progress) progress(static_cast<int32_t>(dataDisks_));
    }
    ok = ok && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    const std::string data = Path(missing_, "data", ".data");
    if (ok && parity)
        ok = WriteFileAtomically(Path(missing_, "data", ".index"), newParityIndex.data(),
                                 newParityIndex.size() * sizeof(ParityIndexEntry));
    ok = ok && rename(temporary.c_str(), data.c_str()) == 0 && plat::SyncFolder(FolderOf(data));
    if (!ok) {
        unlink(temporary.c_str());
        zkf::TheLog().Write(JovarexLogSource(), "RestoreMissingDisk: %s failed", name_);
    }
    return ok;
}

void StoredJob::DeleteFiles() {
    DeleteJobFiles(array_, name_);
}

void StoredJob::DeleteJobFiles(const DiskArray& array, const char* name) {
    if (!IsValidName(name)) return;
    for (int m = 0; m < array.ConfiguredDisks() && m < DiskArray::kMaxDisks; ++m) {
        for (const auto& [sub, extension] : {std::pair{"data", ".data"}, {"data", ".index"}, {"source", ".image"}}) {
            const std::string path = array.MemberPath(m, sub, std::string(name) + extension);
            if (!path.empty()) unlink(path.c_str());
        }
    }
}

bool StoredJob::CheckJobFiles(const DiskArray& array, const char* name, uint64_t* size) {
    if (size) *size = 0;
    if (!IsValidName(name)) return false;
    const std::string base(name);
    const int configured = std::min(array.ConfiguredDisks(), DiskArray::kMaxDisks);
    int dataFiles = 0;
    uint64_t total = 0;
    for (int m = 0; m < configured; ++m) {
        const int64_t data = FileSize(array.MemberPath(m, "data", base + ".data"));
        if (data >= 0) ++dataFiles;
        total += static_cast<uint64_t>(std::max<int64_t>(0, data));
        total += static_cast<uint64_t>(std::max<int64_t>(0, FileSize(array.MemberPath(m, "data", base + ".index"))));
        total += static_cast<uint64_t>(std::max<int64_t>(0, FileSize(array.MemberPath(m, "source", base + ".image"))));
    }
    if (size) *size = total;
    const int8_t health = array.Health();
    const bool degraded = health == DiskArray::kDataDiskMissing || health == DiskArray::kParityDiskMissing;
    const int readFrom = array.ReadFromIndex();
    return configured > 0 && dataFiles >= configured - (degraded ? 1 : 0) &&
           FileSize(array.MemberPath(readFrom, "data", base + ".index")) > 0 &&
           FileSize(array.MemberPath(readFrom, "source", base + ".image")) > 0;
}

}  // namespace jx
