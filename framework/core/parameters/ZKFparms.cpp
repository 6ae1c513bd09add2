/*
 * Parameters register themselves as they are constructed, either under their id or in an id-less
 * list; Load then builds a name-sorted index, splits it into groups by the text before the first
 * dot, and reads each group's ".par" file of name=value lines. Each change raises its group's
 * modified count and wakes a lowest-priority saver thread. After a short settle the saver rewrites
 * only the modified groups; when its wait times out instead, it polls bound variables for changes.
 * Named parameters must exist before Load, because the name index is built only once.
 * ScopedCurrent swaps the registry that Current returns for its lifetime.
 */
#include "framework/core/parameters/ZKFparms.h"

#include "framework/core/log/ZKFlog.h"
#include "framework/core/parameters/ParmFileWriter.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace zkf {

namespace {

// Set only by ScopedCurrent; null makes Current fall back to the process-wide registry.
std::atomic<ZKFparms*> g_current{nullptr};

// Longer file lines are cut to these lengths: 254 characters when loading, 127 for ReadStoredText,
// prefix included.
constexpr size_t kMaxLoadLine = 254;
constexpr size_t kMaxStoredTextLine = 127;

// The group is the name up to the first dot, e.g. "print.speed" gives "print"; a name without a
// dot is its own group.
std::string GroupOf(const char* name) {
    const char* dot = strchr(name, '.');
    return dot ? std::string(name, dot - name) : std::string(name);
}

// Appends ".par" unless the group already contains it anywhere, so "print" becomes "print.par".
std::string GroupFileName(const std::string& group) {
    return group.find(".par") == std::string::npos ? group + ".par" : group;
}

// One text line of at most max characters; the rest of a longer line is dropped.
bool ReadLine(FILE* f, std::string& line, size_t max) {
    line.clear();
    int c;
    bool any = false;
    while ((c = fgetc(f)) != EOF) {
        any = true;
        if (c == '\n') break;
        if (line.size() < max) line += static_cast<char>(c);
    }
    // Stripping a trailing carriage return lets CRLF files read the same; returning true for any
    // character read means a blank line keeps the caller's loop going and only end of file ends
    // it.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return any;
}

}  // namespace

ZKFparms& TheParms() {
    // Never freed, so it stays valid while static parameters are destroyed.
    static ZKFparms* registry = new ZKFparms();
    return *registry;
}

ZKFparms& ZKFparms::Current() {
    ZKFparms* p = g_current.load();
    return p ? *p : TheParms();
}

// exchange keeps the previous registry, so nested scopes restore in reverse order.
ZKFparms::ScopedCurrent::ScopedCurrent(ZKFparms& registry) : previous_(g_current.exchange(&registry)) {}
ZKFparms::ScopedCurrent::~ScopedCurrent() {
    g_current.store(previous_);
}

ZKFparms::ZKFparms() = default;
ZKFparms::ZKFparms(Settings settings) : settings_(std::move(settings)) {}

ZKFparms::~ZKFparms() {
    // The saver is stopped first so it cannot write groups while the registry is torn down; then
    // each remaining parameter loses its back-pointer.
    StopSaver();
    std::lock_guard lock(mutex_);
    for (ZKFparm* p : all_) p->registry_ = nullptr;
}

std::string ZKFparms::FilePath(const std::string& fileName) const {
    return settings_.folder.empty() ? fileName : settings_.folder + "/" + fileName;
}

void ZKFparms::Log(const char* fmt, ...) {
    char text[256];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    TheLog().Write(static_cast<LogSourceId>(logSource_), "%s", text);
}

// ---- registration and lookups ----

