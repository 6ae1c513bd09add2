#include "engine/store/JobWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "engine/store/ChannelDump.h"
#include "engine/store/DiskArray.h"
#include "engine/store/LineCodec.h"
#include "engine/store/StoreLog.h"
#include "platform/os/FileOps.h"

namespace jx {

std::string JobWriter::Path(int member, const char* sub, const char* extension) const {
    return JobFilePath(array_, member, sub, name_, extension);
}

bool JobWriter::Create(StripeGeometry& geometry, int64_t seconds, std::atomic<uint8_t>& counter,
                       char (&name)[kJobNameSize]) {
    geometry_ = geometry;
    // A name already used (the clock went back, or the counter wrapped) takes the next counter.
    for (int attempt = 0; attempt < 256; ++attempt) {
        const unsigned number = counter.fetch_add(1);
        std::snprintf(name_, sizeof name_, "%lld-%u", static_cast<long long>(seconds), number & 0xFFu);
        std::memcpy(name, name_, sizeof name_);
        int failures = geometry_.missing >= 0 ? 1 : 0;
        int jobMissing = geometry_.missing;
        bool collision = false;
        for (int m = 0; m < geometry_.configured && !collision; ++m) {
            if (m == jobMissing) continue;
            const std::string path = Path(m, "receiving", ".data");
            if (JobFileSize(Path(m, "data", ".data")) >= 0) {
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
            for (int m = 0; m < geometry_.configured; ++m) {
                if (members_[m].fd < 0) continue;
                close(members_[m].fd);
                members_[m].fd = -1;
                unlink(Path(m, "receiving", ".data").c_str());
            }
            continue;
        }
        geometry_.missing = geometry.missing = jobMissing;
        if (failures == 0 || (failures == 1 && geometry_.parityMember >= 0)) return true;
        DeleteJobFileSet(array_, geometry_.configured, name_, JobFileSet::kAll);
        return false;
    }
    // The last name tried belongs to a stored job: forget it, so no clean-up touches its files.
    std::memset(name_, 0, sizeof name_);
    std::memset(name, 0, sizeof name);
    return false;
}

bool JobWriter::Allocate(uint32_t lines, uint32_t bytesPerLine) {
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
    return m.fd >= 0 && plat::WriteAll(m.fd, data, size);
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
    uint8_t* block = reinterpret_cast<uint8_t*>(member.buffer.data());
    uint32_t size = 0;
    uint8_t mask = 0;
    for (int c = 0; c < kJobChannels; ++c) {
        const uint8_t* channel = channels[c];
        const bool present = channel && channel[0] == 1;
        if (dump) dump->DumpChannelLine(c, present ? channel + 1 : nullptr, present ? bpl_ : 0, bitsPerPixel);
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
    if (static_cast<int>(memberIndex) != geometry_.missing && !WriteBlock(memberIndex, block, size)) {
        failed_ = true;
        zkf::TheLog().Write(JovarexLogSource(), "WriteLine: write error (%d) on member %u", errno, memberIndex);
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
    if (!WriteBlock(geometry_.parityMember, reinterpret_cast<const uint8_t*>(parity), static_cast<uint32_t>(padded))) {
        failed_ = true;
        zkf::TheLog().Write(JovarexLogSource(), "WriteLine: parity write error (%d)", errno);
        return;
    }
    parityMember.writeOffset += padded;
}

bool JobWriter::CloseFiles(bool sync) {
    bool ok = true;
    for (Member& member : members_) {
        if (member.fd < 0) continue;
        if (sync && fsync(member.fd) != 0) ok = false;
        if (close(member.fd) != 0) ok = false;
        member.fd = -1;
    }
    return ok;
}

bool JobWriter::WriteIndexFiles() {
    const size_t bytes = size_t{lines_} * sizeof(LineIndexEntry);
    for (int m = 0; m < geometry_.configured; ++m) {
        if (m == geometry_.missing) continue;
        const void* data = m == geometry_.parityMember ? static_cast<const void*>(parityIndex_.data())
                                                       : static_cast<const void*>(lineIndex_.data());
        if (!plat::WriteFileDurably(Path(m, "data", ".index"), data, bytes)) return false;
    }
    return true;
}

bool JobWriter::MoveIntoPlace() {
    for (int m = 0; m < geometry_.configured; ++m) {
        if (m == geometry_.missing) continue;
        if (!MoveSyncedFile(Path(m, "receiving", ".data"), Path(m, "data", ".data")) ||
            !MoveSyncedFile(Path(m, "receiving", ".image"), Path(m, "source", ".image"))) {
            zkf::TheLog().Write(JovarexLogSource(), "Commit: rename error (%d) on member %d", errno, m);
            return false;
        }
    }
    return true;
}

void JobWriter::Reset() {
    CloseFiles(false);
    geometry_ = {};
    std::memset(name_, 0, sizeof name_);
    lines_ = bpl_ = 0;
    members_ = {};
    stripeLargest_ = 0;
    blockBufferSize_ = 0;
    failed_ = false;
    parityBuffer_ = {};
    lineIndex_ = {};
    parityIndex_ = {};
}

}  // namespace jx
