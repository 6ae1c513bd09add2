#include "framework/core/log/ZKFlog.h"

#include <fcntl.h>
#include <stdio_ext.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "platform/os/Environment.h"
#include "platform/os/FileList.h"
#include "platform/os/Process.h"

namespace zkf {

namespace {

constexpr const char* kErrorIndexName = "errors.index";
constexpr const char* kHistoryIndexName = "history.index";
constexpr const char* kErrorMark = "SetError:";

// Copies at most size-1 bytes, never ending inside a UTF-8 sequence.
void CopyCut(char* dst, size_t size, const char* src) {
    size_t n = strnlen(src, size);
    if (n >= size) {
        n = size - 1;
        // src[n] is the first byte dropped: when it continues a sequence, drop its lead too.
        while (n > 0 && (static_cast<unsigned char>(src[n]) & 0xC0) == 0x80) --n;
    }
    memcpy(dst, src, n);
    dst[n] = '\0';
}

void FormatStamp(uint32_t seconds, char (&out)[32]) {
    time_t t = seconds;
    struct tm tm;
    localtime_r(&t, &tm);
    strftime(out, sizeof out, "%d/%m/%y %H:%M:%S", &tm);
}

bool Exists(const std::string& path) {
    return access(path.c_str(), F_OK) == 0;
}

FILE* OpenStream(const std::string& path, const char* mode) {
    return fopen(path.c_str(), mode);
}

}  // namespace

ZKFlog& TheLog() {
    static ZKFlog* log = new ZKFlog();
    return *log;
}

ZKFlog::ZKFlog(std::string folder) : folder_(std::move(folder)) {
    CopyCut(names_[0], kSourceNameSize, "ZKF");
    writerRunning_ = true;
    writer_ = plat::Thread("jx-log", [this] { WriterLoop(); });
    Write(0, "Starting log");
}

ZKFlog::~ZKFlog() {
    Stop();
}

LogSourceId ZKFlog::RegisterSource(const char* name) {
    char cut[kSourceNameSize];
    CopyCut(cut, sizeof cut, name ? name : "");
    LogSourceId id = 0;
    {
        std::lock_guard lock(mutex_);
        for (int i = 1; i < kSourceCount; ++i) {
            if (names_[i][0] == '\0') {
                memcpy(names_[i], cut, sizeof cut);
                id = static_cast<LogSourceId>(i);
                break;
            }
            if (strcmp(names_[i], cut) == 0) {
                id = static_cast<LogSourceId>(i);
                break;
            }
        }
    }
    namesChanged_.fetch_add(1);
    return id;
}

const char* ZKFlog::Write(LogSourceId source, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const char* text = WriteV(source, format, args);
    va_end(args);
    return text;
}

const char* ZKFlog::WriteV(LogSourceId source, const char* format, va_list args) {
    thread_local char stored[kTextSize];
    char full[kTextSize + 4] = {};
    if (format) vsnprintf(full, sizeof full, format, args);
    // Texts from the network (job titles, file names, printer texts) reach the log as they came:
    // a line break or escape in one must not forge a line of its own, in the file or the viewer.
    for (char& c : full)
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\0') || c == 0x7f) c = ' ';
    CopyCut(stored, kTextSize, full);

    bool wake = false;
    LogObserver observer;
    void* argument;
    {
        std::lock_guard lock(mutex_);
        AppendLocked(source, stored);
        if (head_ - tail_ > kWakeThreshold && fileOpen_ && !wakePending_) {
            wakePending_ = true;
            wake = true;
        }
        observer = observer_;
        argument = observerArgument_;
    }
    if (wake) wakeCv_.notify_one();
    if (observer) observer(argument);
    return stored;
}

void ZKFlog::AppendLocked(LogSourceId source, const char* text) {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    LogEntry& e = ring_[head_ % kRingSize];
    e.time = static_cast<uint32_t>(now.tv_sec);
    e.milliseconds = static_cast<uint16_t>(now.tv_nsec / 1000000);
    e.source = source < kSourceCount ? source : 0;
    CopyCut(e.text, kTextSize, text);
    ++head_;
}

void ZKFlog::SetObserver(LogObserver observer, void* argument) {
    std::lock_guard lock(mutex_);
    observer_ = observer;
    observerArgument_ = argument;
}

int ZKFlog::GetCount() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::min(head_, kRingSize));
}

