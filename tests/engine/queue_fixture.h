#pragma once
// Queue tables and layouts on a temporary array, and small record builders.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/queues/CatalogueMaintenance.h"
#include "engine/queues/Layout.h"
#include "engine/queues/LayoutEnvironment.h"
#include "engine/queues/QueueDatabase.h"
#include "engine/queues/QueueTableStamp.h"
#include "engine/queues/QueueTables.h"
#include "framework/core/util/Crc32.h"
#include "jobstore_fixture.h"

using namespace jx;

namespace queuetest {

using namespace storetest;

// An array of the given disks on letters D, E, ... with the tables, the layout environment
// and the maintenance built on it.
struct Bench : ArrayFixture {
    explicit Bench(int disks) {
        CreateArray(disks);
        Attach();
    }
    // After Setup() found the disks again (e.g. one removed).
    void Attach() {
        layouts.array = array.get();
        maintenance = std::make_unique<CatalogueMaintenance>(*array, environment, layouts, tables,
                                                             [this](int event) { events.push_back(event); });
    }
    std::string Db(int member, const std::string& name) const { return array->MemberFolder(member) + "/" + name; }

    LayoutEnvironment layouts;
    QueueTables tables;
    std::unique_ptr<CatalogueMaintenance> maintenance;
};

inline QueueRecord MakeRecord(const std::string& name, float sizeMB, uint8_t selected = 0) {
    QueueRecord record;
    record.SetName(name);
    record.sizeMB = sizeMB;
    record.selected = selected;
    record.busy = 1;
    record.scratch[0] = 5;
    record.liveJob = 77;
    record.runTime[0] = 9;
    record.Job().state = kJobReady;
    return record;
}

// "name+size" of every record in view order, e.g. "a1 b2".
inline std::string ViewText(QueueDatabase& table) {
    QueueDatabase::Guard lock({&table});
    std::string text;
    for (int32_t i = 0; i < table.Count(); ++i) {
        const QueueRecord* record = table.At(i);
        char item[48];
        std::snprintf(item, sizeof item, "%s%s%g", text.empty() ? "" : " ", std::string(record->Name()).c_str(),
                      static_cast<double>(record->sizeMB));
        text += item;
    }
    return text;
}

inline uint64_t FileSize(const std::string& path) {
    std::error_code error;
    const auto size = fs::file_size(path, error);
    return error ? 0 : size;
}

// The records of a table file as this program saves it (whole records and nothing else, the
// stamp of the save in the file beside it, counting those records), or -1 for a file of another
// shape.
inline int64_t SavedRecords(const std::string& path) {
    if (!fs::exists(path)) return -1;
    const std::string bytes = ReadText(path);
    const std::string stamp = ReadText(path + QueueTableStamp::kFileSuffix);
    if (bytes.size() % sizeof(QueueRecord) != 0 || stamp.size() != sizeof(QueueTableStamp)) return -1;
    QueueTableStamp read;
    std::memcpy(&read, stamp.data(), sizeof read);
    const uint64_t records = bytes.size() / sizeof(QueueRecord);
    const bool counted = read.Valid() && read.recordCount == records &&
                         read.recordsCheck == zkf::Crc32Continue(0, bytes.data(), bytes.size());
    return counted ? static_cast<int64_t>(records) : -1;
}

// One member's copy of a table: its file and its stamp file ("" when there is none).
struct TableCopy {
    std::string records, stamp;

    static TableCopy Read(const std::string& path) {
        const std::string stampPath = path + QueueTableStamp::kFileSuffix;
        return {ReadText(path), fs::exists(stampPath) ? ReadText(stampPath) : std::string()};
    }
    void Write(const std::string& path) const {
        WriteText(path, records);
        const std::string stampPath = path + QueueTableStamp::kFileSuffix;
        if (stamp.empty())
            fs::remove(stampPath);
        else
            WriteText(stampPath, stamp);
    }
    // The stamp as the versions before wrote it, without the records' checksum.
    std::string EarlierStamp() const {
        QueueTableStamp read;
        if (stamp.size() != sizeof read) return stamp;
        std::memcpy(&read, stamp.data(), sizeof read);
        const auto earlier = QueueTableStampV1::Make(read.generation, read.recordCount);
        return std::string(reinterpret_cast<const char*>(&earlier), sizeof earlier);
    }
    // As the version before saved it: a stamp file without the records' checksum.
    TableCopy Earlier() const { return {records, EarlierStamp()}; }
    // As the earliest version saved it: that stamp after the records, no stamp file.
    TableCopy StampInFile() const { return {records + EarlierStamp(), ""}; }
    // Saved before saves were counted.
    TableCopy Uncounted() const { return {records, ""}; }
    // What the copy holds, whichever way its stamp is kept.
    TableCopy Normal() const {
        if (records.size() % sizeof(QueueRecord) != sizeof(QueueTableStampV1)) return *this;
        const size_t at = records.size() - sizeof(QueueTableStampV1);
        return {records.substr(0, at), records.substr(at)};
    }
    bool operator==(const TableCopy&) const = default;
};

// What a command prints on its standard output.
inline std::string Output(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
    return out;
}

inline std::string Reader(const std::string& arguments) {
    return Output("python3 " JX_SOURCE_DIR "/tests/engine/tools/queue_reader.py " + arguments);
}

}  // namespace queuetest
