/*
 * Writes a job's lines packed into one data file per member: line n goes to data member n %
 * dataDisks, and each stripe's XOR parity goes to the parity member. The files are first written
 * under "receiving", then the index files are written and the files are moved into place. Lines
 * arrive either one at a time through WriteLine, or through the threaded Pipeline started by
 * StartPipeline and fed by NextLineBuffers and SubmitLine. Either path fills lineIndex_,
 * parityIndex_, the members' write offsets and dataSums_. These are what WriteIndexFiles and
 * FillContent record, so the order of calls is Create, Allocate, the lines, CloseFiles, and then
 * the index, content and move steps. Reset returns the writer to its freshly built state.
 */
#include "engine/store/JobWriter.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>

#include "engine/store/ChannelDump.h"
#include "engine/store/DiskArray.h"
#include "engine/store/LineCodec.h"
#include "engine/store/StoreLog.h"
#include "platform/os/FileOps.h"
#include "platform/os/Thread.h"

namespace jx {

namespace {

// All of iov, resuming after short writes.
bool WriteVector(int fd, iovec* iov, int count) {
    // writev writes at most IOV_MAX pieces per call. After a short write, the pieces written in
    // full are skipped and the partly written one is trimmed. For example, with lengths 100 and
    // 200 and 150 bytes written, the second piece is left at offset 50 with 150 bytes. The
    // caller's iov array is changed in place.
    while (count > 0) {
        const ssize_t written = writev(fd, iov, std::min(count, IOV_MAX));
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        size_t left = static_cast<size_t>(written);
        while (count > 0 && left >= iov->iov_len) {
            left -= iov->iov_len;
            ++iov;
            --count;
        }
        if (count > 0) {
            iov->iov_base = static_cast<uint8_t*>(iov->iov_base) + left;
            iov->iov_len -= left;
        }
    }
    return true;
}

}  // namespace

// Lines travel in slots of whole stripes through a ring: the caller fills a slot, a packer packs
// its lines and their stripes' parity, and each member's writer writes its blocks of it; the slot
// comes back when every member is done with it. Slot sequence numbers only grow; slot s lives in
// ring entry s % ring size. One mutex guards the counters: it is taken once per slot per stage.
class JobWriter::Pipeline {
public:
    Pipeline(JobWriter& writer, size_t budgetBytes) : w_(writer) {
        const StripeGeometry& g = w_.geometry_;
        // Each channel line is its flag byte plus bpl_ pixel bytes, padded to a multiple of 8. For
        // example, bpl_ 1023 gives a stride of 1024.
        stride_ = static_cast<size_t>(RoundUp8(w_.bpl_ + 1));
        // Just the worst case of eight packed channels: a block's tail is never touched.
        blockBytes_ = static_cast<uint32_t>(RoundUp8(kJobChannels * RleMaxPackedSize(size_t{w_.bpl_} + 1)));
        const size_t lineBytes = kJobChannels * stride_;
        // Slots of up to 4 MiB of lines (a sixteenth of the budget): few hand-overs and big
        // writes, even for narrow lines.
        const size_t slotTarget = std::min(size_t{4} << 20, budgetBytes / 16);
        // For example, a budget of 64 MiB, 4 data disks and bpl_ 1023 give lineBytes 8192 and a 4
        // MiB target. That is 4194304 / 32768 = 128 stripes, or 512 lines per slot. A slot always
        // holds at least one whole stripe.
        stripesPerSlot_ = static_cast<uint32_t>(std::max<size_t>(1, slotTarget / (g.dataDisks * lineBytes)));
        linesPerSlot_ = stripesPerSlot_ * g.dataDisks;
        const size_t slotBytes =
            size_t{linesPerSlot_} * (lineBytes + blockBytes_) + size_t{stripesPerSlot_} * blockBytes_;
        // The ring holds as many slots as the budget allows, but never fewer than 4 or more than
        // 64.
        ring_.resize(std::clamp<size_t>(budgetBytes / slotBytes, 4, 64));
        for (Slot& slot : ring_) {
            // Not zeroed: only the pages a line fills are touched. Flag bytes start at 0.
            slot.lines.reset(new uint8_t[slotBytes]);
            slot.blocks.reset(new uint64_t[size_t{linesPerSlot_} * blockBytes_ / 8]);
            if (g.parityMember >= 0) slot.parity.reset(new uint64_t[size_t{stripesPerSlot_} * blockBytes_ / 8]);
            slot.channels.resize(linesPerSlot_);
            slot.sizes.resize(linesPerSlot_);
            slot.masks.resize(linesPerSlot_);
            slot.paritySizes.resize(stripesPerSlot_);
            for (uint32_t k = 0; k < linesPerSlot_; ++k)
                for (int c = 0; c < kJobChannels; ++c) {
                    uint8_t* channel = slot.lines.get() + (size_t{k} * kJobChannels + c) * stride_;
                    channel[0] = 0;
                    slot.channels[k][c] = channel;
                }
        }
        // done_ has one counter for every configured member, the missing and parity members
        // included. Released takes the lowest of them, so every member's writer thread must keep
        // advancing for slots to come back.
        done_.assign(g.configured, 0);
    }

