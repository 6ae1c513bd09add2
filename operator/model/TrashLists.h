#pragma once
// Stand-ins for the job and source lists until they are built: they know the table they show
// and can empty their trash (files first, then the records).
#include "operator/model/QueueListSeam.h"

namespace jx {

class DiskArray;
class QueueDatabase;

class PlainJobList : public QueueListSeam {
public:
    PlainJobList(DiskArray& array, QueueDatabase& trash) : array_(array), trash_(trash) { SetShownTable("Out.db"); }
    void EmptyTrash() override;

private:
    DiskArray& array_;
    QueueDatabase& trash_;
};

class PlainSourceList : public QueueListSeam {
public:
    PlainSourceList(DiskArray& array, QueueDatabase& trash) : array_(array), trash_(trash) {
        SetShownTable("Source.db");
    }
    void EmptyTrash() override;

private:
    DiskArray& array_;
    QueueDatabase& trash_;
};

}  // namespace jx
