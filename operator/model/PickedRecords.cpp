#include "operator/model/PickedRecords.h"

#include <cstddef>

#include "engine/queues/QueueDatabase.h"
#include "framework/core/util/Crc32.h"

namespace jx {

PickedRecords::Pick PickedRecords::Of(const QueueRecord& record) {
    // The run-time bytes hold the selection and the row's drag, which change while a record
    // stays the same.
    return {std::string(record.Name()), zkf::Crc32(&record, int64_t(offsetof(QueueRecord, runTime)))};
}

PickedRecords PickedRecords::Selected(const QueueDatabase& table) {
    PickedRecords picked;
    for (int32_t i = 0; i < table.Count(); ++i)
        if (const QueueRecord& r = *table.At(i); r.selected) picked.Add(r);
    return picked;
}

void PickedRecords::Add(const QueueRecord& record) {
    picks_.push_back(Of(record));
}

int32_t PickedRecords::Mark(QueueDatabase& table) const {
    std::vector<bool> used(picks_.size(), false);
    std::vector<uint8_t> marks(size_t(table.Count()), 0);
    int32_t marked = 0;
    // First the records still marked, then the others: of two alike, the one the operator saw
    // tinted is the one that acts.
    for (const bool stillMarked : {true, false}) {
        for (int32_t i = 0; i < table.Count(); ++i) {
            const QueueRecord& r = *table.At(i);
            if (marks[size_t(i)] || (r.selected != 0) != stillMarked) continue;
            bool named = false;
            for (const Pick& p : picks_) named = named || p.name == r.Name();
            if (!named) continue;
            const Pick mine = Of(r);
            for (size_t k = 0; k < picks_.size(); ++k) {
                if (used[k] || picks_[k].name != mine.name || picks_[k].check != mine.check) continue;
                used[k] = true;
                marks[size_t(i)] = 1;
                ++marked;
                break;
            }
        }
    }
    for (int32_t i = 0; i < table.Count(); ++i) table.At(i)->selected = marks[size_t(i)];
    return marked;
}

}  // namespace jx