    ~Pipeline() { Stop(); }

    bool Start(int packThreads) {
        try {
            for (int t = 0; t < packThreads; ++t)
                threads_.emplace_back("jx-pack" + std::to_string(t), [this] { PackLoop(); });
            for (int m = 0; m < w_.geometry_.configured; ++m)
                threads_.emplace_back("jx-write" + std::to_string(m), [this, m] { WriteLoop(m); });
        } catch (const std::system_error&) {
            // Stop joins the threads that did start, so no thread runs on into a pipeline that is
            // being torn down.
            Stop();
            return false;
        }
        return true;
    }

    uint8_t* const* NextLineBuffers() {
        if (failed_.load()) return nullptr;
        // The caller waits only when starting a new slot. The slot with sequence number filled_ is
        // free once fewer than ring-size slots are still held by some member.
        if (fillCount_ == 0) {
            std::unique_lock lock(mutex_);
            roomFreed_.wait(lock, [&] { return failed_.load() || filled_ < Released() + ring_.size(); });
            if (failed_.load()) return nullptr;
        }
        // handedOut_ tells Submit that these buffers are already lent out, so it does not ask for
        // them again.
        handedOut_ = true;
        return Current().channels[fillCount_].data();
    }

    bool Submit(uint32_t line, const uint8_t* const channels[kJobChannels]) {
        uint8_t* const* buffers = handedOut_ ? Current().channels[fillCount_].data() : NextLineBuffers();
        if (!buffers) return false;
        handedOut_ = false;
        for (int c = 0; c < kJobChannels; ++c) {
            // When the caller filled the lent buffers itself, there is nothing to copy. A channel
            // that is absent, or whose flag is not 1, only has its flag cleared.
            if (channels[c] == buffers[c]) continue;
            if (channels[c] && channels[c][0] == 1)
                std::memcpy(buffers[c], channels[c], size_t{w_.bpl_} + 1);
            else
                buffers[c][0] = 0;
        }
        Slot& slot = Current();
        // Line k of a slot is taken later as firstLine + k, and a parity entry as firstLine /
        // dataDisks. The lines are therefore expected in order, one after another, and each slot
        // starts on a stripe.
        if (fillCount_ == 0) slot.firstLine = line;
        ++fillCount_;
        // The job's last line publishes a partly filled slot, because no more lines will come to
        // fill it.
        if (fillCount_ == linesPerSlot_ || line == w_.lines_ - 1) Publish();
        return !failed_.load();
    }

    // Every line handed over written; false when a stage failed.
    bool Finish() {
        // A partly filled slot still held by the caller is published first. Then the call waits
        // until every member has released every published slot, or until some stage has failed.
        if (fillCount_ > 0) Publish();
        {
            std::unique_lock lock(mutex_);
            inputDone_ = true;
            packWork_.notify_all();
            writeWork_.notify_all();
            roomFreed_.wait(lock, [&] { return failed_.load() || Released() == filled_; });
        }
        Stop();
        return !failed_.load();
    }

    void Stop() {
        {
            std::lock_guard lock(mutex_);
            inputDone_ = true;
            // stopping_ makes every loop return even with work still pending. A Stop without
            // Finish therefore drops any slots not yet written.
            stopping_ = true;
        }
        packWork_.notify_all();
        writeWork_.notify_all();
        roomFreed_.notify_all();
        // Clearing the threads joins them, so all threads have ended before Stop returns.
        threads_.clear();  // joins
    }

