#include "engine/queues/QueueDatabase.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <set>

#include "engine/queues/Layout.h"
#include "engine/queues/QueueTableStamp.h"
#include "engine/store/DiskArray.h"
#include "engine/store/StoreLog.h"
#include "engine/store/StoredJob.h"
#include "framework/core/messages/RaiseError.h"
#include "framework/core/util/Crc32.h"
#include "platform/gfx/Canvas.h"
#include "platform/os/FileOps.h"

namespace jx {

namespace {

constexpr uint64_t kRecordBytes = sizeof(QueueRecord);

std::atomic<uint64_t>& NextLiveJobHandle() {
    static std::atomic<uint64_t> next{1};
    return next;
}

uint32_t NowSeconds() {
    return static_cast<uint32_t>(std::time(nullptr));
}

bool SameName(const QueueRecord& record, const char* name) {
    return name && std::strncmp(record.name, name, QueueRecord::kNameSize) == 0;
}

// The preview fitted into the 100 x 100 thumbnail and centred; an empty preview leaves it clear.
void DrawFittedThumbnail(const plat::Bitmap& preview, uint8_t* thumbnail) {
    constexpr int kSide = QueueRecord::kThumbnailSide;
    plat::Bitmap bitmap(kSide, kSide, 0);
    if (!preview.Empty()) {
        const double scale = std::max(preview.Width() / double(kSide), preview.Height() / double(kSide));
        const int width = std::clamp(static_cast<int>(std::lround(preview.Width() / scale)), 1, kSide);
        const int height = std::clamp(static_cast<int>(std::lround(preview.Height() / scale)), 1, kSide);
        plat::Canvas canvas(bitmap);
        canvas.BlendStretched({(kSide - width) / 2, (kSide - height) / 2, width, height}, preview, preview.Bounds(),
                              255, false);
    }
    std::memcpy(thumbnail, bitmap.Bytes(), QueueRecord::kThumbnailBytes);
}

}  // namespace

QueueDatabase::QueueDatabase(int rank) : rank_(rank) {}

QueueDatabase::~QueueDatabase() = default;

void QueueDatabase::SetErrorHandler(std::function<void(int32_t, const char*)> handler) {
    std::lock_guard lock(mutex_);
    errorHandler_ = std::move(handler);
}

std::string QueueDatabase::Name() const {
    std::lock_guard lock(mutex_);
    return name_;
}

bool QueueDatabase::HasFile() const {
    std::lock_guard lock(mutex_);
    return !name_.empty();
}

// ---- Opening ----

std::vector<int> QueueDatabase::CopyMembers() const {
    std::vector<int> members;
    if (!array_) return members;
    const int readFrom = array_->ReadFromIndex();
    const int missing = array_->MissingIndex();
    auto add = [&](int member) {
        if (member < 0 || member == missing || array_->MemberFolder(member).empty()) return;
        if (std::find(members.begin(), members.end(), member) == members.end()) members.push_back(member);
    };
    add(readFrom);
    add(0);
    if (array_->HasParity()) add(1);
    return members;
}

// A member that holds copies and is back after the array ran without it: its copies are of
// before that run.
int QueueDatabase::ReturningMember() const {
    const int missing = array_->MissingIndex();
    const bool holdsCopies = missing == 0 || (missing == 1 && array_->HasParity());
    return holdsCopies && array_->MemberBehind(missing) && !array_->MemberFolder(missing).empty() ? missing : -1;
}

// A file is whole records; the count of its save is in the stamp file beside it, or, as the
// earliest version wrote it, in a stamp after the records. A copy without one was saved before
// saves were counted and is older than any that has one.
QueueDatabase::Copy QueueDatabase::Probe(int member) const {
    Copy copy;
    copy.member = member;
    copy.path = array_->MemberFolder(member) + "/" + name_;
    const int fd = open(copy.path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) {
        copy.state = fd < 0 && errno == ENOENT ? FileState::kAbsent : FileState::kUnreadable;
        if (fd >= 0) close(fd);
        return copy;
    }
    const auto size = static_cast<uint64_t>(st.st_size);
    copy.records = size / kRecordBytes;
    const uint64_t tail = size % kRecordBytes;
    if (tail == 0) {
        copy.state = FileState::kSound;
        ReadStampFile(copy);
        if (copy.stamp == StampState::kValid && copy.stampChecksRecords) ProveRecords(fd, copy);
    } else if (tail == sizeof(QueueTableStampV1)) {
        copy.stampInFile = true;
        ReadStampAfterRecords(fd, copy);
    } else {
        copy.state = FileState::kDamaged;
    }
    close(fd);
    return copy;
}

void QueueDatabase::ReadStampAfterRecords(int fd, Copy& copy) {
    QueueTableStampV1 stamp;
    const auto at = static_cast<off_t>(copy.records * kRecordBytes);
    if (pread(fd, &stamp, sizeof stamp, at) != static_cast<ssize_t>(sizeof stamp)) {
        copy.state = FileState::kUnreadable;
        return;
    }
    // The records before a stamp that fails its check are as whole as any.
    copy.state = FileState::kSound;
    copy.stamp = stamp.ValidFor(copy.records) ? StampState::kValid : StampState::kDamaged;
    if (copy.stamp == StampState::kValid) copy.generation = stamp.generation, copy.stampRecords = copy.records;
}

void QueueDatabase::ReadStampFile(Copy& copy) {
    const std::string path = copy.path + QueueTableStamp::kFileSuffix;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        copy.stamp = errno == ENOENT ? StampState::kNone : StampState::kDamaged;
        return;
    }
    QueueTableStamp stamp;
    QueueTableStampV1 earlier;
    struct stat st {};
    const bool stated = fstat(fd, &st) == 0;
    const bool read = stated && st.st_size == static_cast<off_t>(sizeof stamp) &&
                      pread(fd, &stamp, sizeof stamp, 0) == static_cast<ssize_t>(sizeof stamp) && stamp.Valid();
    const bool readEarlier = !read && stated && st.st_size == static_cast<off_t>(sizeof earlier) &&
                             pread(fd, &earlier, sizeof earlier, 0) == static_cast<ssize_t>(sizeof earlier) &&
                             earlier.Valid();
    close(fd);
    copy.stamp = read || readEarlier ? StampState::kValid : StampState::kDamaged;
    if (read) {
        copy.stampChecksRecords = true;
        copy.generation = stamp.generation;
        copy.stampRecords = stamp.recordCount;
        copy.stampRecordsCheck = stamp.recordsCheck;
    } else if (readEarlier) {
        copy.generation = earlier.generation;
        copy.stampRecords = earlier.recordCount;
        // Without a checksum only the count can speak against the records: a copy emptied or cut
        // beside it fails, as one cut between the two files does.
        if (copy.stampRecords != copy.records) copy.proof = Proof::kMismatch;
    }
}