void ZKFparms::Register(ZKFparm& parm) {
    std::lock_guard lock(mutex_);
    const bool named = parm.name_[0] != '\0';
    // Unnamed parameters may still be created after Load; they are never indexed or stored.
    if (named && indexBuilt_) throw std::logic_error("Cannot create new named parms after 'Load()'");
    if (parm.id_ > 0) {
        // Grows with 16 spare slots, e.g. id 40 on an empty table gives size 56; slot 0 is never
        // filled.
        if (parm.id_ >= byId_.size()) byId_.resize(static_cast<size_t>(parm.id_) + 16, nullptr);
        ZKFparm*& slot = byId_[parm.id_];
        // A duplicate id takes the slot; the earlier parameter stays in all_ but drops out of the
        // id table and so out of the name index.
        if (slot && slot != &parm) Log("parameter id %u of %s replaced by %s", parm.id_, slot->name_, parm.name_);
        slot = &parm;
    } else {
        idless_.push_back(&parm);
    }
    if (named) ++namedCount_;
    all_.push_back(&parm);
}

void ZKFparms::Unregister(ZKFparm& parm) {
    std::lock_guard lock(mutex_);
    if (parm.id_ > 0 && parm.id_ < byId_.size() && byId_[parm.id_] == &parm) byId_[parm.id_] = nullptr;
    std::erase(idless_, &parm);
    std::erase(all_, &parm);
    if (!parm.name_[0]) return;
    if (!indexBuilt_) {
        --namedCount_;
        return;
    }
    std::erase(byName_, &parm);
    // Groups stay contiguous in the name index; only their positions move.
    for (Group& g : groups_) g.count = 0;
    // Erasing from the index shifts later positions, so each group's first and count are rebuilt
    // by scanning backwards; the lowest index seen for a group ends up as its first. Modified
    // counts are kept.
    for (size_t i = byName_.size(); i-- > 0;) {
        int g = byName_[i]->group_.load();
        if (g < 0 || static_cast<size_t>(g) >= groups_.size()) continue;
        groups_[static_cast<size_t>(g)].first = static_cast<int>(i);
        groups_[static_cast<size_t>(g)].count++;
    }
}

ZKFparm& ZKFparms::operator[](uint32_t id) {
    std::lock_guard lock(mutex_);
    if (byId_.empty()) throw std::logic_error("Cannot access parameter before calling 'Load()'");
    if (id >= byId_.size()) throw std::logic_error("Parameter ID out of bound");
    // Because slot 0 is never filled, id 0 always ends here once the table is non-empty.
    if (!byId_[id]) throw std::logic_error("Invalid parameter ID");
    return *byId_[id];
}

ZKFparm* ZKFparms::Lookup(uint32_t id) {
    std::lock_guard lock(mutex_);
    // Unlike operator[], an unknown id gives null instead of throwing.
    return id < byId_.size() ? byId_[id] : nullptr;
}

ZKFparm& ZKFparms::Find(const char* fullName) {
    if (!fullName) fullName = "";
    {
        std::lock_guard lock(mutex_);
        if (indexBuilt_) {
            // After Load this is a binary search of the sorted index; before it, both lists are
            // scanned linearly.
            auto it = std::lower_bound(byName_.begin(), byName_.end(), fullName,
                                       [](const ZKFparm* p, const char* n) { return strcmp(p->name_, n) < 0; });
            if (it != byName_.end() && strcmp((*it)->name_, fullName) == 0) return **it;
        } else {
            for (ZKFparm* p : byId_)
                if (p && strcmp(p->name_, fullName) == 0) return *p;
            for (ZKFparm* p : idless_)
                if (strcmp(p->name_, fullName) == 0) return *p;
        }
    }
    // Each thread gets its own dummy so concurrent misses never write one shared object.
    thread_local std::unique_ptr<ZKFparm> dummy;
    if (!dummy) dummy.reset(new ZKFparm(ZKFparm::Dummy{}, ""));
    // A miss yields this thread's dummy carrying the requested name, so LoadGroup can pass it
    // lines for unknown names without a null check.
    dummy->SetNameForLookup(fullName);
    return *dummy;
}

ZKFparm* ZKFparms::ByIndex(size_t index) {
    std::lock_guard lock(mutex_);
    return index < byName_.size() ? byName_[index] : nullptr;
}