    bool Failed() const { return failed_.load(); }

private:
    struct Slot {
        std::unique_ptr<uint8_t[]> lines;
        std::unique_ptr<uint64_t[]> blocks;
        std::unique_ptr<uint64_t[]> parity;
        std::vector<std::array<uint8_t*, kJobChannels>> channels;  // into lines
        std::vector<uint32_t> sizes;
        std::vector<uint8_t> masks;
        std::vector<uint32_t> paritySizes;
        uint32_t firstLine = 0;
        uint32_t count = 0;
        uint64_t packed = 0;  // sequence number + 1 once packed
    };

    Slot& Current() { return ring_[filled_ % ring_.size()]; }
    uint8_t* Block(Slot& slot, uint32_t k) const {
        return reinterpret_cast<uint8_t*>(slot.blocks.get()) + size_t{k} * blockBytes_;
    }
    uint64_t* ParityBlock(Slot& slot, uint32_t stripe) const {
        return slot.parity.get() + size_t{stripe} * blockBytes_ / 8;
    }

    // Slots every member is done with (under the mutex).
    uint64_t Released() const { return *std::min_element(done_.begin(), done_.end()); }

    void Publish() {
        {
            std::lock_guard lock(mutex_);
            // count is set under the mutex before filled_ moves, so a packer never sees the slot
            // without its line count.
            Current().count = fillCount_;
            ++filled_;
        }
        // fillCount_ is only ever touched by the caller's thread, so it needs no lock.
        fillCount_ = 0;
        packWork_.notify_one();
    }

    void Fail() {
        {
            std::lock_guard lock(mutex_);
            // failed_ is set under the mutex, so a waiter cannot check its predicate in between
            // and miss the wake-up.
            failed_ = true;
        }
        packWork_.notify_all();
        writeWork_.notify_all();
        roomFreed_.notify_all();
    }

    void PackLoop() {
        for (;;) {
            uint64_t seq = 0;
            {
                std::unique_lock lock(mutex_);
                packWork_.wait(lock, [&] { return stopping_ || failed_.load() || inputDone_ || packNext_ < filled_; });
                // Once the input is done, a packer returns only when no published slot is left to
                // take.
                if (stopping_ || failed_.load() || packNext_ == filled_) return;
                // Packers take sequence numbers in order but may finish out of order. The writers
                // wait on each slot's packed mark, not on this counter.
                seq = packNext_++;
            }
            PackSlot(ring_[seq % ring_.size()]);
            {
                std::lock_guard lock(mutex_);
                // packed = seq + 1 marks this use of the ring entry. The entry's earlier use left
                // a value ring-size lower, and a new entry holds 0, so neither can be mistaken for
                // this one.
                ring_[seq % ring_.size()].packed = seq + 1;
            }
            writeWork_.notify_all();
        }
    }

    void PackSlot(Slot& slot) {
        const StripeGeometry& g = w_.geometry_;
        for (uint32_t k = 0; k < slot.count; ++k) {
            uint8_t* const* channels = slot.channels[k].data();
            slot.sizes[k] = w_.PackLine(channels, Block(slot, k), &slot.masks[k]);
            // Clearing the flags leaves every channel absent for the slot's next use, as the
            // constructor does.
            for (int c = 0; c < kJobChannels; ++c) channels[c][0] = 0;
        }
        // Without a parity member, or with the parity member missing, no parity is computed. The
        // parity writer then writes nothing.
        if (g.parityMember < 0 || g.missing == g.parityMember) return;
        // A slot starts on a stripe; the job's last stripe may be short.
        for (uint32_t first = 0, stripe = 0; first < slot.count; first += g.dataDisks, ++stripe) {
            const uint32_t members = std::min(g.dataDisks, slot.count - first);
            uint32_t largest = 0;
            for (uint32_t k = first; k < first + members; ++k) largest = std::max(largest, slot.sizes[k]);
            // Each block is padded with zeros to the stripe's largest size, rounded up to 8. For
            // example, sizes 13, 40 and 21 are padded to 40; a largest size of 41 pads every block
            // to 48.
            const uint64_t padded = RoundUp8(largest);
            uint64_t* parity = ParityBlock(slot, stripe);
            for (uint32_t k = first; k < first + members; ++k) {
                uint8_t* bytes = Block(slot, k);
                std::memset(bytes + slot.sizes[k], 0, padded - slot.sizes[k]);
                const auto* block = reinterpret_cast<const uint64_t*>(bytes);
                if (k == first) {
                    std::memcpy(parity, block, padded);
                } else {
                    for (size_t word = 0; word < padded / 8; ++word) parity[word] ^= block[word];
                }
            }
            slot.paritySizes[stripe] = static_cast<uint32_t>(padded);
        }
    }

