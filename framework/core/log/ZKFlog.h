#pragma once
// The program's one log: any thread appends short lines to an in-memory ring; one writer
// thread copies them into time-stamped files in the log folder, with an index of error
// lines and an index of log files.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "platform/os/Thread.h"

namespace zkf {

using LogSourceId = uint8_t;

struct LogEntry {
    uint32_t time = 0;  // seconds since 1970
    uint16_t milliseconds = 0;
    LogSourceId source = 0;
    char text[120] = {};  // at most 119 bytes, cut on a UTF-8 character boundary
};

// Called on the writing thread after each append, outside the log's lock; it must not
// log and must not block for long.
using LogObserver = void (*)(void* argument);

class ZKFlog {
public:
    static constexpr uint64_t kRingSize = 8192;
    static constexpr size_t kFileBufferBytes = 64 * 1024;
    static constexpr int kSourceCount = 64;
    static constexpr size_t kSourceNameSize = 16;
    static constexpr size_t kTextSize = sizeof(LogEntry::text);
    static constexpr uint64_t kWakeThreshold = 6144;
    static constexpr uint64_t kRollOverSize = 0x100000;
    static constexpr uint64_t kCleanBudget = 104857600;
    static constexpr std::chrono::milliseconds kZipTimeout{120000};
    static constexpr std::chrono::milliseconds kFlushTimeout{10000};

    // folder: where the log files and indexes live ("Logs" in the working directory).
    explicit ZKFlog(std::string folder = "Logs");
    ~ZKFlog();
    ZKFlog(const ZKFlog&) = delete;
    ZKFlog& operator=(const ZKFlog&) = delete;

    // Name cut to 15 bytes; the same name gives the same id; 0 when all 63 are taken.
    LogSourceId RegisterSource(const char* name);
    // Returns the stored text: a copy valid until this thread's next Write.
    const char* Write(LogSourceId source, const char* format, ...) __attribute__((format(printf, 3, 4)));
    const char* WriteV(LogSourceId source, const char* format, va_list args) __attribute__((format(printf, 3, 0)));
    void SetObserver(LogObserver observer, void* argument);

    // Readers. Entries are copied under the lock, so a reader never sees a torn line.
    int GetCount() const;            // entries held: min(total, 8192)
    LogEntry GetEntry(int i) const;  // i-th held entry, oldest first
    uint64_t TotalCount() const;     // entries ever written (index of the next one)
    // Entries with index >= from that the ring still holds, oldest first; *first gets the
    // index of the first one returned.
    std::vector<LogEntry> Snapshot(uint64_t from, uint64_t* first = nullptr) const;
    std::string SourceName(LogSourceId id) const;
    // Incremented by every registration; the log window reads and decrements it.
    std::atomic<uint32_t>& NamesChanged() { return namesChanged_; }

    void SetVersion(const char* version);
    std::string Version() const;

    void OpenFile(bool continuation);
    void CleanLog();
    void StartErrorLogThread();
    // Wakes the writer; with wait, returns once every line logged before the call is in
    // the file (or no file is open, or after kFlushTimeout).
    void Flush(bool wait);
    // The log folder packed by "zip"; empty on failure.
    std::vector<uint8_t> ZipLogs();
    // Writes what was logged, ends the writer and closes the files. Write stays usable
    // afterwards; such lines stay in the ring.
    void Stop();
    // The crash path: appends lines (source 0) when the ring's lock is had within wait, without
    // calling the observer (it may wait on a lock the faulting thread holds), and waits until
    // the same deadline for them to reach the file. False when they did not; the caller then
    // writes them to CrashFileDescriptor() itself. True when no file is open.
    bool WriteCrashLines(const std::vector<std::string>& lines, std::chrono::milliseconds wait);
    // The open log file's descriptor or -1, read without waiting for the writer, which may be
    // the thread that faulted.
    int CrashFileDescriptor() const;

    bool IsFileOpen() const { return fileOpen_.load(); }
    std::string FileName() const;
    const std::string& Folder() const { return folder_; }

    // Seams for tests.
    void SetRollOverSize(uint64_t bytes) { rollOverSize_ = bytes; }
    void SetZipProgram(std::string program, std::chrono::milliseconds timeout);

private:
    struct Batch {
        std::vector<LogEntry> entries;
        uint64_t lost = 0;
        uint64_t end = 0;
        char names[kSourceCount][kSourceNameSize] = {};
    };

    void WriterLoop();
    void Drain();
    void TakeBatchLocked(Batch& batch);
    void AppendLocked(LogSourceId source, const char* text);
    void WriteBatch(const Batch& batch);
    uint64_t RollOver();  // returns the end of the lines it wrote
    void OpenFileLocked(bool continuation, bool announce);
    void WriteHistoryLineLocked();
    void ErrorLogPass();
    void RebuildIndexes(FILE* errors, FILE* history);
    void AdoptIndexes();
    void CloseFilesLocked();
    std::string PathOf(const std::string& name) const { return folder_ + "/" + name; }

    const std::string folder_;

    // mutex_ guards the ring, the source table, the wake flag and the written mark.
    mutable std::mutex mutex_;
    std::condition_variable wakeCv_;
    std::condition_variable writtenCv_;
    bool wakePending_ = false;
    bool running_ = true;
    uint64_t head_ = 0;
    uint64_t tail_ = 0;
    uint64_t written_ = 0;
    uint64_t droppedBefore_ = 0;  // lines before this one may have been lost to an overrun
    std::vector<LogEntry> ring_ = std::vector<LogEntry>(kRingSize);
    char names_[kSourceCount][kSourceNameSize] = {};
    char version_[16] = {};
    LogObserver observer_ = nullptr;
    void* observerArgument_ = nullptr;
    std::atomic<uint32_t> namesChanged_{0};

    // fileMutex_ guards the files and their counters; taken before mutex_, never after.
    mutable std::mutex fileMutex_;
    FILE* file_ = nullptr;
    FILE* errorIndex_ = nullptr;
    FILE* historyIndex_ = nullptr;
    char fileName_[80] = {};
    char summary_[40] = {};
    int lineCount_ = 0;
    int errorCount_ = 0;
    uint64_t unwrittenLines_ = 0;  // lines the file refused since the last batch it took
    int part_ = 1;
    std::atomic<bool> fileOpen_{false};
    std::atomic<bool> writerRunning_{false};

    std::atomic<uint64_t> rollOverSize_{kRollOverSize};
    std::mutex zipMutex_;
    std::string zipProgram_ = "zip";
    std::chrono::milliseconds zipTimeout_ = kZipTimeout;

    std::mutex threadsMutex_;
    plat::Thread writer_;
    plat::Thread errorLogThread_;
    std::atomic<bool> abortErrorLog_{false};
};

// The program's log, built on first use and never destroyed.
ZKFlog& TheLog();

}  // namespace zkf