LogEntry ZKFlog::GetEntry(int i) const {
    std::lock_guard lock(mutex_);
    const uint64_t held = std::min(head_, kRingSize);
    if (i < 0 || static_cast<uint64_t>(i) >= held) return {};
    return ring_[(head_ - held + static_cast<uint64_t>(i)) % kRingSize];
}

uint64_t ZKFlog::TotalCount() const {
    std::lock_guard lock(mutex_);
    return head_;
}

std::vector<LogEntry> ZKFlog::Snapshot(uint64_t from, uint64_t* first) const {
    std::lock_guard lock(mutex_);
    const uint64_t oldest = head_ - std::min(head_, kRingSize);
    const uint64_t start = std::clamp(from, oldest, head_);
    std::vector<LogEntry> out;
    out.reserve(head_ - start);
    for (uint64_t i = start; i < head_; ++i) out.push_back(ring_[i % kRingSize]);
    if (first) *first = start;
    return out;
}

std::string ZKFlog::SourceName(LogSourceId id) const {
    if (id >= kSourceCount) return {};
    std::lock_guard lock(mutex_);
    return names_[id];
}

void ZKFlog::SetVersion(const char* version) {
    std::lock_guard lock(mutex_);
    CopyCut(version_, sizeof version_, version ? version : "");
}

std::string ZKFlog::Version() const {
    std::lock_guard lock(mutex_);
    return version_;
}

std::string ZKFlog::FileName() const {
    std::lock_guard lock(fileMutex_);
    return fileName_;
}

void ZKFlog::SetZipProgram(std::string program, std::chrono::milliseconds timeout) {
    std::lock_guard lock(zipMutex_);
    zipProgram_ = std::move(program);
    zipTimeout_ = timeout;
}

// ---- writer ----

void ZKFlog::WriterLoop() {
    std::unique_lock lock(mutex_);
    while (running_) {
        wakeCv_.wait_for(lock, std::chrono::milliseconds(500), [this] { return wakePending_ || !running_; });
        wakePending_ = false;
        lock.unlock();
        // Pending lines are written on the time-out too, so a quiet machine loses at most
        // half a second of log at a power cut.
        Drain();
        lock.lock();
    }
    lock.unlock();
    Drain();
    {
        std::lock_guard files(fileMutex_);
        WriteHistoryLineLocked();
    }
    writerRunning_ = false;
    std::lock_guard relock(mutex_);
    writtenCv_.notify_all();
}

void ZKFlog::Drain() {
    std::lock_guard files(fileMutex_);
    if (!file_) return;
    Batch batch;
    {
        std::lock_guard lock(mutex_);
        TakeBatchLocked(batch);
    }
    WriteBatch(batch);
    const long position = ftell(file_);
    if (position > 0 && static_cast<uint64_t>(position) > rollOverSize_) batch.end = RollOver();
    {
        std::lock_guard lock(mutex_);
        written_ = std::max(written_, batch.end);
    }
    writtenCv_.notify_all();
}

void ZKFlog::TakeBatchLocked(Batch& batch) {
    if (head_ - tail_ > kRingSize) {
        // The ring overran before the writer came by: the oldest slots were reused.
        batch.lost = head_ - kRingSize - tail_;
        tail_ = head_ - kRingSize;
        droppedBefore_ = tail_;
    }
    batch.entries.reserve(head_ - tail_);
    for (; tail_ < head_; ++tail_) batch.entries.push_back(ring_[tail_ % kRingSize]);
    batch.end = head_;
    memcpy(batch.names, names_, sizeof names_);
}

