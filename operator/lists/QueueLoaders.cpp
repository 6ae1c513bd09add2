/*
 * Each loader logs its start, has maintenance load its queue tables, posts the layout event so the
 * panel's thread lays the list out again, and then logs how many rows were loaded.
 */
#include "operator/lists/QueueLoaders.h"

#include "engine/JXapp.h"
#include "framework/core/log/ZKFlog.h"
#include "operator/JXpanel.h"

namespace jx {

void SourceQ_Load(JXapp& app) {
    zkf::TheLog().Write(app.JovarexLog(), "SourceQ_Load: begin");
    app.Maintenance().LoadSourceQueues();
    app.PostEvent(kEventSourceListLayout);
    zkf::TheLog().Write(app.JovarexLog(), "SourceQ_Load: end (%d items)", int(app.Queues().source.Count()));
}

void OutQ_Load(JXapp& app) {
    zkf::TheLog().Write(app.JovarexLog(), "OutQ_Load: begin");
    app.Maintenance().LoadJobQueues();
    app.PostEvent(kEventJobListLayout);
    zkf::TheLog().Write(app.JovarexLog(), "OutQ_Load: end (%d items)", int(app.Queues().out.Count()));
}

}  // namespace jx
