#pragma once
// The records an operator picked, kept as they were when picked. A question may be open while
// the tables change underneath, and two records may carry one name (a printed layout played
// again is listed twice), so an action finds its records again by what they hold, not by name
// or position.
#include <cstdint>
#include <string>
#include <vector>

namespace jx {

class QueueDatabase;
struct QueueRecord;

class PickedRecords {
public:
    // The records of the table whose selected byte is set. Under the table's lock.
    static PickedRecords Selected(const QueueDatabase& table);
    void Add(const QueueRecord& record);

    // Marks exactly the picked records still in the table, each once, and clears every other
    // mark; a record changed since it was picked is no longer the one picked and stays
    // unmarked. Where records are alike in all they hold, one still marked goes first. The
    // number marked. Under the table's lock.
    int32_t Mark(QueueDatabase& table) const;

    bool Empty() const { return picks_.empty(); }
    size_t Size() const { return picks_.size(); }

private:
    struct Pick {
        std::string name;
        uint32_t check = 0;  // over every byte that is kept on disk
    };
    static Pick Of(const QueueRecord& record);

    std::vector<Pick> picks_;
};

}  // namespace jx