void ZKFlog::WriteBatch(const Batch& batch) {
    if (batch.entries.empty()) return;
    const int firstLine = lineCount_;
    char stamp[32];
    if (unwrittenLines_) {
        const LogEntry& first = batch.entries.front();
        FormatStamp(first.time, stamp);
        fprintf(file_, "%s.%03d %s: %llu log lines could not be written (the log's disk refused them)\n", stamp,
                first.milliseconds, batch.names[0], static_cast<unsigned long long>(unwrittenLines_));
        ++lineCount_;
    }
    if (batch.lost) {
        const LogEntry& first = batch.entries.front();
        FormatStamp(first.time, stamp);
        fprintf(file_, "%s.%03d %s: %llu log lines lost (ring overrun)\n", stamp, first.milliseconds, batch.names[0],
                static_cast<unsigned long long>(batch.lost));
        ++lineCount_;
    }
    uint32_t stampTime = 0;  // no entry carries time 0, so the first one formats its stamp
    for (const LogEntry& e : batch.entries) {
        if (e.time != stampTime) {
            stampTime = e.time;
            FormatStamp(e.time, stamp);
        }
        const char* name = batch.names[e.source];
        fprintf(file_, "%s.%03d %s: %s\n", stamp, e.milliseconds, name, e.text);
        if (errorIndex_ && strstr(e.text, kErrorMark)) {
            ++errorCount_;
            fprintf(errorIndex_, "%s;%d;%s.%03d %s: %s\n", fileName_, lineCount_, stamp, e.milliseconds, name, e.text);
        }
        ++lineCount_;
    }
    const bool written = fflush(file_) == 0 && !ferror(file_);
    if (errorIndex_) fflush(errorIndex_);
    if (written) {
        unwrittenLines_ = 0;
        return;
    }
    // A full disk: what is left of the batch is dropped whole (the next batch would otherwise
    // carry it), counted, and told once a batch gets through again.
    __fpurge(file_);
    clearerr(file_);
    unwrittenLines_ += batch.entries.size() + batch.lost;
    lineCount_ = firstLine;
}

uint64_t ZKFlog::RollOver() {
    // The last pending lines and the continuation entry are taken under one lock, so the
    // old file ends with every line logged before the close and the new one starts with
    // the continuation line.
    Batch rest;
    char continued[64];
    LogObserver observer;
    void* argument;
    {
        std::lock_guard lock(mutex_);
        TakeBatchLocked(rest);
        snprintf(continued, sizeof continued, "continued from previous log (part %d)", part_ + 1);
        AppendLocked(0, continued);
        observer = observer_;
        argument = observerArgument_;
    }
    if (observer) observer(argument);
    WriteBatch(rest);
    fputs("---------- Automatic log close ----------", file_);
    WriteHistoryLineLocked();
    fclose(file_);
    file_ = nullptr;
    // The log stays "open" across the switch of files: a crash line logged meanwhile waits for
    // the writer, which writes it to the new file, instead of being taken as having no file.
    CleanLog();
    OpenFileLocked(true, false);
    if (!file_) fileOpen_ = false;
    return rest.end;
}

void ZKFlog::WriteHistoryLineLocked() {
    if (!historyIndex_ || !file_) return;
    fflush(file_);
    const long size = ftell(file_);
    fprintf(historyIndex_, "%s;%d;%d;%s\n", fileName_, static_cast<int>(size), errorCount_, summary_);
    fflush(historyIndex_);
}

void ZKFlog::OpenFile(bool continuation) {
    std::lock_guard files(fileMutex_);
    OpenFileLocked(continuation, true);
}