size_t ZKFparms::NamedCount() const {
    std::lock_guard lock(mutex_);
    return namedCount_;
}

void ZKFparms::Changed(ZKFparm& parm) {
    // Changes made before the groups exist, e.g. during construction, are not counted.
    if (!groupsBuilt_) return;
    int g = parm.group_.load();
    if (g < 0 || static_cast<size_t>(g) >= groups_.size()) return;
    groups_[static_cast<size_t>(g)].modified++;
    {
        std::lock_guard lock(eventMutex_);
        eventSet_ = true;
    }
    eventCv_.notify_all();
}

// ---- load ----

void ZKFparms::BuildIndexLocked() {
    // Parameters with ids come first and id-less ones after; stable_sort keeps that order among
    // equal names.
    for (size_t id = 1; id < byId_.size(); ++id)
        if (byId_[id] && byId_[id]->name_[0]) byName_.push_back(byId_[id]);
    for (ZKFparm* p : idless_)
        if (p->name_[0]) byName_.push_back(p);
    std::stable_sort(byName_.begin(), byName_.end(),
                     [](const ZKFparm* a, const ZKFparm* b) { return strcmp(a->name_, b->name_) < 0; });
}

void ZKFparms::BuildGroupsLocked() {
    for (size_t i = 0; i < byName_.size();) {
        std::string group = GroupOf(byName_[i]->name_);
        size_t end = i;
        while (end < byName_.size() && GroupOf(byName_[end]->name_) == group) ++end;
        // Parameters of a dropped group keep group_ at -1, so Changed ignores them and they are
        // never written.
        if (groups_.size() >= kMaxGroups) {
            Log("too many parameter groups: %s is not stored", group.c_str());
        } else {
            Group& g = groups_.emplace_back();
            g.fileName = GroupFileName(group);
            g.first = static_cast<int>(i);
            g.count = static_cast<int>(end - i);
            for (size_t k = i; k < end; ++k) byName_[k]->group_ = static_cast<int>(groups_.size() - 1);
        }
        i = end;
    }
}

bool ZKFparms::LoadGroup(Group& group) {
    FILE* f = fopen(FilePath(group.fileName).c_str(), "re");
    // A missing file marks every member modified, so the first save writes the group with its
    // current values.
    if (!f) {
        group.modified = group.count;
        return false;
    }
    std::string line;
    while (ReadLine(f, line, kMaxLoadLine)) {
        size_t eq = line.find('=');
        // Lines without '=' are skipped; the value is everything after the first '='.
        if (eq == std::string::npos) continue;
        std::string name = line.substr(0, eq);
        Find(name.c_str()).SetTextAsSaved(line.c_str() + eq + 1);
    }
    fclose(f);
    return true;
}

bool ZKFparms::Load() {
    loading_ = true;
    logSource_ = TheLog().RegisterSource("Parms");
    {
        std::lock_guard lock(mutex_);
        if (!indexBuilt_) {
            BuildIndexLocked();
            indexBuilt_ = true;
        }
        if (!groupsBuilt_) {
            BuildGroupsLocked();
            groupsBuilt_ = true;
        }
    }
    // The saver starts before the files are read, but saveMutex_ makes its SaveModified wait until
    // every group has loaded.
    StartSaver();
    bool ok = true;
    {
        std::lock_guard save(saveMutex_);
        for (Group& g : groups_)
            if (!LoadGroup(g)) ok = false;
    }
    loading_ = false;
    return ok;
}

std::optional<std::string> ZKFparms::ReadStoredText(const char* fullName) const {
    if (!fullName) return std::nullopt;
    // Reads the group file directly and needs no Load; only the first matching line counts.
    FILE* f = fopen(FilePath(GroupFileName(GroupOf(fullName))).c_str(), "re");
    if (!f) return std::nullopt;
    std::string prefix = std::string(fullName) + "=";
    std::string line;
    std::optional<std::string> result;
    while (ReadLine(f, line, kMaxStoredTextLine)) {
        if (line.compare(0, prefix.size(), prefix) == 0) {
            result = line.substr(prefix.size());
            break;
        }
    }
    fclose(f);
    return result;
}

