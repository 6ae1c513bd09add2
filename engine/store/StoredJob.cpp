/*
 * Holds one print job of the disk array through its life. Init reads its info file. CreateFiles
 * and WriteLine receive the job line by line into the receiving folders, and Commit writes the
 * index files, the stored info file and the content record before moving everything into place.
 * OpenForRead reads the job back and repairs files a checksum rejects. The writer and reader share
 * the stripe geometry taken by Init or CreateFiles. The first errno and its member are kept so the
 * refusing disk can be reported to the array. The static helpers check and delete a job's files
 * without an open job.
 */
#include "engine/store/StoredJob.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "engine/store/ChannelDump.h"
#include "engine/store/DiskArray.h"
#include "engine/store/JobContent.h"
#include "engine/store/JobEnvironment.h"
#include "engine/store/JobInfoFile.h"
#include "engine/store/StoreLog.h"
#include "framework/core/util/RandomGenerator.h"
#include "platform/os/FileOps.h"

namespace jx {

namespace {

// CheckPrintMode sets kInvalidPrintModeCheck, and CreateFiles replaces it with kInvalidPrintMode,
// so a job read with no matching mode is told apart from one refused while receiving.
constexpr const char* kInvalidPrintModeCheck = "<Invalid print mode!>";
constexpr const char* kInvalidPrintMode = "<Invalid print mode>";
constexpr const char* kCannotCreate = "<Cannot create storage file>";
constexpr const char* kIncomplete = "<Incomplete job!>";
constexpr const char* kIndexWriteError = "<Error writing index file!>";
constexpr const char* kInfoWriteError = "<Error writing info file!>";
constexpr const char* kDataWriteError = "<Error writing data file!>";
constexpr const char* kCannotWriteInfo = "<Cannot write job info!>";
constexpr const char* kCannotReadInfo = "<Cannot read job info!>";

}  // namespace

StoredJob::StoredJob(JobEnvironment& environment)
    : environment_(environment), array_(*environment.array), writer_(array_), reader_(array_) {}

StoredJob::~StoredJob() {
    // A job still receiving or being read is committed, so its files are closed, and a received
    // job is either stored or deleted.
    if (receiving_.load() || reader_.IsOpen()) Commit();
}

bool StoredJob::IsValidName(const char* name) {
    if (!name || !*name) return false;
    // strnlen stops at kNameSize; a name of kNameSize characters or more would not fit in name_
    // with its terminator, so it is refused.
    const size_t length = strnlen(name, kNameSize);
    if (length >= kNameSize) return false;
    // Names become file names inside each member's folders, so a name with a slash, or the name
    // '.' or '..', is refused.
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

std::string StoredJob::FailureCause() const {
    if (error_ == 0) return {};
    return "member " + std::to_string(errorMember_) + ": " + std::strerror(error_);
}

void StoredJob::KeepWriterError() {
    // Only the first error is kept: a later writer error never replaces one recorded by WriteInfo
    // or by the content record.
    if (error_ == 0 && writer_.Error() != 0) {
        error_ = writer_.Error();
        errorMember_ = writer_.ErrorMember();
    }
}

void StoredJob::ReportRefusingMember() {
    // The kept error comes first, otherwise the writer's current one; a negative member means
    // there is no disk to report.
    const int error = error_ != 0 ? error_ : writer_.Error();
    const int member = error_ != 0 ? errorMember_ : writer_.ErrorMember();
    if (error != 0 && member >= 0) array_.MemberRefused(member, error);
}

std::string StoredJob::Path(int member, const char* sub, const char* extension) const {
    return array_.MemberPath(member, sub, std::string(name_) + extension);
}

void StoredJob::Clear() {
    // Anything still open is finished first, so clearing never drops a job in the middle of
    // receiving without closing its files.
    if (receiving_.load() || reader_.IsOpen()) Commit();
    header_ = JobHeader{};
    preview_.clear();
    thumbnail_ = plat::Bitmap();
    widthMm_ = lengthMm_ = 0;
    printMode_ = PrintModeRecord{};
    // Defaults of 2 bits per pixel and four pixels to a byte, until a header gives others.
    pixelsPerByte_ = 4;
    bitsPerPixel_ = 2;
    sizeMB_ = 0;
    state_ = kNone;
    SetMessage("");
    std::memset(name_, 0, sizeof name_);
    bpl_ = 0;
    linesWritten_ = 0;
    blockBufferSize_ = 0;
    copyCount_ = 1;
    error_ = 0;
    errorMember_ = -1;
    overlap = false;
    writer_.Reset();
    reader_.Close();
}

bool StoredJob::Init(const char* name, bool skipCheck) {
    Clear();
    // Taken even for a job with no name; OpenForRead reads with this geometry, while CreateFiles
    // takes its own.
    geometry_ = StripeGeometry::Of(array_);
    // Without a name the job stays empty, and that counts as success.
    if (!name) return true;
    if (!IsValidName(name)) {
        Fail(kCannotReadInfo);
        return false;
    }
    std::snprintf(name_, sizeof name_, "%s", name);
    // The info file is the same on every member: one that lacks it (back from an absence, its
    // identity file damaged) or holds it cut does not make the job unreadable.
    const JobContent content = JobContent::Load(array_, name_);
    // The read-from member is tried first, then the others in order; for example, with four
    // members and readFrom 2 the order is 2, 0, 1, 3.
    std::vector<int> order{geometry_.readFrom};
    for (int m = 0; m < geometry_.configured; ++m)
        if (m != geometry_.readFrom) order.push_back(m);
    for (int m : order) {
        const std::string path = Path(m, "source", ".image");
        // A copy whose size the content record does not confirm is skipped without being read.
        if (content.CheckSize(path, m, JobContent::Kind::kInfo) != FileMatch::kMatch) continue;
        if (ReadInfo(path, skipCheck)) {
            // A copy found after the first member clears any message an earlier failed read left.
            if (m != order.front()) SetMessage("");
            return true;
        }
    }
    // Without a record, the read-from member's file is read as it is (whatever kind of file).
    if (!content.Sound()) return ReadInfo(Path(order.front(), "source", ".image"), skipCheck);
    // With a sound record and no copy that both matches it and can be read, the job is unreadable.
    Fail(kCannotReadInfo);
    return false;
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
    // The name from the file is used only when none was given.
    if (!name_[0]) std::snprintf(name_, sizeof name_, "%s", info.prefix.name);
    bitsPerPixel_ = header_.BitsPerPixel();
    pixelsPerByte_ = header_.PixelsPerByte();
    bpl_ = header_.BytesPerLine();
    // With skipCheck, printMode_ and the thumbnail stay as Clear left them.
    if (!skipCheck) {
        CheckPrintMode();
        MakeThumbnail();
    }
    return true;
}

const PrintModeRecord* StoredJob::ChoosePrintMode(const JobHeader& header, std::span<const PrintModeRecord> modes) {
    // Each level in use sets one bit: levels 1 to 8 set bits 0 to 7, and any higher level sets bit
    // 8; for example, levels 1 and 3 give 0b101.
    uint32_t jobMask = 0;
    for (uint8_t level : header.levels)
        if (level != 0) jobMask |= level <= 8 ? 1u << (level - 1) : 0x100u;
    for (const PrintModeRecord& mode : modes) {
        // The list ends at its closing entry, and the first matching mode in list order wins.
        if (mode.EndsList()) break;
        if (mode.xDpi != header.xDpi || mode.yDpi != header.yDpi || mode.depth != header.dpd) continue;
        if (mode.parameter1 != header.modeParameter1 || mode.parameter3 != header.modeParameter3) continue;
        // A level mask of 0 or 15 fits any job; any other mask must hold every level bit the job
        // uses. Mask 7 fits levels 1 and 3 (5 & 7 == 5), mask 6 does not. A job with no levels
        // fits only the any-level modes.
        const bool anyLevel = mode.levelMask == 0 || mode.levelMask == 15;
        if (anyLevel || (jobMask != 0 && (mode.levelMask & jobMask) == jobMask)) return &mode;
    }
    return nullptr;
}

bool StoredJob::CheckPrintMode() {
    // printModes is optional; without it, or without a list, no mode is found and the job fails
    // its check.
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
    // Millimetres come from pixels and dots per inch: 7200 pixels at 720 dpi are 10 inches, or 254
    // mm; a dpi of zero gives 0.
    widthMm_ = header_.xDpi ? header_.width / static_cast<double>(header_.xDpi) * 25.4 : 0;
    lengthMm_ = header_.yDpi ? header_.lines / static_cast<double>(header_.yDpi) * 25.4 : 0;
    const int64_t expected = JobInfoPreviewBytes(header_);
    // A preview is used only when its byte count is exactly what the header's preview size calls
    // for.
    if (expected <= 0 || preview_.size() != static_cast<uint64_t>(expected)) {
        // No usable preview: one of a single colour, never larger than the job.
        preview_.clear();
        header_.previewWidth = header_.previewHeight = 0;
        if (header_.width > 0 && header_.lines > 0) {
            // The scale shrinks the job to at most 1000 by 5000 and never enlarges it: 3000 wide
            // by 4000 lines gives a scale of max(3, 0.8, 1) = 3, so a 1000 by 1333 preview.
            const double scale = std::max({header_.width / 1000.0, header_.lines / 5000.0, 1.0});
            const auto width = static_cast<int16_t>(std::clamp(std::floor(header_.width / scale), 1.0, 32767.0));
            const auto height = static_cast<int16_t>(std::clamp(std::floor(header_.lines / scale), 1.0, 32767.0));
            header_.previewWidth = width;
            header_.previewHeight = height;
            // One random colour is used: its low three bytes become the red, green and blue of
            // every pixel.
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
    // A job with no width or no lines keeps no preview and gets an empty bitmap.
    if (preview_.empty()) {
        thumbnail_ = plat::Bitmap();
        return;
    }
    thumbnail_ = plat::Bitmap(width, height);
    const uint8_t* rgb = preview_.data();
    // The preview is rows of RGB triplets, top row first, width by height.
    for (int y = 0; y < height; ++y) {
        plat::Pixel* row = thumbnail_.Row(y);
        for (int x = 0; x < width; ++x, rgb += 3) row[x] = plat::Rgb(rgb[0], rgb[1], rgb[2]);
    }
}

bool StoredJob::WriteInfo() {
    JobInfoPrefix prefix;
    // The whole name buffer is copied, including the zero padding that Clear or snprintf left.
    std::memcpy(prefix.name, name_, sizeof prefix.name);
    prefix.state = state_.load();
    prefix.header = header_;
    // The checksum and size cover the prefix and then the preview; they become the info entry of
    // the content record, so they must come from the last write of the info file.
    ContentSum sum;
    sum.Add(&prefix, sizeof prefix);
    sum.Add(preview_.data(), preview_.size());
    infoContent_ = {sizeof prefix + preview_.size(), sum.Digest()};
    for (int m = 0; m < geometry_.configured; ++m) {
        // The missing member of a degraded array gets no file.
        if (m == geometry_.missing) continue;
        errno = 0;
        if (!WriteJobInfoFile(Path(m, "receiving", ".image"), prefix, preview_)) {
            // A write that failed without setting errno counts as EIO.
            const int error = errno == 0 ? EIO : errno;
            zkf::TheLog().Write(JovarexLogSource(), "WriteInfo: write error (%d) on member %d: job %s, %s", error, m,
                                name_, std::strerror(error));
            // Writing stops at the first failing member; the members after it get no info file.
            if (error_ == 0) error_ = error, errorMember_ = m;
            ReportRefusingMember();
            Fail(kCannotWriteInfo);
            return false;
        }
    }
    return true;
}

bool StoredJob::CreateFiles() {
    // Set before any check, so Clear, the destructor or OpenForRead later commits even a job
    // refused here; that job then ends in kError with its files deleted.
    receiving_ = true;
    if (!CheckPrintMode()) {
        // Overrides the message CheckPrintMode set, marking this as a refusal while receiving.
        SetMessage(kInvalidPrintMode);
        zkf::TheLog().Write(JovarexLogSource(), "CreateFiles: invalid print mode");
        return false;
    }
    bitsPerPixel_ = header_.BitsPerPixel();
    pixelsPerByte_ = header_.PixelsPerByte();
    bpl_ = header_.BytesPerLine();
    // Taken again now, so a rebuild that ends in between cannot leave the new member out.
    EndJobWrite();
    bool withoutMember = false;
    geometry_ = array_.BeginJobWrite(&withoutMember);
    writtenWithoutMember_ = withoutMember;
    const int8_t health = array_.Health();
    // A job is refused when the array has no data disks or has failed, when the job is empty, or
    // when its lines or bytes per line exceed the store's limits.
    const bool usable = geometry_.dataDisks > 0 && health != DiskArray::kFailed && header_.width > 0 &&
                        header_.lines > 0 && header_.lines <= kMaxLines && bpl_ <= kMaxBytesPerLine;
    // The environment's clock is used when given, else the system's.
    const int64_t seconds = environment_.now ? environment_.now() : static_cast<int64_t>(time(nullptr));
    const bool created = usable && writer_.Create(geometry_, seconds, environment_.jobNameCounter, name_);
    // Reported whether or not creation succeeded; with no error it does nothing.
    ReportRefusingMember();
    if (!created) {
        KeepWriterError();
        Fail(kCannotCreate);
        zkf::TheLog().Write(JovarexLogSource(), "CreateFiles: cannot create storage file");
        return false;
    }
    if (!writer_.Allocate(header_.lines, bpl_)) {
        zkf::TheLog().Write(JovarexLogSource(), "CreateFiles: no memory for job %s's %u lines", name_, header_.lines);
        // The files already created on every member are removed.
        DeleteJobFileSet(array_, geometry_.configured, name_, JobFileSet::kAll);
        Fail(kCannotCreate);
        zkf::TheLog().Write(JovarexLogSource(), "CreateFiles: cannot create storage file");
        return false;
    }
    blockBufferSize_ = writer_.BufferSize();
    // The job counts as receiving only once its files and buffers exist; the info file written
    // next carries this state.
    state_ = kReceiving;
    MakeThumbnail();
    if (!WriteInfo()) return false;
    OpenDumps();
    // A pipeline that fails to start is not an error: WriteLine then writes the lines on the
    // caller's thread.
    if (packThreads_ > 0 && !writer_.StartPipeline(packThreads_, queueBytes_))
        zkf::TheLog().Write(JovarexLogSource(), "CreateFiles: lines written on the receiving thread");
    return true;
}

uint8_t* const* StoredJob::LineBuffers() {
    // Buffers come only from a running pipeline while receiving; otherwise the result is null.
    if (!receiving_.load() || state_.load() != kReceiving || !writer_.Pipelined()) return nullptr;
    return writer_.NextLineBuffers();
}

void StoredJob::OpenDumps() {
    // Dumping happens only when the environment's dumpSource says so.
    if (!environment_.dumpSource || !environment_.dumpSource()) return;
    zkf::TheLog().Write(JovarexLogSource(), "Dump source data ---------- %.40s", header_.title);
    dump_ = ChannelDump::Acquire(environment_.dumpFolder);
    if (!dump_) {
        zkf::TheLog().Write(JovarexLogSource(), "Dump skipped: another job is being dumped");
        return;
    }
    for (int c = 0; c < kChannels; ++c) {
        // If any channel cannot be opened, the whole dump is dropped.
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

bool StoredJob::WriteLine(const uint8_t* const channels[kChannels]) {
    // Lines are refused outside receiving, including after a failure has set kError.
    if (!receiving_.load() || state_.load() != kReceiving) return false;
    // A failure the writer recorded, for example on a pipeline thread, shows up on the next line.
    if (writer_.Failed()) {
        ReportRefusingMember();
        Fail(kDataWriteError);
        return false;
    }
    // linesWritten_ is both the count so far and the next line's number; it advances only when the
    // line was taken.
    const uint32_t line = linesWritten_.load();
    bool written = false;
    if (writer_.Pipelined()) {
        // When pipelined, the dump is written here on the caller's thread before the line is
        // handed over.
        if (dump_) DumpLine(*dump_, channels, bpl_, bitsPerPixel_);
        written = writer_.SubmitLine(line, channels);
    } else {
        written = writer_.WriteLine(line, channels, dump_.get(), bitsPerPixel_);
    }
    if (!written) {
        ReportRefusingMember();
        Fail(kDataWriteError);
        return false;
    }
    linesWritten_ = line + 1;
    return true;
}

bool StoredJob::Commit() {
    // Files are closed first in both cases; the argument tells the writer whether a received job
    // is being finished.
    const bool ok = writer_.CloseFiles(receiving_.load());
    reader_.Close();
    // A job that was only being read needs nothing more.
    if (!receiving_.load()) {
        writer_.Reset();
        return ok;
    }
    // Each later step runs only while every earlier one succeeded, so the message names the first
    // failure.
    bool success = ok && !writer_.Failed() && state_.load() == kReceiving;
    if (!ok && state_.load() == kReceiving) SetMessage(kDataWriteError);
    // A job with fewer lines than its header announces is not stored: for example, 999 lines of
    // 1000.
    if (success && linesWritten_.load() < header_.lines) {
        SetMessage(kIncomplete);
        success = false;
    }
    if (success && !writer_.WriteIndexFiles()) {
        SetMessage(kIndexWriteError);
        success = false;
    }
    if (success) {
        // The state becomes kStored before the info is written again, so the files moved into
        // place say stored; WriteInfo also recomputes the info checksum that the content record
        // takes next.
        state_ = kStored;
        if (!WriteInfo()) {
            SetMessage(kInfoWriteError);
            success = false;
        }
    }
    if (success && !WriteContentRecord()) {
        SetMessage(kIndexWriteError);
        success = false;
    }
    // Moving into place comes last: until then the job exists only in the receiving folders.
    if (success && !writer_.MoveIntoPlace()) {
        SetMessage(kDataWriteError);
        success = false;
    }
    KeepWriterError();
    if (!success) ReportRefusingMember();
    if (success) {
        // The stored size sums the index, data and info files on every member; 3145728 bytes give
        // 3.0 MB. A file a member lacks counts as 0.
        uint64_t bytes = 0;
        for (int m = 0; m < geometry_.configured; ++m)
            for (const auto& [sub, extension] : {std::pair{"data", ".index"}, {"data", ".data"}, {"source", ".image"}})
                bytes += static_cast<uint64_t>(std::max<int64_t>(0, JobFileSize(Path(m, sub, extension))));
        sizeMB_ = static_cast<float>(bytes / (1024.0 * 1024.0));
    } else {
        state_ = kError;
        // Both the receiving files and any stored files of this name are removed.
        DeleteJobFileSet(array_, geometry_.configured, name_, JobFileSet::kAll);
    }
    // The reset, the dump close and the end of the job write follow the file handling, on success
    // and failure alike.
    receiving_ = false;
    writer_.Reset();
    CloseDumps();
    EndJobWrite();
    return success;
}

// Beside the index files, before anything moves into place: a cut before the info files are
// in place leaves remains that the start removes, with the record among them.
bool StoredJob::WriteContentRecord() {
    JobContentRecord record;
    // The writer supplies the data and index entries; the info entry is the one WriteInfo computed
    // for the stored-state info file.
    writer_.FillContent(&record);
    record.info = infoContent_;
    for (int m = 0; m < geometry_.configured; ++m) {
        if (m == geometry_.missing) continue;
        if (!JobContent::WriteRecord(JobContent::Path(array_, m, name_), record)) {
            const int error = errno == 0 ? EIO : errno;
            zkf::TheLog().Write(JovarexLogSource(), "Commit: content record write error (%d) on member %d: job %s, %s",
                                error, m, name_, std::strerror(error));
            if (error_ == 0) error_ = error, errorMember_ = m;
            // The first failing member ends the write; the members after it get no record.
            return false;
        }
    }
    return true;
}

void StoredJob::Abort(const char* message) {
    // A job being read or already stored is never aborted.
    if (reader_.IsOpen() || state_.load() == kStored) return;
    if (message && *message) SetMessage(message);
    state_ = kError;
    // Cleared first: the files are closed without the sync a commit needs.
    receiving_ = false;
    KeepWriterError();
    ReportRefusingMember();
    writer_.Reset();
    // Only the receiving files are removed; a stored job with this name is left as it is.
    DeleteJobFileSet(array_, geometry_.configured, name_, JobFileSet::kReceiving);
    CloseDumps();
    EndJobWrite();
}

void StoredJob::EndJobWrite() {
    // exchange makes the array's EndJobWrite run once for each BeginJobWrite that went without a
    // member, however often this is called.
    if (writtenWithoutMember_.exchange(false)) array_.EndJobWrite();
}

bool StoredJob::OpenForRead(uint64_t* bytesMapped, uint32_t repeatWidth) {
    // Anything open is committed first, so a job still receiving is finished before it is read.
    if (reader_.IsOpen() || receiving_.load()) Commit();
    bpl_ = header_.BytesPerLine();
    // Open returns a message on failure and null on success.
    const char* failure = reader_.Open(name_, header_, geometry_, repeatWidth, bytesMapped);
    blockBufferSize_ = reader_.BufferSize();
    if (failure) {
        reader_.Close();
        Fail(failure);
        return false;
    }
    copyCount_ = reader_.CopyCount();
    // It still prints; the operator learns that one more disk fault would lose it.
    if (reader_.RedundancyLost()) SetMessage(kRedundancyLost);
    // Repair runs after every successful open, using what the reader found during it.
    HealMismatchedMember();
    return true;
}

// A data file whole by its size but not by its checksum is read through the parity and, on a
// whole array, written again from the others at once; a data member's index file that is not
// the record's is written again from the copy read, on any array.
void StoredJob::HealMismatchedMember() {
    for (const auto& [member, match] : reader_.MismatchedIndexes()) {
        // A member that missed a run of the array is left for its rebuild.
        if (array_.MemberBehind(member)) continue;
        const bool restored = reader_.RestoreIndexFile(member);
        zkf::TheLog().Write(JovarexLogSource(), "Job %s: its index file on disk [%c] %s: %s", name_,
                            array_.Letter(member),
                            match == FileMatch::kDiffers ? "did not hold what was stored" : FileMatchText(match),
                            restored ? "restored from the other members" : "not restored");
    }
    const int member = reader_.MismatchedMember();
    // A data or parity file is written again only on a whole array, for at most one member per
    // open.
    if (member < 0 || array_.Health() != DiskArray::kWhole || array_.MemberBehind(member)) return;
    const bool restored = reader_.RestoreMissingMember({});
    if (member == geometry_.parityMember)
        zkf::TheLog().Write(
            JovarexLogSource(), "Job %s: its parity files on disk [%c] did not hold what was stored: %s", name_,
            array_.Letter(member), restored ? "restored from the other members" : "read without them, not restored");
    else
        zkf::TheLog().Write(
            JovarexLogSource(), "Job %s: its data file on disk [%c] did not hold what was stored: %s", name_,
            array_.Letter(member),
            restored ? "read through the parity and restored" : "read through the parity, not restored");
}

bool StoredJob::GiveContentRecord() {
    // A record is built only from files the parity found consistent.
    if (!reader_.IsOpen() || !reader_.ParityChecks()) return false;
    JobContentRecord record;
    // At most kMaxMembers members are recorded; for example, three configured members set known to
    // 0b111.
    record.members = static_cast<uint8_t>(std::min(geometry_.configured, JobContentRecord::kMaxMembers));
    for (int m = 0; m < record.members; ++m) {
        JobContentFile info;
        // Any file that cannot be summed leaves the job without a record.
        if (!SumFile(Path(m, "data", ".data"), &record.data[m]) ||
            !SumFile(Path(m, "data", ".index"), &record.index[m]) || !SumFile(Path(m, "source", ".image"), &info))
            return false;
        // The info file is the same on every member, or nothing proves which copy is right.
        if (m > 0 && (info.size != record.info.size || info.sum != record.info.sum)) return false;
        record.info = info;
        record.known |= static_cast<uint8_t>(1u << m);
    }
    return JobContent(record).Spread(array_, name_);
}

bool StoredJob::DataFilesPresent() const {
    for (int m = 0; m < geometry_.configured; ++m)
        if (JobFileSize(Path(m, "data", ".data")) < 0) return false;
    return true;
}

bool StoredJob::RestoreMissingDisk(const std::function<void(int32_t)>& progress) {
    return reader_.RestoreMissingMember(progress);
}

void StoredJob::DeleteFiles() {
    DeleteJobFiles(array_, name_);
}

void StoredJob::DeleteJobFiles(const DiskArray& array, const char* name) {
    if (!IsValidName(name)) return;
    // Members are limited to kMaxDisks, whatever the array reports.
    const int members = std::min(array.ConfiguredDisks(), DiskArray::kMaxDisks);
    // The info files go first and for good: without them the job is no longer stored whole, so
    // a power cut later in its deletion never has the next start file it again.
    for (int m = 0; m < members; ++m) {
        const std::string info = JobFilePath(array, m, "source", name, ".image");
        // The folder is synced after each removal that succeeded; a failed unlink is not synced.
        if (!info.empty() && unlink(info.c_str()) == 0) plat::SyncFolder(plat::FolderOf(info));
    }
    DeleteJobFileSet(array, members, name, JobFileSet::kStored);
}

namespace {

// AddFault's texts are indexed by these values, so their order matters.
enum class DataFile { kWhole, kMissing, kShort, kUnreadable, kNoIndex, kDamagedIndex, kLong, kDiffers };

DataFile FromMatch(FileMatch match) {
    switch (match) {
        case FileMatch::kMatch:
            return DataFile::kWhole;
        case FileMatch::kMissing:
            return DataFile::kMissing;
        case FileMatch::kShort:
            return DataFile::kShort;
        case FileMatch::kLong:
            return DataFile::kLong;
        case FileMatch::kDiffers:
            return DataFile::kDiffers;
        case FileMatch::kUnreadable:
            return DataFile::kUnreadable;
    }
    // Values outside the enum count as unreadable.
    return DataFile::kUnreadable;
}

// A data file that cannot be opened, or ends before the blocks its index places in it, is no
// better than a missing one: the reader could not read it either.
DataFile MemberDataFile(const std::string& path, const std::vector<uint64_t>& ends, uint32_t k) {
    const int64_t size = JobFileSize(path);
    // A negative size means there is no file.
    if (size < 0) return DataFile::kMissing;
    // The file is opened and closed at once, only to learn whether it can be read.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return DataFile::kUnreadable;
    close(fd);
    // Whole when it reaches the end its index gives for member k: with an end of 4096, a 4000-byte
    // file is short.
    return static_cast<uint64_t>(size) >= ends[k] ? DataFile::kWhole : DataFile::kShort;
}

// With a record that knows the member, its size decides; without, the end its index gives.
DataFile RecordedDataFile(const JobContent& content, int member, const std::string& path,
                          const std::vector<uint64_t>& ends, uint32_t k) {
    // When the record has no entry for the member, the index's end decides.
    if (!content.Expected(member, JobContent::Kind::kData)) return MemberDataFile(path, ends, k);
    const DataFile bySize = FromMatch(content.CheckSize(path, member, JobContent::Kind::kData));
    if (bySize != DataFile::kWhole) return bySize;
    // Once the record's size matched, only readability is left to check: an end of 0 passes any
    // size.
    std::vector<uint64_t> none{0};
    return MemberDataFile(path, none, 0);
}

DataFile ParityDataFile(const JobContent& content, int member, const std::string& path, const std::string& indexPath) {
    // The parity's data file is first checked with an end of 0, that is, only for presence and
    // readability.
    std::vector<uint64_t> ends{0};
    const DataFile file = RecordedDataFile(content, member, path, ends, 0);
    if (file != DataFile::kWhole) return file;
    // A parity without a non-empty index is reported as having none.
    if (JobFileSize(indexPath) <= 0) return DataFile::kNoIndex;
    if (content.CheckSize(indexPath, member, JobContent::Kind::kIndex) != FileMatch::kMatch)
        return DataFile::kDamagedIndex;
    // The parity index gives one end, that of its single data file.
    if (!DataEndsFromIndex(indexPath, 1, &ends)) return DataFile::kDamagedIndex;
    // Without a record entry, the parity's data file must reach that end.
    return content.Expected(member, JobContent::Kind::kData) ? DataFile::kWhole : MemberDataFile(path, ends, 0);
}

std::string DiskText(const DiskArray& array, int member) {
    const char letter = array.Letter(member);
    // A member with no letter is the one not present.
    return letter ? std::string("disk [") + letter + "]" : std::string("the missing disk");
}

void AddFault(std::string* faults, const std::string& text) {
    if (!faults) return;
    // Faults are joined by commas into one line.
    if (!faults->empty()) faults->append(", ");
    faults->append(text);
}

void AddFault(std::string* faults, const DiskArray& array, int member, bool parity, DataFile state) {
    static constexpr const char* kStates[] = {"",
                                              "is missing",
                                              "is short",
                                              "cannot be read",
                                              "has no index",
                                              "has a damaged index",
                                              "is too long",
                                              "does not hold what was stored"};
    if (state == DataFile::kWhole) return;
    AddFault(faults, std::string("its ") + (parity ? "parity" : "data") + " file on " + DiskText(array, member) + " " +
                         kStates[static_cast<int>(state)]);
}

// An index or info file a member present holds that is not what the record says: the
// reader passes over it, and the restore replaces it.
void AddRecordFault(std::string* faults, const DiskArray& array, int member, const char* what, FileMatch match) {
    // Matching files and members that are not present add nothing.
    if (match == FileMatch::kMatch || !array.Letter(member)) return;
    AddFault(faults, std::string("its ") + what + " file on " + DiskText(array, member) + " " + FileMatchText(match));
}

}  // namespace

bool StoredJob::CheckJobFiles(const DiskArray& array, const char* name, uint64_t* size, bool* redundancyLost,
                              int* lackingMember, std::string* faults) {
    // Every output is reset first, so a refused name leaves them empty.
    if (size) *size = 0;
    if (redundancyLost) *redundancyLost = false;
    if (lackingMember) *lackingMember = -1;
    if (faults) faults->clear();
    if (!IsValidName(name)) return false;
    const std::string base(name);
    const int configured = std::min(array.ConfiguredDisks(), DiskArray::kMaxDisks);
    const int parity = array.HasParity() ? array.ParityIndex() : -1;
    // The data-disk count is kept between 0 and the configured members.
    const auto dataDisks = static_cast<uint32_t>(std::clamp<int>(array.DataDisks(), 0, configured));
    const auto path = [&](int m, const char* sub, const char* extension) {
        return array.MemberPath(m, sub, base + extension);
    };
    const JobContent content = JobContent::Load(array, base);
    using Kind = JobContent::Kind;
    // The index the data members share, found as the reader finds it (the read-from member's
    // first, a damaged copy passed over): where it places each member's blocks.
    std::vector<uint64_t> dataEnds;
    bool indexFound = false;
    // Data members are tried starting at the read-from index and wrapping round: with three data
    // disks and read-from 2, the order is 2, 0, 1.
    for (uint32_t i = 0; i < dataDisks && !indexFound; ++i) {
        const int m = static_cast<int>((static_cast<uint32_t>(array.ReadFromIndex()) + i) % dataDisks);
        const std::string index = path(m, "data", ".index");
        // A copy counts only when its data file is present and its index is non-empty, matches the
        // record and yields the ends for every data disk.
        indexFound = JobFileSize(path(m, "data", ".data")) >= 0 && JobFileSize(index) > 0 &&
                     content.CheckSize(index, m, Kind::kIndex) == FileMatch::kMatch &&
                     DataEndsFromIndex(index, dataDisks, &dataEnds);
    }
    int dataLacking = 0;
    int lacking = -1;
    bool parityWhole = false;
    bool imageFound = false;
    uint64_t total = 0;
    for (int m = 0; m < configured; ++m) {
        const std::string data = path(m, "data", ".data");
        // The parity member is checked against its own index; data members are checked only once a
        // shared index was found, since it gives their ends.
        if (m == parity) {
            const DataFile state = ParityDataFile(content, m, data, path(m, "data", ".index"));
            parityWhole = state == DataFile::kWhole;
            if (faults) AddFault(faults, array, m, true, state);
        } else if (indexFound && static_cast<uint32_t>(m) < dataDisks) {
            const DataFile state = RecordedDataFile(content, m, data, dataEnds, static_cast<uint32_t>(m));
            // The last lacking member is remembered; it is used only when exactly one is lacking.
            if (state != DataFile::kWhole) ++dataLacking, lacking = m;
            if (faults) AddFault(faults, array, m, false, state);
            // A data member's index file is compared with the record only when its data file is
            // whole.
            if (faults && content.Sound() && state == DataFile::kWhole)
                AddRecordFault(faults, array, m, "index",
                               content.CheckSize(path(m, "data", ".index"), m, Kind::kIndex));
        }
        const std::string image = path(m, "source", ".image");
        const FileMatch imageState = content.CheckSize(image, m, Kind::kInfo);
        // With a record a match is its size, never empty; without, any file that is not empty.
        imageFound = imageFound || (imageState == FileMatch::kMatch && (content.Sound() || JobFileSize(image) > 0));
        if (faults && content.Sound()) AddRecordFault(faults, array, m, "info", imageState);
        // Every file of the job on every member is counted, whole or not.
        for (const auto& [sub, extension] : {std::pair{"data", ".data"}, {"data", ".index"}, {"source", ".image"}})
            total += static_cast<uint64_t>(std::max<int64_t>(0, JobFileSize(path(m, sub, extension))));
    }
    if (size) *size = total;
    // The first fault is written out in full; after other faults the shorter form is used.
    if (faults && !indexFound) AddFault(faults, faults->empty() ? "no data member holds its index" : "no index");
    if (faults && !imageFound) AddFault(faults, faults->empty() ? "no member holds its info file" : "no info file");
    // Read as the reader reads it: the index of any data member, the info of any member, and
    // one data member's file at most stood in for by a whole parity, whatever the identity
    // files say about which member is missing.
    const bool readable =
        configured > 0 && indexFound && imageFound && (dataLacking == 0 || (dataLacking == 1 && parityWhole));
    const int8_t health = array.Health();
    // On a degraded array, neither lost redundancy nor a lacking member is reported.
    const bool degraded = health == DiskArray::kDataDiskMissing || health == DiskArray::kParityDiskMissing;
    // Redundancy is lost when every data file of a readable job on a parity array is whole but the
    // parity file is not.
    if (redundancyLost) *redundancyLost = readable && !degraded && parity >= 0 && !parityWhole && dataLacking == 0;
    // A member present whose data file of a readable job is missing or not whole: read through
    // the parity, the file is to be restored.
    if (lackingMember && readable && !degraded && dataLacking == 1 && array.Letter(lacking)) *lackingMember = lacking;
    return readable;
}

}  // namespace jx