void ZKFlog::OpenFileLocked(bool continuation, bool announce) {
    if (file_) return;
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm tm;
    localtime_r(&now.tv_sec, &tm);
    char base[48];
    snprintf(base, sizeof base, "20%02d-%02d-%02d %02d.%02d.%02d", tm.tm_year % 100, tm.tm_mon + 1, tm.tm_mday,
             tm.tm_hour, tm.tm_min, tm.tm_sec);
    // A file opened in the same second as the one before gets a suffix instead of
    // truncating it; the ".log" ending stays for the cleaner and the viewer.
    int fd = -1;
    char name[sizeof fileName_];
    for (int n = 1; n <= 100 && fd < 0; ++n) {
        if (n == 1)
            snprintf(name, sizeof name, "%s.log", base);
        else
            snprintf(name, sizeof name, "%s_%d.log", base, n);
        fd = open(PathOf(name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0 && errno != EEXIST) return;
    }
    if (fd < 0) return;
    file_ = fdopen(fd, "w");
    if (!file_) {
        close(fd);
        return;
    }
    // Room for a whole batch as a rule, so a full disk takes or refuses whole batches.
    setvbuf(file_, nullptr, _IOFBF, kFileBufferBytes);
    memcpy(fileName_, name, sizeof name);
    lineCount_ = 0;
    errorCount_ = 0;
    if (continuation) {
        ++part_;
        char text[64];
        snprintf(text, sizeof text, "continued from previous log (part %d)", part_);
        CopyCut(summary_, sizeof summary_, text);
    } else {
        part_ = 1;
        char text[64];
        snprintf(text, sizeof text, "Starting log Version %s", Version().c_str());
        CopyCut(summary_, sizeof summary_, text);
    }
    fileOpen_ = true;
    if (continuation && announce) Write(0, "%s", summary_);
}

void ZKFlog::CleanLog() {
    auto files = plat::ListMatchingFiles(PathOf("*.log"));
    if (files.size() > 1000) files.resize(1000);
    std::stable_sort(files.begin(), files.end(),
                     [](const plat::FileInfo& a, const plat::FileInfo& b) { return a.modified > b.modified; });
    uint64_t total = 0;
    int failed = 0;
    for (const auto& f : files) {
        total += static_cast<uint32_t>(f.size);
        if (total > kCleanBudget && unlink(PathOf(f.name).c_str()) != 0) ++failed;
    }
    if (failed) Write(0, "CleanLog failed %d files", failed);
}

// ---- flush, zip, stop ----

void ZKFlog::Flush(bool wait) {
    if (!fileOpen_) return;
    std::unique_lock lock(mutex_);
    const uint64_t target = head_;
    wakePending_ = true;
    wakeCv_.notify_one();
    if (!wait) return;
    writtenCv_.wait_for(lock, kFlushTimeout, [&] { return written_ >= target || !fileOpen_ || !writerRunning_; });
}

std::vector<uint8_t> ZKFlog::ZipLogs() {
    Flush(true);
    std::string program;
    std::chrono::milliseconds timeout;
    {
        std::lock_guard lock(zipMutex_);
        program = zipProgram_;
        timeout = zipTimeout_;
    }
    // Each call packs into its own fresh folder: concurrent downloads never share an
    // archive, and a stale one can never be returned or appended to.
    std::string scratch = plat::EnvironmentText("TMPDIR", "/tmp") + "/jx-logs-XXXXXX";
    if (!mkdtemp(scratch.data())) return {};
    const std::string archive = scratch + "/logs_machine.zip";

    const auto slash = folder_.rfind('/');
    plat::SpawnOptions options;
    options.quiet = true;
    std::string folderName = folder_;
    if (slash != std::string::npos) {
        options.workingDirectory = slash == 0 ? "/" : folder_.substr(0, slash);
        folderName = folder_.substr(slash + 1);
    }
    const auto result = plat::RunProcess({program, "-9", "-q", "-r", archive, folderName + "/"}, timeout, options);

    std::vector<uint8_t> bytes;
    if (result.Succeeded()) {
        if (FILE* f = fopen(archive.c_str(), "rbe")) {
            uint8_t chunk[65536];
            size_t n;
            while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
            if (ferror(f)) bytes.clear();
            fclose(f);
        }
    }
    unlink(archive.c_str());
    rmdir(scratch.c_str());
    return bytes;
}

void ZKFlog::Stop() {
    {
        std::lock_guard threads(threadsMutex_);
        if (!writer_.Joinable()) return;
    }
    Flush(true);
    abortErrorLog_ = true;
    plat::Thread errorLog;
    plat::Thread writer;
    {
        std::lock_guard threads(threadsMutex_);
        errorLog = std::move(errorLogThread_);
        writer = std::move(writer_);
    }
    errorLog.Join();
    if (!writer.Joinable()) return;
    Write(0, "Waiting WriteLogThread termination...");
    {
        std::lock_guard lock(mutex_);
        running_ = false;
    }
    wakeCv_.notify_one();
    writer.Join();
    Write(0, "WriteLogThread terminated.");
    std::lock_guard files(fileMutex_);
    CloseFilesLocked();
}

void ZKFlog::CloseFilesLocked() {
    for (FILE** f : {&file_, &errorIndex_, &historyIndex_}) {
        if (*f) fclose(*f);
        *f = nullptr;
    }
    fileOpen_ = false;
}

// ---- crash path ----

bool ZKFlog::WriteCrashLines(const std::vector<std::string>& lines, std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    std::unique_lock lock(mutex_, std::defer_lock);
    while (!lock.try_lock()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const uint64_t first = head_;
    Batch own;
    for (const auto& line : lines) {
        AppendLocked(0, line.c_str());
        own.entries.push_back(ring_[(head_ - 1) % kRingSize]);
    }
    const uint64_t target = head_;
    if (!fileOpen_) return true;
    wakePending_ = true;
    wakeCv_.notify_one();
    writtenCv_.wait_until(lock, deadline, [&] { return written_ >= target || !fileOpen_ || !writerRunning_; });
    if (!fileOpen_) return true;
    if (written_ < target) return false;
    if (droppedBefore_ <= first) return true;
    // Other threads logged a whole ring before the writer came by: the slots of the first crash
    // lines were reused, so those are written from the copies taken here.
    own.entries.resize(std::min<uint64_t>(own.entries.size(), droppedBefore_ - first));
    memcpy(own.names, names_, sizeof names_);
    lock.unlock();
    std::unique_lock files(fileMutex_, std::defer_lock);
    while (!files.try_lock()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!file_) return false;
    WriteBatch(own);
    return true;
}

int ZKFlog::CrashFileDescriptor() const {
    std::unique_lock files(fileMutex_, std::try_to_lock);
    // Without the lock the pointer is read as it stands: the process is about to end, and the
    // writer that holds the lock may never release it.
    FILE* f = file_;
    return f ? fileno(f) : -1;
}

// ---- error and history indexes ----

void ZKFlog::StartErrorLogThread() {
    std::lock_guard threads(threadsMutex_);
    if (!writer_.Joinable()) return;  // stopped
    errorLogThread_.Join();
    abortErrorLog_ = false;
    errorLogThread_ = plat::Thread("jx-log-errors", [this] { ErrorLogPass(); });
}

void ZKFlog::ErrorLogPass() {
    const std::string errorsPath = PathOf(kErrorIndexName);
    const std::string historyPath = PathOf(kHistoryIndexName);
    if (!(Exists(errorsPath) && Exists(historyPath))) {
        FILE* errors = OpenStream(errorsPath, "we");
        FILE* history = errors ? OpenStream(historyPath, "we") : nullptr;
        if (!history) {
            if (errors) fclose(errors);
            return;
        }
        Write(0, "CreateErrorLogThread() started");
        RebuildIndexes(errors, history);
        fclose(errors);
        fclose(history);
    }
    AdoptIndexes();
    Write(0, "CreateErrorLogThread() ended.");
}

void ZKFlog::AdoptIndexes() {
    FILE* errors = OpenStream(PathOf(kErrorIndexName), "a+e");
    FILE* history = OpenStream(PathOf(kHistoryIndexName), "a+e");
    std::lock_guard files(fileMutex_);
    if (errorIndex_) fclose(errorIndex_);
    if (historyIndex_) fclose(historyIndex_);
    errorIndex_ = errors;
    historyIndex_ = history;
}

void ZKFlog::RebuildIndexes(FILE* errors, FILE* history) {
    std::vector<plat::FileInfo> files;
    {
        // Listed under the file lock so the file being written is known and left out: the
        // writer adds its history line when it closes it.
        std::lock_guard lock(fileMutex_);
        files = plat::ListMatchingFiles(PathOf("*.log"));
        const std::string open = file_ ? fileName_ : "";
        std::erase_if(files, [&](const plat::FileInfo& f) { return f.name == open; });
    }
    std::stable_sort(files.begin(), files.end(),
                     [](const plat::FileInfo& a, const plat::FileInfo& b) { return a.modified < b.modified; });
    for (const auto& f : files) {
        if (abortErrorLog_) return;
        if (f.size == 0) {
            fprintf(history, "%s;%d;0;Empty log\n", f.name.c_str(), 0);
            continue;
        }
        FILE* in = OpenStream(PathOf(f.name), "re");
        if (!in) continue;
        std::string summary = "Starting log ";
        int errorCount = 0;
        char line[200];
        for (int index = 0; fgets(line, sizeof line, in); ++index) {
            if (index == 0) {
                if (const char* c = strstr(line, "continued from previous log")) summary = c;
            } else if (index < 10) {
                if (const char* v = strstr(line, "Version ")) summary += v;
            }
            if (strstr(line, kErrorMark)) {
                fprintf(errors, "%s;%d;%s", f.name.c_str(), index, line);
                ++errorCount;
            }
        }
        fclose(in);
        char cut[sizeof summary_];
        CopyCut(cut, sizeof cut, summary.c_str());
        cut[strcspn(cut, "\r\n")] = '\0';
        fprintf(history, "%s;%d;%d;%s\n", f.name.c_str(), static_cast<int>(f.size), errorCount, cut);
    }
}

}  // namespace zkf