    // The member's blocks of each packed slot in order, several slots to one writev. The index
    // entries of a member's lines are its own, so members fill them side by side.
    void WriteLoop(int memberIndex) {
        const StripeGeometry& g = w_.geometry_;
        Member& member = w_.members_[memberIndex];
        const bool isParity = memberIndex == g.parityMember;
        const bool writes = memberIndex != g.missing;
        // A writer gathers up to a quarter of the ring's consecutive packed slots into one writev,
        // and at least one slot.
        const uint64_t batchLimit = std::max<uint64_t>(1, ring_.size() / 4);
        std::vector<iovec> iov;
        uint64_t seq = 0;
        for (;;) {
            uint64_t end = seq;
            {
                std::unique_lock lock(mutex_);
                writeWork_.wait(lock, [&] {
                    return stopping_ || failed_.load() || ring_[seq % ring_.size()].packed == seq + 1 ||
                           (inputDone_ && seq == filled_);
                });
                // Here seq equals filled_ only after the input is done and every slot is written.
                // A packed slot always has seq below filled_.
                if (stopping_ || failed_.load() || seq == filled_) return;
                while (end < seq + batchLimit && end < filled_ && ring_[end % ring_.size()].packed == end + 1) ++end;
            }
            iov.clear();
            for (uint64_t s = seq; s < end; ++s) {
                Slot& slot = ring_[s % ring_.size()];
                if (isParity) {
                    if (g.missing == g.parityMember) continue;
                    // The parity entries for the slot's stripes follow on from the stripe of
                    // firstLine.
                    const uint32_t stripes = (slot.count + g.dataDisks - 1) / g.dataDisks;
                    for (uint32_t k = 0; k < stripes; ++k) {
                        ParityIndexEntry& entry = w_.parityIndex_[slot.firstLine / g.dataDisks + k];
                        entry.offset = member.writeOffset;
                        entry.size = slot.paritySizes[k];
                        member.writeOffset += slot.paritySizes[k];
                        iov.push_back({ParityBlock(slot, k), slot.paritySizes[k]});
                    }
                    continue;
                }
                // A missing member's offsets advance too, so its entries describe the file a
                // rebuild makes.
                for (uint32_t k = static_cast<uint32_t>(memberIndex); k < slot.count; k += g.dataDisks) {
                    LineIndexEntry& entry = w_.lineIndex_[slot.firstLine + k];
                    entry.offset = member.writeOffset;
                    entry.size = slot.sizes[k];
                    entry.channelMask = slot.masks[k];
                    member.writeOffset += slot.sizes[k];
                    if (slot.sizes[k] > 0) iov.push_back({Block(slot, k), slot.sizes[k]});
                }
            }
            // The checksum takes in the blocks of the missing member too, so the record can
            // describe the file a rebuild makes.
            for (const iovec& piece : iov) w_.dataSums_[memberIndex].Add(piece.iov_base, piece.iov_len);
            // A member without an open file is reported as EBADF.
            if (writes && !iov.empty() && (member.fd < 0 || !WriteVector(member.fd, iov.data(), int(iov.size())))) {
                w_.NoteError("WriteLine: write error", memberIndex, member.fd < 0 ? EBADF : errno);
                Fail();
                return;
            }
            {
                std::lock_guard lock(mutex_);
                // done_ advances for the missing member too, although nothing is written for it.
                // Without this, Released would hold the ring still.
                done_[memberIndex] = end;
            }
            roomFreed_.notify_all();
            seq = end;
        }
    }