// ---- save ----

bool ZKFparms::WriteGroup(Group& group) {
    std::vector<ZKFparm*> members;
    {
        std::lock_guard lock(mutex_);
        // Member pointers are copied under the lock, then formatted outside it through the
        // thread-safe FormatText.
        members.assign(byName_.begin() + group.first, byName_.begin() + group.first + group.count);
    }
    std::string content;
    for (ZKFparm* p : members) {
        content += p->name_;
        content += '=';
        content += p->FormatText(false);
        content += '\n';
    }
    int error = 0;
    if (WriteCommittedFile(FilePath(group.fileName), content.data(), content.size(), &error)) return true;
    Log("cannot write %s: %s", group.fileName.c_str(), strerror(error));
    return false;
}

bool ZKFparms::SaveModified(bool poll) {
    std::lock_guard save(saveMutex_);
    // Before Load only the retried saves run, and while suspended not even those.
    if (!groupsBuilt_) return suspended_ || RetrySavesLocked();
    if (poll) {
        std::vector<ZKFparm*> all;
        {
            std::lock_guard lock(mutex_);
            all = byName_;
        }
        // Polling catches bound variables changed directly by program code; each one that changed
        // is notified with listeners.
        for (ZKFparm* p : all)
            if (p->RefreshFromBound()) p->Notify(true);
    }
    if (suspended_) return true;
    bool ok = true;
    for (Group& g : groups_) {
        // Zeroing before writing means changes made during the write count toward the next save.
        int count = g.modified.exchange(0);
        if (count == 0) continue;
        Log("saving %s (%d items modified)", g.fileName.c_str(), count);
        if (!WriteGroup(g)) {
            g.modified += count;  // try again at the next save
            ok = false;
        }
    }
    // Records whether any group write failed in this pass.
    savePending_.store(!ok);
    return RetrySavesLocked() && ok;
}

bool ZKFparms::RetrySavesLocked() {
    bool ok = true;
    // save() is evaluated before the &&, so each retried save runs even after an earlier one
    // failed.
    for (const std::function<bool()>& save : retriedSaves_) ok = save() && ok;
    return ok;
}

void ZKFparms::AddRetriedSave(std::function<bool()> save) {
    std::lock_guard lock(saveMutex_);
    retriedSaves_.push_back(std::move(save));
}

// ---- saver thread ----

void ZKFparms::StopSaver() {
    {
        std::lock_guard lock(eventMutex_);
        stopping_ = true;
    }
    eventCv_.notify_all();
    saver_.Join();
}

void ZKFparms::StartSaver() {
    std::lock_guard lock(eventMutex_);
    // Repeated Load calls start only one thread, and none starts once stopping has begun.
    if (saver_.Joinable() || stopping_) return;
    saver_ = plat::Thread("jx-parm-saver", [this] { SaverLoop(); });
}

void ZKFparms::SaverLoop() {
    // Lowest priority: saving must never compete with printing or the panel.
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 19);
    for (;;) {
        bool signalled;
        {
            std::unique_lock lock(eventMutex_);
            // Wakes on a change, on stop, or when the poll period runs out.
            eventCv_.wait_for(lock, settings_.poll, [this] { return eventSet_ || stopping_; });
            if (stopping_) return;
            signalled = eventSet_;
            if (signalled) {
                // Let a burst of changes settle so they are written together.
                if (eventCv_.wait_for(lock, settings_.settle, [this] { return stopping_; })) return;
                eventSet_ = false;
            }
        }
        // A signalled wake saves without polling; a timeout polls the bound variables first.
        SaveModified(!signalled);
    }
}

}  // namespace zkf
