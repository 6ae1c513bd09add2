#pragma once

#include "framework/core/parameters/ZKFparm.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/os/Thread.h"

namespace zkf {

// The one parameter registry: lookups by id and by name, the group files ("<group>.par")
// and the saver thread that writes changed groups back.
class ZKFparms {
public:
    struct Settings {
        std::string folder;                      // where group files live; "" = working directory
        std::chrono::milliseconds settle{1000};  // after a change, before saving
        std::chrono::milliseconds poll{10000};   // without changes, between polls of the variables
    };
    static constexpr int kMaxGroups = 127;

    ZKFparms();
    explicit ZKFparms(Settings settings);
    ~ZKFparms();  // stops and joins the saver thread
    ZKFparms(const ZKFparms&) = delete;
    ZKFparms& operator=(const ZKFparms&) = delete;

    // Throws std::logic_error on misuse (the texts are part of the interface).
    ZKFparm& operator[](uint32_t id);
    ZKFparm* Lookup(uint32_t id);
    // A missing name gives a per-thread dummy text parameter carrying that name.
    ZKFparm& Find(const char* fullName);
    ZKFparm* ByIndex(size_t index);
    size_t NamedCount() const;

    bool Load();
    bool SaveModified(bool poll);
    // A change whose group file could not be written by the last save (the folder full or
    // read-only); the saver keeps trying.
    bool SavePending() const { return savePending_.load(); }
    // Another file's save that is tried again with every save of the groups until it reports
    // success, the last time at the stop (accounts written while their folder was full).
    void AddRetriedSave(std::function<bool()> save);
    // Stops and joins the saver thread; changes after it are written only by SaveModified.
    void StopSaver();
    std::optional<std::string> ReadStoredText(const char* fullName) const;

    // After a restore from a backup, nothing may be saved over the restored files before the restart.
    void SuspendSaving() { suspended_.store(true); }
    void ResumeSaving() { suspended_.store(false); }
    bool SavingSuspended() const { return suspended_.load(); }

    std::string FilePath(const std::string& fileName) const;

    // The registry new parameters join: the program's own unless a test installed another.
    static ZKFparms& Current();
    class ScopedCurrent {
    public:
        explicit ScopedCurrent(ZKFparms& registry);
        ~ScopedCurrent();
        ScopedCurrent(const ScopedCurrent&) = delete;
        ScopedCurrent& operator=(const ScopedCurrent&) = delete;

    private:
        ZKFparms* previous_;
    };

private:
    friend class ZKFparm;
    struct Group {
        std::string fileName;
        std::atomic<int> modified{0};
        int first = 0;
        int count = 0;
    };

    void Register(ZKFparm& parm);
    void Unregister(ZKFparm& parm);
    void Changed(ZKFparm& parm);
    void BuildIndexLocked();
    void BuildGroupsLocked();
    bool LoadGroup(Group& group);
    bool WriteGroup(Group& group);
    bool RetrySavesLocked();
    void StartSaver();
    void SaverLoop();
    void Log(const char* fmt, ...) __attribute__((format(printf, 2, 3)));

    Settings settings_;
    mutable std::mutex mutex_;  // tables
    std::vector<ZKFparm*> byId_;
    std::vector<ZKFparm*> idless_;
    std::vector<ZKFparm*> all_;  // every parameter that points at this registry
    size_t namedCount_ = 0;
    std::vector<ZKFparm*> byName_;
    std::deque<Group> groups_;
    std::atomic<bool> indexBuilt_{false};
    std::atomic<bool> groupsBuilt_{false};
    std::atomic<bool> loading_{false};
    std::atomic<bool> suspended_{false};
    std::atomic<bool> savePending_{false};
    int logSource_ = 0;

    std::mutex saveMutex_;                             // one writer of group files at a time
    std::vector<std::function<bool()>> retriedSaves_;  // under saveMutex_
    std::mutex eventMutex_;
    std::condition_variable eventCv_;
    bool eventSet_ = false;
    bool stopping_ = false;
    plat::Thread saver_;
};

// The program's registry (construct-on-first-use, never destroyed).
ZKFparms& TheParms();

}  // namespace zkf