    JobWriter& w_;
    size_t stride_ = 0;
    uint32_t blockBytes_ = 0;
    uint32_t stripesPerSlot_ = 1;
    uint32_t linesPerSlot_ = 1;
    std::vector<Slot> ring_;

    std::mutex mutex_;
    std::condition_variable packWork_;   // a slot filled, or the end
    std::condition_variable writeWork_;  // a slot packed, or the end
    std::condition_variable roomFreed_;  // a member done with slots, or a failure
    uint64_t filled_ = 0;                // slots handed to the packers
    uint64_t packNext_ = 0;
    std::vector<uint64_t> done_;  // per member: slots written
    bool inputDone_ = false;
    bool stopping_ = false;
    std::atomic<bool> failed_{false};

    // The caller's side only.
    uint32_t fillCount_ = 0;
    bool handedOut_ = false;

    std::vector<plat::Thread> threads_;
};

JobWriter::JobWriter(const DiskArray& array) : array_(array) {}

JobWriter::~JobWriter() {
    CloseFiles(false);
}

bool JobWriter::Failed() const {
    return failed_ || (pipeline_ && pipeline_->Failed());
}

// Allocate must come first, since lines_ is 0 until it runs. Only one pipeline can run at a time.
// If the ring cannot be allocated, no pipeline is left and the call returns false.
bool JobWriter::StartPipeline(int packThreads, size_t budgetBytes) {
    if (pipeline_ || lines_ == 0 || geometry_.dataDisks == 0 || packThreads <= 0) return false;
    try {
        pipeline_ = std::make_unique<Pipeline>(*this, budgetBytes);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (!pipeline_->Start(packThreads)) pipeline_.reset();
    return pipeline_ != nullptr;
}

uint8_t* const* JobWriter::NextLineBuffers() {
    return pipeline_ && !failed_ ? pipeline_->NextLineBuffers() : nullptr;
}

bool JobWriter::SubmitLine(uint32_t line, const uint8_t* const channels[kJobChannels]) {
    if (failed_ || !pipeline_) return false;
    // A line out of range, or a failed pipeline, sets failed_. Every later call then returns
    // false.
    if (line >= lines_ || !pipeline_->Submit(line, channels)) {
        failed_ = true;
        return false;
    }
    return true;
}

// The block is the packed bytes of each present channel, one after another, flag byte included.
// Bit c of the mask is set for each channel kept. For example, channels 0 and 3 give mask 9. A
// channel that packs to 0 bytes is left out of both the block and the mask.
uint32_t JobWriter::PackLine(const uint8_t* const channels[kJobChannels], uint8_t* block, uint8_t* mask) const {
    uint32_t size = 0;
    *mask = 0;
    for (int c = 0; c < kJobChannels; ++c) {
        const uint8_t* channel = channels[c];
        if (!channel || channel[0] != 1) continue;
        const size_t packed = RlePack(channel, bpl_ + 1, block + size);
        if (packed == 0) continue;
        *mask |= static_cast<uint8_t>(1u << c);
        size += static_cast<uint32_t>(packed);
    }
    return size;
}

std::string JobWriter::Path(int member, const char* sub, const char* extension) const {
    return JobFilePath(array_, member, sub, name_, extension);
}

// Any file of the name on any member with a letter, the one being brought up to date
// included: its old files would otherwise pass for the new job's.
bool JobWriter::NameCarried() const {
    // The names checked are the data, index, source image and receiving data files on every
    // configured member.
    for (int m = 0; m < geometry_.configured; ++m)
        for (const auto& [sub, extension] : {std::pair{"data", ".data"}, std::pair{"data", ".index"},
                                             std::pair{"source", ".image"}, std::pair{"receiving", ".data"}})
            if (JobFileSize(Path(m, sub, extension)) >= 0) return true;
    return false;
}

bool JobWriter::Create(StripeGeometry& geometry, int64_t seconds, std::atomic<uint8_t>& counter,
                       char (&name)[kJobNameSize]) {
    geometry_ = geometry;
    // A name already used (the clock went back, or the counter wrapped) takes the next counter.
    for (int attempt = 0; attempt < 256; ++attempt) {
        const unsigned number = counter.fetch_add(1);
        std::snprintf(name_, sizeof name_, "%lld-%u", static_cast<long long>(seconds), number & 0xFFu);
        std::memcpy(name, name_, sizeof name_);
        // An array that already lacks a member starts with one failure. One more failed member
        // then makes two, and the job is refused.
        int failures = geometry_.missing >= 0 ? 1 : 0;
        int jobMissing = geometry_.missing;
        int lastError = 0;
        // Nothing has been opened yet for this name, so there is nothing to clean up before trying
        // the next one.
        if (NameCarried()) continue;
        bool collision = false;
        for (int m = 0; m < geometry_.configured && !collision; ++m) {
            if (m == jobMissing) continue;
            const std::string path = Path(m, "receiving", ".data");
            const int fd = path.empty() ? -1 : open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd >= 0) {
                members_[m].fd = fd;
                continue;
            }
            // EEXIST means another job has taken the name since the check above. Every file opened
            // for this name is then closed and unlinked before the next attempt.
            if (errno == EEXIST) {
                collision = true;
                break;
            }
            lastError = errno;
            zkf::TheLog().Write(JovarexLogSource(), "CreateFiles: fopen error (%d)", lastError);
            zkf::TheLog().Write(JovarexLogSource(), "FileName: %s", path.c_str());
            // Kept also when the job goes on without the member: the array learns of it.
            KeepFirstError(m, lastError);
            ++failures;
            // A member whose file cannot be created becomes the job's missing member. If two
            // members fail, only the last one is kept as missing.
            jobMissing = m;
        }
        if (collision) {
            for (int m = 0; m < geometry_.configured; ++m) {
                if (members_[m].fd < 0) continue;
                close(members_[m].fd);
                members_[m].fd = -1;
                unlink(Path(m, "receiving", ".data").c_str());
            }
            continue;
        }
        // The caller's geometry learns the job's missing member too.
        geometry_.missing = geometry.missing = jobMissing;
        // The job goes on with every member, or without one member when parity can stand in for
        // it. Otherwise all of its files are deleted, and the error and the member are kept.
        if (failures == 0 || (failures == 1 && geometry_.parityMember >= 0)) return true;
        DeleteJobFileSet(array_, geometry_.configured, name_, JobFileSet::kAll);
        error_ = lastError == 0 ? EIO : lastError;
        errorMember_ = jobMissing;
        return false;
    }
    // The last name tried belongs to a stored job: forget it, so no clean-up touches its files.
    std::memset(name_, 0, sizeof name_);
    std::memset(name, 0, sizeof name);
    return false;
}

bool JobWriter::Allocate(uint32_t lines, uint32_t bytesPerLine) {
    // The sums are reset before anything else, so a failed allocation leaves no sums from a
    // previous job. The member buffers are used only by the one-line-at-a-time path.
    for (ContentSum& sum : dataSums_) sum.Reset();
    lines_ = lines;
    bpl_ = bytesPerLine;
    try {
        lineIndex_.assign(lines, LineIndexEntry{});
        if (geometry_.parityMember >= 0) parityIndex_.assign(lines, ParityIndexEntry{});
        blockBufferSize_ = BlockBufferSize(bytesPerLine);
        for (uint32_t m = 0; m < geometry_.dataDisks; ++m) members_[m].buffer.assign(blockBufferSize_ / 8, 0);
        if (geometry_.parityMember >= 0) parityBuffer_.assign(blockBufferSize_ / 8, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool JobWriter::WriteBlock(int member, const uint8_t* data, uint32_t size) {
    Member& m = members_[member];
    // Setting errno here makes the error noted by the caller EBADF for a member without an open
    // file.
    if (m.fd < 0) errno = EBADF;
    return m.fd >= 0 && plat::WriteAll(m.fd, data, size);
}

void JobWriter::NoteError(const char* what, int member, int error) {
    zkf::TheLog().Write(JovarexLogSource(), "%s (%d) on member %d: job %s, %s", what, error, member, name_,
                        std::strerror(error));
    KeepFirstError(member, error);
}

void JobWriter::KeepFirstError(int member, int error) {
    int none = 0;
    // Only the first error is kept. An error of 0 is stored as EIO, so a kept error is never 0.
    // errorMember_ is written only by the call that stored the error.
    if (error_.compare_exchange_strong(none, error == 0 ? EIO : error)) errorMember_ = member;
}

bool JobWriter::WriteLine(uint32_t line, const uint8_t* const channels[kJobChannels], ChannelDump* dump,
                          uint32_t bitsPerPixel) {
    if (failed_) return false;
    if (line >= lines_) {
        failed_ = true;
        return false;
    }
    const uint32_t memberIndex = geometry_.DataMemberOf(line);
    Member& member = members_[memberIndex];
    // The packed block stays in the member's buffer until its stripe ends, because the stripe's
    // parity is computed from every member's buffer.
    uint8_t* block = reinterpret_cast<uint8_t*>(member.buffer.data());
    if (dump) DumpLine(*dump, channels, bpl_, bitsPerPixel);
    uint8_t mask = 0;
    const uint32_t size = PackLine(channels, block, &mask);
    dataSums_[memberIndex].Add(block, size);
    LineIndexEntry& entry = lineIndex_[line];
    entry.offset = member.writeOffset;
    entry.size = size;
    entry.channelMask = mask;
    if (static_cast<int>(memberIndex) != geometry_.missing && !WriteBlock(memberIndex, block, size)) {
        failed_ = true;
        NoteError("WriteLine: write error", static_cast<int>(memberIndex), errno);
        return false;
    }
    // A missing member's offset advances too, so its entries describe the file a rebuild makes.
    member.writeOffset += size;
    member.blockSize = size;
    stripeLargest_ = std::max(stripeLargest_, size);
    const bool stripeEnds = memberIndex == geometry_.dataDisks - 1 || line == lines_ - 1;
    if (stripeEnds && geometry_.parityMember >= 0 && geometry_.missing != geometry_.parityMember) {
        WriteStripeParity(line / geometry_.dataDisks, static_cast<int>(memberIndex));
        if (failed_) return false;
    }
    // The largest size is reset at each stripe end, even without parity.
    if (stripeEnds) stripeLargest_ = 0;
    return true;
}

void JobWriter::WriteStripeParity(uint32_t stripe, int lastMember) {
    const uint64_t padded = RoundUp8(stripeLargest_);
    const size_t words = padded / 8;
    uint64_t* parity = parityBuffer_.data();
    for (int k = 0; k <= lastMember; ++k) {
        Member& m = members_[k];
        uint8_t* bytes = reinterpret_cast<uint8_t*>(m.buffer.data());
        // Zero padding beyond a member's block stays within its buffer, because blockBufferSize_
        // is a multiple of 8 and holds any packed line.
        std::memset(bytes + m.blockSize, 0, padded - m.blockSize);
        const uint64_t* block = m.buffer.data();
        if (k == 0) {
            std::memcpy(parity, block, padded);
        } else {
            for (size_t w = 0; w < words; ++w) parity[w] ^= block[w];
        }
    }
    Member& parityMember = members_[geometry_.parityMember];
    ParityIndexEntry& entry = parityIndex_[stripe];
    entry.offset = parityMember.writeOffset;
    entry.size = static_cast<uint32_t>(padded);
    dataSums_[geometry_.parityMember].Add(parity, padded);
    if (!WriteBlock(geometry_.parityMember, reinterpret_cast<const uint8_t*>(parity), static_cast<uint32_t>(padded))) {
        failed_ = true;
        NoteError("WriteLine: parity write error", geometry_.parityMember, errno);
        return;
    }
    // The offset advances only after a successful write. A failed parity write leaves the entry
    // pointing at the failed block.
    parityMember.writeOffset += padded;
}

bool JobWriter::CloseFiles(bool sync) {
    bool ok = true;
    if (pipeline_) {
        // With sync, the pipeline writes every submitted line before returning. Without it, the
        // pipeline stops and drops any pending slots.
        ok = sync ? pipeline_->Finish() : (pipeline_->Stop(), !pipeline_->Failed());
        if (pipeline_->Failed()) failed_ = true;
        pipeline_.reset();
    }
    for (int m = 0; m < static_cast<int>(members_.size()); ++m) {
        Member& member = members_[m];
        if (member.fd < 0) continue;
        // A full disk may only show when the data is flushed.
        if (sync && fsync(member.fd) != 0) {
            NoteError("Commit: sync error", m, errno);
            ok = false;
        }
        if (close(member.fd) != 0) {
            if (sync) NoteError("Commit: close error", m, errno);
            ok = false;
        }
        member.fd = -1;
    }
    return ok;
}

bool JobWriter::WriteIndexFiles() {
    // Both index files are lines_ entries long. The two entry types have the same size, so one
    // byte count serves both.
    const size_t bytes = size_t{lines_} * sizeof(LineIndexEntry);
    lineIndexSum_ = ContentSum::Of(lineIndex_.data(), bytes);
    if (geometry_.parityMember >= 0) parityIndexSum_ = ContentSum::Of(parityIndex_.data(), bytes);
    for (int m = 0; m < geometry_.configured; ++m) {
        if (m == geometry_.missing) continue;
        const void* data = m == geometry_.parityMember ? static_cast<const void*>(parityIndex_.data())
                                                       : static_cast<const void*>(lineIndex_.data());
        // The parity member gets the parity index and every data member the line index. The
        // missing member is skipped, and the first failed write stops the loop.
        if (!plat::WriteFileDurably(Path(m, "data", ".index"), data, bytes)) {
            NoteError("Commit: index write error", m, errno);
            return false;
        }
    }
    return true;
}

void JobWriter::FillContent(JobContentRecord* record) const {
    const uint64_t indexBytes = uint64_t{lines_} * sizeof(LineIndexEntry);
    // members is capped at kMaxMembers. A missing data member is still recorded, with the size and
    // sum of the file a rebuild would make.
    record->members = static_cast<uint8_t>(std::min(geometry_.configured, JobContentRecord::kMaxMembers));
    record->known = 0;
    for (int m = 0; m < record->members; ++m) {
        const bool parity = m == geometry_.parityMember;
        // A parity member away while the job arrived: its stripes were never computed.
        if (parity && geometry_.missing == m) continue;
        record->known |= static_cast<uint8_t>(1u << m);
        record->data[m] = {members_[m].writeOffset, dataSums_[m].Digest()};
        record->index[m] = {indexBytes, parity ? parityIndexSum_ : lineIndexSum_};
    }
}

// Every data file before any info file: an info file in place that says stored is then the
// proof that the job was committed whole.
bool JobWriter::MoveIntoPlace() {
    // A member being rebuilt goes last in each round: until its rebuild ends on the disks, a
    // start reads the job from the others and drops what "receiving" holds, so they must hold
    // the job whole before it counts.
    const int rebuilding = array_.UnsettledIndex();
    // Data files move before source images. Within each kind, the member being rebuilt moves after
    // all the others. The missing member has no files and is skipped, and the first failed move
    // stops the loop.
    for (const auto& [sub, extension] : {std::pair{"data", ".data"}, std::pair{"source", ".image"}}) {
        for (const bool last : {false, true}) {
            for (int m = 0; m < geometry_.configured; ++m) {
                if (m == geometry_.missing || (m == rebuilding) != last) continue;
                if (!plat::MoveFileDurably(Path(m, "receiving", extension), Path(m, sub, extension))) {
                    NoteError("Commit: rename error", m, errno);
                    return false;
                }
            }
        }
    }
    return true;
}

void DumpLine(ChannelDump& dump, const uint8_t* const channels[kJobChannels], uint32_t bytesPerLine,
              uint32_t bitsPerPixel) {
    for (int c = 0; c < kJobChannels; ++c) {
        const bool present = channels[c] && channels[c][0] == 1;
        // An absent channel is passed as a null pointer with length 0.
        dump.DumpChannelLine(c, present ? channels[c] + 1 : nullptr, present ? bytesPerLine : 0, bitsPerPixel);
    }
}

void JobWriter::Reset() {
    // Reset closes the files without syncing and clears the name, so later clean-up cannot touch
    // files of that name.
    CloseFiles(false);
    geometry_ = {};
    std::memset(name_, 0, sizeof name_);
    lines_ = bpl_ = 0;
    members_ = {};
    stripeLargest_ = 0;
    blockBufferSize_ = 0;
    failed_ = false;
    error_ = 0;
    errorMember_ = -1;
    parityBuffer_ = {};
    lineIndex_ = {};
    parityIndex_ = {};
    for (ContentSum& sum : dataSums_) sum.Reset();
    lineIndexSum_ = parityIndexSum_ = 0;
}

}  // namespace jx