// Whether the records are those the stamp's save wrote. A cut between a copy's records and its
// stamp fails this too: that copy is not believed over one whose save is whole.
void QueueDatabase::ProveRecords(int fd, Copy& copy) {
    copy.proof = Proof::kMismatch;
    if (copy.records != copy.stampRecords) return;
    const uint64_t size = copy.records * kRecordBytes;
    std::vector<uint8_t> piece(std::min<uint64_t>(std::max<uint64_t>(size, 1), 1 << 20));
    uint32_t crc = 0;
    for (uint64_t at = 0; at < size; at += piece.size()) {
        const uint64_t n = std::min<uint64_t>(piece.size(), size - at);
        if (pread(fd, piece.data(), n, static_cast<off_t>(at)) != static_cast<ssize_t>(n)) {
            copy.state = FileState::kUnreadable;
            return;
        }
        crc = zkf::Crc32Continue(crc, piece.data(), n);
    }
    if (crc == copy.stampRecordsCheck) copy.proof = Proof::kMatches;
}

bool QueueDatabase::ReadRecords(const Copy& copy) {
    records_.clear();
    const int fd = open(copy.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = true;
    try {
        records_.resize(copy.records);
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    ok = ok && plat::ReadAll(fd, reinterpret_cast<uint8_t*>(records_.data()), copy.records * kRecordBytes);
    close(fd);
    if (!ok) records_.clear();
    return ok;
}

// 3: the save its stamp names; 2: whole records nothing speaks against; 1: fails its proof.
int QueueDatabase::ProofRank(const Copy& copy) {
    if (copy.proof == Proof::kMatches) return 3;
    return copy.stamp == StampState::kDamaged || copy.proof == Proof::kMismatch ? 1 : 2;
}

// A proven save older than the proven one read holds nothing the table lost: a cut between the
// saves of the two members leaves it.
bool QueueDatabase::SupersededBy(const Copy& copy, const Copy* used) {
    return used && copy.proof == Proof::kMatches && used->proof == Proof::kMatches &&
           copy.generation < used->generation;
}

// Copies are read in rank order; within a rank the latest save, except that among copies that
// all fail their proof the one with more whole records keeps more of the table. A returning
// member's copy is older than any of the members present: it is read only when none of theirs
// can be. Null when no copy can be read.
const QueueDatabase::Copy* QueueDatabase::ReadBest(std::vector<Copy>& copies, Copy* behind) {
    const auto tier = [behind](const Copy* copy) { return copy == behind ? 0 : ProofRank(*copy); };
    std::vector<Copy*> order;
    for (Copy& copy : copies)
        if (copy.state == FileState::kSound) order.push_back(&copy);
    if (behind && behind->state == FileState::kSound) order.push_back(behind);
    std::stable_sort(order.begin(), order.end(), [&](const Copy* a, const Copy* b) {
        if (tier(a) != tier(b)) return tier(a) > tier(b);
        if (tier(a) == 1 && a->records != b->records) return a->records > b->records;
        return a->generation > b->generation;
    });
    for (Copy* copy : order) {
        if (ReadRecords(*copy)) return copy;
        copy->state = FileState::kUnreadable;
    }
    return nullptr;
}

bool QueueDatabase::SameRecords(const Copy& copy) const {
    if (copy.records != records_.size()) return false;
    const int fd = open(copy.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // Read in pieces, so a large table is never held twice.
    const uint64_t size = records_.size() * kRecordBytes;
    bool same = true;
    const auto* expected = reinterpret_cast<const uint8_t*>(records_.data());
    std::vector<uint8_t> piece(std::min<uint64_t>(size, 1 << 20));
    for (uint64_t at = 0; same && at < size; at += piece.size()) {
        const uint64_t n = std::min<uint64_t>(piece.size(), size - at);
        same = plat::ReadAll(fd, piece.data(), n) && std::memcmp(piece.data(), expected + at, n) == 0;
    }
    close(fd);
    return same;
}

// The copy's stamp counts the save in memory and its records. A stamp of the versions before
// that does so is left as it is: the next save writes it with the checksum.
bool QueueDatabase::StampRight(const Copy& copy) const {
    if (generation_ == 0) return copy.stamp == StampState::kNone;
    if (copy.stamp != StampState::kValid || copy.generation != generation_) return false;
    return copy.stampChecksRecords ? copy.proof == Proof::kMatches : copy.stampRecords == copy.records;
}

QueueDatabase::Level QueueDatabase::LevelOf(const Copy& copy) const {
    if (copy.state != FileState::kSound || !SameRecords(copy)) return Level::kOtherRecords;
    if (StampRight(copy)) return Level::kSame;
    return copy.stampInFile ? Level::kRewrite : Level::kStampOnly;
}

// The copy read is the table: every copy on a member present is brought to it, so a later start
// on either member finds the same records under the same count. A damaged copy, and one of
// other records, are kept aside first: their records were not read.
// A copy with its stamp after the records keeps that form until the table's next save.
void QueueDatabase::LevelCopies(const std::vector<Copy>& copies, const Copy& used) {
    SetDamagedAside(copies);
    bool levelled = false;
    for (const Copy& copy : copies) {
        if (&copy == &used) continue;
        const Level level = LevelOf(copy);
        if (level == Level::kSame) continue;
        if (level == Level::kOtherRecords && copy.state == FileState::kSound && !SupersededBy(copy, &used))
            KeepAside(copy);
        zkf::TheLog().Write(JovarexLogSource(), "%s: the copy on member %d is written from member %d", name_.c_str(),
                            copy.member, used.member);
        WriteLevel(copy.member, level);
        levelled = true;
    }
    // A copy written here gets the records' checksum in its stamp: the one read gets it too, so
    // the copies hold the same stamp.
    const bool earlierStamp = used.stamp == StampState::kValid && !used.stampChecksRecords;
    if (StampRight(used) && !(levelled && earlierStamp)) return;
    zkf::TheLog().Write(JovarexLogSource(), "%s: the save count on member %d is written again", name_.c_str(),
                        used.member);
    WriteLevel(used.member, used.stampInFile ? Level::kRewrite : Level::kStampOnly);
}

void QueueDatabase::WriteLevel(int member, Level level) {
    if (level == Level::kStampOnly)
        WriteStamp(member);
    else
        WriteCopy(member);
}

void QueueDatabase::RaiseDamaged() {
    zkf::TheLog().Write(JovarexLogSource(), "%s: damaged table file", name_.c_str());
    if (errorHandler_)
        errorHandler_(kErrorDamagedTable, name_.c_str());
    else
        zkf::RaiseErrorCode(kErrorDamagedTable, name_.c_str());
}

void QueueDatabase::KeepAside(const Copy& copy) {
    std::string aside = copy.path + ".damaged";
    for (int n = 1; access(aside.c_str(), F_OK) == 0 && n < 1000; ++n)
        aside = copy.path + ".damaged" + std::to_string(n);
    if (rename(copy.path.c_str(), aside.c_str()) == 0) {
        plat::SyncFolder(plat::FolderOf(copy.path));
        zkf::TheLog().Write(JovarexLogSource(), "%s: damaged file kept as %s", name_.c_str(), aside.c_str());
    }
}

void QueueDatabase::SetDamagedAside(const std::vector<Copy>& copies) {
    for (const Copy& copy : copies)
        if (copy.state == FileState::kDamaged || copy.state == FileState::kUnreadable) KeepAside(copy);
}

bool QueueDatabase::Open(const DiskArray* array, const char* name, bool clearRunTime, bool skipReading) {
    std::lock_guard lock(mutex_);
    array_ = array;
    name_ = name ? std::string(name, strnlen(name, kNameSize - 1)) : std::string();
    generation_ = 0;
    readSave_ = 0;
    keepAside_.clear();
    records_.clear();
    liveJobs_.clear();
    totalMB_ = 0;
    purgeableMB_ = 0;
    if (name_.empty() || !array_) return true;

    std::vector<Copy> copies;
    for (int member : CopyMembers()) copies.push_back(Probe(member));
    if (copies.empty()) return true;
    std::optional<Copy> behind;
    if (const int returning = ReturningMember(); returning >= 0) behind = Probe(returning);
    // Every save goes on from the latest found, so it is never taken for an older one.
    for (const Copy& copy : copies) generation_ = std::max(generation_, copy.generation);
    if (behind) generation_ = std::max(generation_, behind->generation);

    const auto damaged = [](const Copy& copy) {
        return copy.state == FileState::kDamaged || copy.state == FileState::kUnreadable;
    };
    bool raised = damaged(copies[0]);
    if (raised) RaiseDamaged();
    // The active table is meant to start empty; its file is overwritten at the next save.
    if (skipReading) return !raised;

    for (const Copy& copy : copies) {
        if (copy.state != FileState::kSound) continue;
        if (copy.stamp == StampState::kDamaged)
            zkf::TheLog().Write(JovarexLogSource(), "%s: the save count of the copy on member %d cannot be read",
                                name_.c_str(), copy.member);
        else if (copy.proof == Proof::kMismatch)
            zkf::TheLog().Write(JovarexLogSource(),
                                "%s: the copy on member %d is damaged (its records are not those its save wrote)",
                                name_.c_str(), copy.member);
    }
    // A power cut between the saves of the copies leaves them different: the one of the later
    // save is the table (the read-from member's when they hold the same save).
    const Copy* used = ReadBest(copies, behind ? &*behind : nullptr);
    readSave_ = used ? used->generation : 0;
    if (!raised && copies[0].state == FileState::kUnreadable) {
        RaiseDamaged();
        raised = true;
    }
    if (used && behind && used == &*behind) {
        zkf::TheLog().Write(JovarexLogSource(), "%s: read the copy on member %d, which missed a run of the array",
                            name_.c_str(), used->member);
    } else if (used && used != &copies[0]) {
        zkf::TheLog().Write(JovarexLogSource(), "%s: read the copy on member %d", name_.c_str(), used->member);
    }
    // Whatever cannot be read is moved out of the way before a save can replace it, and is
    // reported even when the read-from member held no copy at all.
    if (!used && !raised && std::any_of(copies.begin(), copies.end(), damaged)) {
        RaiseDamaged();
        raised = true;
    }
    // The disks of a failed array are only read at start-up: what they hold waits for the
    // missing ones. A copy that was not read is still kept aside before a save replaces it.
    if (array_->Health() == DiskArray::kFailed) {
        for (const Copy& copy : copies)
            if (damaged(copy) || (&copy != used && !SupersededBy(copy, used) && !SameRecords(copy)))
                keepAside_.push_back(copy);
    } else if (used) {
        LevelCopies(copies, *used);
    } else {
        SetDamagedAside(copies);
    }

    if (clearRunTime)
        for (QueueRecord& record : records_) record.ClearRunTime();
    RecountTotals();
    return !raised;
}

// ---- Locking ----

void QueueDatabase::LockPair(QueueDatabase& a, QueueDatabase& b) {
    if (&a == &b) {
        a.Lock();
        return;
    }
    const bool aFirst = a.rank_ != b.rank_ ? a.rank_ < b.rank_ : std::less<QueueDatabase*>()(&a, &b);
    QueueDatabase& first = aFirst ? a : b;
    QueueDatabase& second = aFirst ? b : a;
    first.Lock();
    second.Lock();
}

void QueueDatabase::UnlockPair(QueueDatabase& a, QueueDatabase& b) {
    a.Unlock();
    if (&a != &b) b.Unlock();
}

QueueDatabase::Guard::Guard(std::initializer_list<QueueDatabase*> tables) {
    for (QueueDatabase* table : tables)
        if (table && std::find(tables_.begin(), tables_.end(), table) == tables_.end()) tables_.push_back(table);
    std::sort(tables_.begin(), tables_.end(), [](QueueDatabase* a, QueueDatabase* b) {
        return a->rank_ != b->rank_ ? a->rank_ < b->rank_ : std::less<QueueDatabase*>()(a, b);
    });
    for (QueueDatabase* table : tables_) table->Lock();
}

QueueDatabase::Guard::~Guard() {
    for (auto it = tables_.rbegin(); it != tables_.rend(); ++it) (*it)->Unlock();
}

// ---- Reading ----

int32_t QueueDatabase::Physical(int32_t view) const {
    std::lock_guard lock(mutex_);
    const int32_t count = Size();
    if (view < 0 || view >= count) return kOutOfRange;
    return order_.load() == kReversed ? count - view - 1 : view;
}

QueueRecord* QueueDatabase::At(int32_t view) {
    const int32_t physical = Physical(view);
    assert(physical >= 0 && "QueueDatabase::At out of range");
    return physical < 0 ? nullptr : &records_[static_cast<size_t>(physical)];
}

const QueueRecord* QueueDatabase::At(int32_t view) const {
    return const_cast<QueueDatabase*>(this)->At(view);
}

QueueRecord* QueueDatabase::Find(const char* name) {
    const int32_t index = IndexOf(name);
    return index < 0 ? nullptr : &records_[static_cast<size_t>(index)];
}

int32_t QueueDatabase::IndexOf(const char* name) const {
    std::lock_guard lock(mutex_);
    for (size_t i = 0; i < records_.size(); ++i)
        if (SameName(records_[i], name)) return static_cast<int32_t>(i);
    return kOutOfRange;
}

int32_t QueueDatabase::Count() const {
    std::lock_guard lock(mutex_);
    return Size();
}

void QueueDatabase::SetOrder(int32_t order) {
    order_ = order == kReversed ? kReversed : kNormal;
}

std::unique_ptr<QueueRecord> QueueDatabase::FindCopy(const char* name, uint32_t* size) const {
    std::lock_guard lock(mutex_);
    if (size) *size = 0;
    const int32_t index = IndexOf(name);
    if (index < 0) return nullptr;
    auto copy = std::make_unique<QueueRecord>(records_[static_cast<size_t>(index)]);
    if (size) *size = static_cast<uint32_t>(kRecordBytes);
    return copy;
}

// ---- Changing ----

void QueueDatabase::RecountTotals() {
    std::lock_guard lock(mutex_);
    double total = 0;
    double purgeable = 0;
    for (const QueueRecord& record : records_) {
        total += record.sizeMB;
        if (record.invalid) purgeable += record.sizeMB;
    }
    totalMB_ = static_cast<float>(total);
    purgeableMB_ = static_cast<float>(purgeable);
}

void QueueDatabase::PruneLiveJobs() {
    if (liveJobs_.empty()) return;
    std::set<uint64_t> used;
    for (const QueueRecord& record : records_)
        if (record.liveJob) used.insert(record.liveJob);
    std::erase_if(liveJobs_, [&](const auto& entry) { return !used.count(entry.first); });
}

int32_t QueueDatabase::AppendLocked(const QueueRecord& record) {
    records_.push_back(record);
    QueueRecord& added = records_.back();
    added.ClearLiveBytes();
    added.timeAdded = NowSeconds();
    return Size() - 1;
}

int32_t QueueDatabase::AppendMoved(const QueueRecord& record, const QueueDatabase& source) {
    const int32_t index = AppendLocked(record);
    source.MarkMovedFrom(records_.back());
    return index;
}

void QueueDatabase::MarkMovedFrom(QueueRecord& record) const {
    std::lock_guard lock(mutex_);
    const bool stored = !name_.empty() && array_;
    record.movedFrom = stored ? static_cast<uint8_t>(rank_) : 0;
    record.movedAtSave = stored ? static_cast<uint32_t>(std::min<uint64_t>(generation_, UINT32_MAX)) : 0;
}

int32_t QueueDatabase::DropMovedAway(std::initializer_list<QueueDatabase*> side) {
    std::vector<QueueDatabase*> tables;
    for (QueueDatabase* table : side)
        if (table && table->array_) tables.push_back(table);
    // A failed array's tables may be a disk's that missed a run, and its disks are not written.
    if (tables.empty() || tables[0]->array_->Health() == DiskArray::kFailed) return 0;
    Guard guard(side);
    std::set<QueueDatabase*> changed;
    int32_t dropped = 0;
    for (QueueDatabase* destination : tables) {
        for (const QueueRecord& record : destination->records_) {
            if (record.movedFrom == 0) continue;
            const auto from = std::find_if(tables.begin(), tables.end(), [&](const QueueDatabase* table) {
                return table->rank_ == record.movedFrom && table != destination;
            });
            if (from == tables.end() || (*from)->name_.empty()) continue;
            QueueDatabase& source = **from;
            // Saves of the source from now on come after the move, whatever copy was read.
            source.generation_ = std::max<uint64_t>(source.generation_, record.movedAtSave);
            if (source.readSave_ > record.movedAtSave) continue;
            const std::string name(record.Name());
            const int32_t index = source.IndexOf(name.c_str());
            if (index < 0) continue;
            source.records_.erase(source.records_.begin() + index);
            changed.insert(&source);
            ++dropped;
            zkf::TheLog().Write(JovarexLogSource(), "%s was in %s and %s (a move was cut): kept in %s", name.c_str(),
                                source.name_.c_str(), destination->name_.c_str(), destination->name_.c_str());
        }
    }
    for (QueueDatabase* table : changed) {
        table->PruneLiveJobs();
        table->RecountTotals();
        table->Save();
    }
    return dropped;
}

int32_t QueueDatabase::Append(const QueueRecord& record, bool save) {
    std::lock_guard lock(mutex_);
    const int32_t index = AppendLocked(record);
    RecountTotals();
    SaveIf(save);
    return index;
}

int32_t QueueDatabase::AddJob(const StoredJob& job, bool save) {
    auto record = std::make_unique<QueueRecord>();
    record->SetName(job.Name());
    record->Source() = job.Header();
    record->printMode = job.PrintMode();
    DrawFittedThumbnail(job.Thumbnail(), record->thumbnail);
    record->sizeMB = 0;
    return Append(*record, save);
}

int32_t QueueDatabase::AddLayout(const Layout& layout, uint8_t state, bool save) {
    auto record = std::make_unique<QueueRecord>();
    record->SetName(layout.Name());
    QueueJobFields& job = record->Job();
    std::memcpy(job.title, layout.title, sizeof job.title);
    job.title[sizeof job.title - 1] = 0;
    std::memcpy(job.text, layout.text, sizeof job.text);
    job.text[sizeof job.text - 1] = 0;
    record->printMode = layout.printMode;
    job.copiesWanted = layout.copies;
    job.state = state;
    job.widthMm = layout.WidthMm();
    job.lengthMm = layout.LengthMm();
    job.imageCount = static_cast<uint16_t>(std::min<int32_t>(layout.PlacementCount(), UINT16_MAX));
    const plat::Bitmap& thumbnail = layout.Thumbnail();
    if (thumbnail.Width() == QueueRecord::kThumbnailSide && thumbnail.Height() == QueueRecord::kThumbnailSide)
        std::memcpy(record->thumbnail, thumbnail.Bytes(), QueueRecord::kThumbnailBytes);
    return Append(*record, save);
}

int32_t QueueDatabase::Clear(bool save) {
    std::lock_guard lock(mutex_);
    records_.clear();
    PruneLiveJobs();
    RecountTotals();
    SaveIf(save);
    return 0;
}

int32_t QueueDatabase::InsertAt(const QueueRecord& record, int32_t physical, bool save) {
    std::lock_guard lock(mutex_);
    if (physical < 0 || physical > Size()) return kOutOfRange;
    records_.insert(records_.begin() + physical, record);
    RecountTotals();
    SaveIf(save);
    return physical;
}

int32_t QueueDatabase::Swap(int32_t a, int32_t b) {
    std::lock_guard lock(mutex_);
    const int32_t pa = Physical(a);
    const int32_t pb = Physical(b);
    if (pa < 0 || pb < 0) return kOutOfRange;
    if (pa != pb) std::swap(records_[static_cast<size_t>(pa)], records_[static_cast<size_t>(pb)]);
    return Size();
}

int32_t QueueDatabase::Move(int32_t from, int32_t to) {
    std::lock_guard lock(mutex_);
    const int32_t pf = Physical(from);
    const int32_t pt = Physical(to);
    if (pf < 0 || pt < 0) return kOutOfRange;
    // Reversal maps view order onto physical order backwards, so moving to the physical
    // position of the target view leaves the record at that view in either order.
    auto begin = records_.begin();
    if (pf < pt)
        std::rotate(begin + pf, begin + pf + 1, begin + pt + 1);
    else if (pf > pt)
        std::rotate(begin + pt, begin + pf, begin + pf + 1);
    return Size();
}

int32_t QueueDatabase::Remove(int32_t view, bool save) {
    std::lock_guard lock(mutex_);
    const int32_t physical = Physical(view);
    if (physical < 0) return kOutOfRange;
    records_.erase(records_.begin() + physical);
    PruneLiveJobs();
    RecountTotals();
    SaveIf(save);
    return Size();
}

int32_t QueueDatabase::Compact(bool save) {
    std::lock_guard lock(mutex_);
    std::erase_if(records_, [](const QueueRecord& record) { return record.selected != 0; });
    PruneLiveJobs();
    RecountTotals();
    SaveIf(save);
    return Size();
}

int32_t QueueDatabase::SetSelectedState(int32_t first, int32_t end, uint8_t state, bool save) {
    std::lock_guard lock(mutex_);
    first = std::max(first, 0);
    end = std::min(end, Size());
    for (int32_t view = first; view < end; ++view) {
        QueueRecord& record = records_[static_cast<size_t>(Physical(view))];
        if (record.selected) record.Job().state = state;
        record.ClearLiveBytes();
    }
    PruneLiveJobs();
    SaveIf(save);
    return Size();
}

int32_t QueueDatabase::MoveTo(QueueDatabase& source, int32_t view, QueueDatabase& destination, bool saveSource) {
    LockPair(source, destination);
    int32_t result = kOutOfRange;
    const int32_t physical = source.Physical(view);
    if (physical >= 0) {
        auto record = std::make_unique<QueueRecord>(source.records_[static_cast<size_t>(physical)]);
        source.records_.erase(source.records_.begin() + physical);
        source.PruneLiveJobs();
        source.RecountTotals();
        destination.AppendMoved(*record, source);
        destination.RecountTotals();
        destination.Save();
        if (saveSource && &source != &destination) source.Save();
        result = source.Size();
    }
    UnlockPair(source, destination);
    return result;
}

int32_t QueueDatabase::MoveByName(QueueDatabase& source, const char* name, QueueDatabase& destination) {
    LockPair(source, destination);
    if (&source != &destination) {
        bool moved = false;
        for (const QueueRecord& record : source.records_) {
            if (!SameName(record, name)) continue;
            destination.AppendMoved(record, source);
            moved = true;
        }
        if (moved) {
            std::erase_if(source.records_, [&](const QueueRecord& record) { return SameName(record, name); });
            source.PruneLiveJobs();
            source.RecountTotals();
            destination.RecountTotals();
            destination.Save();
        }
    }
    const int32_t result = source.Size();
    UnlockPair(source, destination);
    return result;
}

int32_t QueueDatabase::MoveSelected(QueueDatabase& source, int32_t first, int32_t end, QueueDatabase& destination,
                                    bool save) {
    LockPair(source, destination);
    if (&source != &destination) {
        first = std::max(first, 0);
        end = std::min(end, source.Size());
        std::vector<int32_t> moved;
        for (int32_t view = first; view < end; ++view) {
            const int32_t physical = source.Physical(view);
            const QueueRecord& record = source.records_[static_cast<size_t>(physical)];
            if (!record.selected) continue;
            destination.AppendMoved(record, source);
            moved.push_back(physical);
        }
        // Only the records moved leave the source: a record selected outside the range stays.
        std::sort(moved.rbegin(), moved.rend());
        for (int32_t physical : moved) source.records_.erase(source.records_.begin() + physical);
        source.PruneLiveJobs();
        source.RecountTotals();
        destination.RecountTotals();
        // The destination first: a power cut between the saves may show a record twice, never
        // lose it.
        if (save) {
            destination.Save();
            source.Save();
        }
    }
    const int32_t result = source.Size();
    UnlockPair(source, destination);
    return result;
}

// ---- Live jobs ----

void QueueDatabase::AttachJob(int32_t physical, std::shared_ptr<StoredJob> job) {
    std::lock_guard lock(mutex_);
    if (physical < 0 || physical >= Size()) return;
    QueueRecord& record = records_[static_cast<size_t>(physical)];
    if (record.liveJob) liveJobs_.erase(record.liveJob);
    record.liveJob = 0;
    if (!job) return;
    record.liveJob = NextLiveJobHandle().fetch_add(1);
    liveJobs_[record.liveJob] = std::move(job);
}

std::shared_ptr<StoredJob> QueueDatabase::LiveJob(const QueueRecord& record) const {
    std::lock_guard lock(mutex_);
    const auto it = liveJobs_.find(record.liveJob);
    return it == liveJobs_.end() ? nullptr : it->second;
}

// ---- Saving ----

bool QueueDatabase::WriteCopy(int member) {
    const std::string path = array_->MemberFolder(member) + "/" + name_;
    // The old file stays whole until the new one is complete on the disk. The stamp follows the
    // records it counts: a cut between the two leaves newer records beside the older count,
    // never a count of a save the records do not hold.
    const bool ok = plat::WriteFileDurably(path, records_.data(), records_.size() * kRecordBytes) && WriteStamp(member);
    if (!ok)
        zkf::TheLog().Write(JovarexLogSource(), "Save %s failed on member %d (%s)", name_.c_str(), member,
                            std::strerror(errno));
    return ok;
}

bool QueueDatabase::WriteStamp(int member) {
    const std::string path = array_->MemberFolder(member) + "/" + name_ + QueueTableStamp::kFileSuffix;
    // A table never saved since saves were counted has no count to keep; a damaged stamp goes.
    if (generation_ == 0) return unlink(path.c_str()) == 0 || errno == ENOENT;
    const auto stamp = QueueTableStamp::Make(generation_, static_cast<uint32_t>(records_.size()), RecordsCheck());
    return plat::WriteFileDurably(path, &stamp, sizeof stamp);
}

uint32_t QueueDatabase::RecordsCheck() const {
    return zkf::Crc32Continue(0, records_.data(), records_.size() * kRecordBytes);
}

bool QueueDatabase::Save() {
    std::lock_guard lock(mutex_);
    if (name_.empty() || !array_) return true;
    bool ok = true;
    ++generation_;
    for (const Copy& copy : keepAside_) KeepAside(copy);
    keepAside_.clear();
    const int missing = array_->MissingIndex();
    std::vector<int> members{0};
    if (array_->HasParity()) members.push_back(1);
    for (int member : members) {
        if (member == missing || array_->MemberFolder(member).empty()) continue;
        ok = WriteCopy(member) && ok;
    }
    return ok;
}

}  // namespace jx
