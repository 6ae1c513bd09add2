/*
 * Runs one print from start to finish on the calling thread, with the prefetch threads composing
 * lines ahead. LoadForPrint opens, checks and maps every placed job and builds the composition.
 * PrintRun::Run then checks the disk array, loads, checks the wire limits, reaches the printer's
 * status and data ports, sends the header frames and each composed line of each copy, and follows
 * the printer until it stops. Once a request arrives or the handshake is done, the run ends
 * through shared closing steps: figures stored, record filed, times stamped, links closed, event
 * posted. Failures before that report through Fail and return at once.
 */
#include "engine/print/PrintProcedure.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>

#include "engine/print/LinePrefetcher.h"
#include "engine/print/PrinterDataProtocol.h"
#include "engine/printer/PrintControl.h"
#include "engine/printer/PrinterStatusChannel.h"
#include "engine/queues/Layout.h"
#include "engine/queues/LayoutEnvironment.h"
#include "engine/queues/QueueRecord.h"
#include "engine/queues/QueueTables.h"
#include "engine/store/DiskArray.h"
#include "engine/store/JobEnvironment.h"
#include "engine/store/StoreLog.h"
#include "engine/store/StoredJob.h"
#include "framework/core/net/ZKFsocket.h"

namespace jx {

FetchedLine StoredJobSource::Fetch(uint32_t line, uint32_t column, uint32_t slot) {
    return job_.FetchLine(line, column, slot);
}

uint32_t StoredJobSource::Columns() const {
    // The job's copy count, held to at least 1 and at most kMaxCopyColumns: a count of 0 still
    // gives one column.
    return std::clamp<uint32_t>(job_.CopyCount(), 1, StoredJob::kMaxCopyColumns);
}

namespace {

// An empty path is reported missing without calling stat.
bool FileExists(const std::string& path) {
    struct stat info;
    return !path.empty() && stat(path.c_str(), &info) == 0;
}

// A job whose files are still in "receiving" is being received.
bool StillReceiving(const DiskArray& array, const std::string& name) {
    return FileExists(array.MemberPath(array.ReadFromIndex(), "receiving", name + ".image"));
}

}  // namespace

// Works in three passes so that no job is mapped until all have opened and matched: open and check
// each, map each with its repeat width, then build the composition and total the bytes. Every
// failure goes through fail, which empties both prepared and the layout's job list.
LoadResult LoadForPrint(Layout& layout, JobEnvironment& jobs, uint64_t maxLoadBytes, double* gigabytes,
                        PreparedPrint* prepared) {
    *prepared = PreparedPrint{};
    if (gigabytes) *gigabytes = 0;
    auto& opened = layout.Jobs();
    opened.clear();
    const auto fail = [&](LoadResult result) {
        *prepared = PreparedPrint{};
        opened.clear();
        return result;
    };
    // The panel shows only that images failed to load: the log names the job and why.
    const auto unreadable = [&](const StoredJob& job) {
        zkf::TheLog().Write(JovarexLogSource(), "Print: job %s cannot be loaded: %s", job.Name(),
                            job.Message().c_str());
        return fail(LoadResult::kError);
    };
    const std::vector<LayoutPlacement>& placements = layout.Placements();
    if (placements.empty() || !jobs.array) return fail(LoadResult::kError);
    // The layout's print mode sets the pixel depth that every job must share.
    const uint32_t bitsPerPixel = static_cast<uint32_t>(layout.printMode.BitsPerPixel());
    for (const LayoutPlacement& placement : placements) {
        const std::string name(placement.Name());
        auto job = std::make_unique<StoredJob>(jobs);
        if (!job->Init(name.c_str(), false)) {
            // A job that cannot open counts as still arriving when its image sits in the receiving
            // area, so the caller waits instead of reporting an error.
            if (StillReceiving(*jobs.array, name)) return fail(LoadResult::kReceiving);
            return unreadable(*job);
        }
        if (job->GetState() == StoredJob::kReceiving) return fail(LoadResult::kReceiving);
        if (job->GetState() == StoredJob::kError) return unreadable(*job);
        // Composition needs one pixel depth, and the placement's sizes must still be the job's.
        if (job->BitsPerPixel() != bitsPerPixel || job->Header().width != placement.imageWidth ||
            job->Header().lines != placement.imageLines)
            return fail(LoadResult::kError);
        opened.push_back(std::move(job));
    }
    // Sums the mapped bytes of all jobs; the prefetch buffers are added below, before the limit
    // check.
    uint64_t bytes = 0;
    for (size_t i = 0; i < placements.size(); ++i) {
        uint64_t mapped = 0;
        if (!opened[i]->OpenForRead(&mapped, placements[i].repeatWidth)) return unreadable(*opened[i]);
        bytes += mapped;
    }
    std::vector<PlacementGeometry> geometry;
    std::vector<LineSource*> sources;
    for (size_t i = 0; i < placements.size(); ++i) {
        const LayoutPlacement& p = placements[i];
        geometry.push_back({p.x, p.y, p.imageWidth, p.imageLines, p.repeatWidth, p.length, p.step, p.drop});
        prepared->sources.push_back(std::make_unique<StoredJobSource>(*opened[i]));
        sources.push_back(prepared->sources.back().get());
    }
    if (!MakeComposeLayout(geometry, sources, bitsPerPixel, &prepared->compose)) return fail(LoadResult::kError);
    bytes += LinePrefetcher::BufferBytes(prepared->compose.bytesPerLine);
    // Reported before the limit check so a caller refused with kTooLarge can still show the size,
    // e.g. 6 GiB and 10 GiB of maps plus buffers report a little over 16.0.
    if (gigabytes) *gigabytes = static_cast<double>(bytes) / double(1ull << 30);
    if (bytes > maxLoadBytes) return fail(LoadResult::kTooLarge);
    // Overlaps are handed to the jobs only once the load can no longer fail.
    for (size_t i = 0; i < placements.size(); ++i) opened[i]->overlap = prepared->compose.placements[i].overlap;
    layout.singleImage = prepared->compose.singleImage;
    prepared->bytes = bytes;
    return LoadResult::kReady;
}

namespace {

// Status code used for every in-progress message, from starting through sending and following.
constexpr int kStatusStarting = 5;

// SendLines gives kNotCompleted for a request, a lost link or a line that never became ready.
enum class Outcome { kCompleted, kNotCompleted };

// One print's state carried across its steps; Run calls them in order, and each failing check
// reports through Fail before returning false.
class PrintRun {
public:
    // Copies the record's name, state, copies and length, so the record is not read again after
    // construction.
    PrintRun(PrintContext& context, const QueueRecord& record)
        : c_(context), control_(context.control), settings_(context.settings) {
        name_ = std::string(record.Name());
        recordState_ = record.Job().state;
        recordCopies_ = record.Job().copiesWanted;
        recordLengthMm_ = record.Job().lengthMm;
    }

    void Run();

private:
    // Messages longer than 255 characters are cut off by vsnprintf.
    void Log(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void Status(uint8_t status, uint32_t colour, const std::string& text);
    void Fail(const std::string& text, const char* logLine = nullptr);
    uint8_t Request() const { return control_.request.load(); }
    bool Requested() const { return Request() != PrintControl::kNoRequest; }
    // Sleeps up to `total`, ending early on a request; false when a request came.
    bool Wait(std::chrono::milliseconds total, std::chrono::milliseconds step);
    // Seconds from the context's clock when one is set, else the system time.
    int64_t Now() const { return c_.now ? c_.now() : static_cast<int64_t>(time(nullptr)); }

    bool ArrayUsable();
    bool LoadJobs();
    bool CheckWireLimits();
    bool ConnectStatus();
    bool WaitPrinterReady(bool* requested);
    bool ConnectData();
    bool SendJobHeader();
    Outcome SendLines();
    bool ChangeCopies(uint32_t copyBeingSent);
    void FollowPrinter(bool completed);
    void StoreFigures();
    void File(bool completed);
    void StampTimes();

    PrintContext& c_;
    PrintControl& control_;
    const PrintSettings& settings_;
    std::string name_;
    uint8_t recordState_ = 0;
    int32_t recordCopies_ = 0;
    float recordLengthMm_ = 0;

    std::unique_ptr<Layout> layout_;
    // Composition and line sources; the sources refer to jobs that layout_ owns.
    PreparedPrint prepared_;
    // Declared after the jobs' owners: destroyed (and joined) before them.
    std::unique_ptr<LinePrefetcher> prefetcher_;
    PrinterStatusChannel status_;
    zkf::ZKFsocket data_;
    std::unique_ptr<PrinterDataSender> sender_;

    // Copies being sent; it starts from the record or layout and can change mid-print through
    // ChangeCopies.
    int32_t copies_ = 1;
    // Set just before the answer and header frames go out; it decides whether a stopped or aborted
    // record goes to the printed table or is removed, and whether StampTimes runs after a request.
    bool handshakeDone_ = false;
    int64_t startTime_ = 0;
    int64_t endTime_ = 0;
    // Figures read back from the printer while following it, then written to the record by
    // StoreFigures.
    float metres_ = 0;
    int32_t copiesDone_ = 0;
};

void PrintRun::Log(const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    zkf::TheLog().Write(JovarexLogSource(), "%s", text);
}

// The text is set before the status code.
void PrintRun::Status(uint8_t status, uint32_t colour, const std::string& text) {
    control_.SetText(text, colour);
    control_.status = status;
}

// Every failure also posts the print-ended event, since the run returns right after it.
void PrintRun::Fail(const std::string& text, const char* logLine) {
    Status(PrintControl::kError, PrintColour::kRed, text);
    if (logLine) Log("%s", logLine);
    if (c_.postEvent) c_.postEvent(kEventPrintEnded);
}

// Each sleep is the smaller of step and the time left, so the wait never overruns total: 3000 ms
// in 500 ms steps is at most six sleeps, each followed by a request check.
bool PrintRun::Wait(std::chrono::milliseconds total, std::chrono::milliseconds step) {
    const auto end = std::chrono::steady_clock::now() + total;
    while (!Requested()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= end) return true;
        std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(step, end - now));
    }
    return false;
}

// Printing is refused while the array is failed, being rebuilt, or under maintenance.
bool PrintRun::ArrayUsable() {
    // The state number goes into the panel text so the kinds of array failure can be told apart.
    const int8_t shown = c_.array.State();
    if (shown == DiskArray::kFailed || shown == DiskArray::kMaintenanceRunning || c_.array.RebuildPhase() != 0) {
        char text[48];
        std::snprintf(text, sizeof text, "<RAID error: %d>", shown);
        Fail(text, "Impossible to print: raid failure");
        return false;
    }
    return true;
}

// Retries while jobs are still arriving, waiting up to waitImages between tries, until they load
// or a request comes.
bool PrintRun::LoadJobs() {
    for (;;) {
        double gigabytes = 0;
        const LoadResult result = LoadForPrint(*layout_, c_.jobs, settings_.maxLoadBytes, &gigabytes, &prepared_);
        switch (result) {
            case LoadResult::kReady:
                return true;
            case LoadResult::kReceiving:
                Status(kStatusStarting, PrintColour::kYellow, "<Waiting images data>...");
                // A request during the wait returns true: Run sees the request next and skips
                // straight to filing.
                if (!Wait(settings_.waitImages, settings_.waitImagesStep)) return true;
                break;
            case LoadResult::kError:
                Fail("<Error loading images>");
                return false;
            case LoadResult::kTooLarge: {
                char text[64];
                std::snprintf(text, sizeof text, "<Too many images in the layout> (%.1fGB)", gigabytes);
                Fail(text, "Print END (layout out of memory)");
                return false;
            }
        }
    }
}

// XS and XY carry output lines x copies in 32 bits and XD the bytes per line in 24.
bool PrintRun::CheckWireLimits() {
    // Example: 100000 lines by 50000 copies is 5e9, above the 32-bit limit of about 4.29e9, so the
    // print is refused before the printer is contacted.
    const ComposeLayout& layout = prepared_.compose;
    if (uint64_t{layout.outputLines} * static_cast<uint64_t>(copies_) > UINT32_MAX ||
        layout.bytesPerLine > PrinterData::kMaxLineBytes) {
        Fail("<Layout too large to print>", "Print END (layout too large for the printer's counters)");
        return false;
    }
    return true;
}

bool PrintRun::ConnectStatus() {
    // Without a printer the status channel runs offline, answering from files in replyFolder, and
    // no link is opened.
    if (settings_.noPrinter) {
        status_.SetReplyFolder(settings_.replyFolder);
        status_.SetOffline(true);
        return true;
    }
    if (!status_.ConnectLink(settings_.printerAddress, settings_.statusPort, settings_.connectSeconds)) {
        Fail("<Printer offline!>");
        return false;
    }
    return true;
}

// Polls the printer every statusPoll until it reports ready. A request ends the wait with
// *requested set and a true result, so Run skips the data port but still files the record. A
// missing reply fails the run.
bool PrintRun::WaitPrinterReady(bool* requested) {
    Log("Print: check printer status");
    while (!Requested()) {
        const PrinterReply reply = status_.Request(PrinterRequest::kStatus);
        if (!reply) {
            Fail("<Can't get printer status!>", "Print END (reading status error)");
            return false;
        }
        if (PrinterStatusFields::From(*reply).state == PrinterStatusFields::kReady) return true;
        Status(kStatusStarting, PrintColour::kYellow, "<Waiting printer>...");
        Wait(settings_.statusPoll, settings_.statusPoll);
    }
    *requested = true;
    return true;
}

bool PrintRun::ConnectData() {
    Log("Print: printer ready to start");
    if (!data_.Connect(PrinterData::kLinkName, settings_.printerAddress.c_str(), settings_.dataPort,
                       settings_.connectSeconds, true)) {
        Fail("<Connection rejected!>");
        return false;
    }
    return true;
}

// Order matters: the challenge must arrive before any frame is sent. handshakeDone_ and sender_
// are set before the frames go out, so even a failed send leads Run to send the end frame and file
// the record as started.
bool PrintRun::SendJobHeader() {
    Status(kStatusStarting, PrintColour::kGreen, "<Printing>...");
    control_.percentDone = 0;
    uint8_t challenge[PrinterData::kChallengeSize];
    data_.SetReceiveTimeout(settings_.challengeTimeoutMs);
    data_.SetSendTimeout(settings_.sendTimeoutMs);
    // A printer that never sends its challenge is treated as one that refused the connection.
    if (data_.Receive(challenge, sizeof challenge) != static_cast<int32_t>(sizeof challenge)) {
        Fail("<Connection rejected!>", "Print END (no challenge from the printer)");
        return false;
    }
    PrinterData::JobFrames frames;
    frames.answer = PrinterData::HandshakeDigest(challenge);
    startTime_ = Now();
    Log("Print: init job");
    const auto& placements = layout_->Placements();
    // The U text is sent only for a one-image layout, and only when the printer reports that it
    // takes that command.
    if (c_.hasExtendedCommand && c_.hasExtendedCommand('U') && placements.size() == 1) {
        const JobHeader& header = layout_->Jobs().front()->Header();
        frames.uText.assign(header.uText, strnlen(header.uText, sizeof header.uText));
    }
    frames.width = prepared_.compose.outputWidth;
    // Fits in 32 bits because CheckWireLimits refused larger products.
    frames.totalLines = static_cast<uint32_t>(uint64_t{prepared_.compose.outputLines} * copies_);
    // Seconds since 1970, truncated to 32 bits.
    frames.time = static_cast<uint32_t>(startTime_);
    frames.copies = static_cast<uint16_t>(copies_);
    frames.mode = layout_->printMode;
    frames.title.assign(layout_->title, strnlen(layout_->title, sizeof layout_->title));
    sender_ = std::make_unique<PrinterDataSender>(data_);
    handshakeDone_ = true;
    return sender_->SendBytes(PrinterData::EncodeJobFrames(frames));
}

// Applies a copy count changed from the panel mid-print by sending a new total-lines frame. The
// clamped value is written back so the panel shows what was applied.
bool PrintRun::ChangeCopies(uint32_t copyBeingSent) {
    int32_t wanted = control_.copiesWanted.load();
    if (wanted == copies_) return true;
    const uint32_t lines = prepared_.compose.outputLines;
    // Never fewer than the copy being sent, never more than the wire can count.
    const int64_t most = std::min<int64_t>(INT16_MAX, UINT32_MAX / lines);
    // Example: with 100000 lines per copy the most is min(32767, 42949) = 32767; a request for 0
    // while copy index 2 is being sent becomes 3.
    wanted = static_cast<int32_t>(std::clamp<int64_t>(wanted, copyBeingSent + 1, most));
    control_.copiesWanted = wanted;
    if (wanted == copies_) return true;
    const uint32_t total = static_cast<uint32_t>(uint64_t{lines} * wanted);
    // copies_ changes only after the printer accepted the new total, so a failed send keeps the
    // old count.
    if (!sender_->SendBytes(PrinterData::TotalLinesFrame(total))) return false;
    Log("Change number of copies from %d to %d (XYcmd lines=%u)", copies_, wanted, total);
    copies_ = wanted;
    return true;
}

Outcome PrintRun::SendLines() {
    const ComposeLayout& layout = prepared_.compose;
    const uint32_t lines = layout.outputLines;
    control_.copiesWanted = copies_;
    control_.copiesDone = 0;
    uint64_t n = 0;
    char text[64];
    // The bound re-reads copies_ on each pass, so a change made by ChangeCopies lengthens or
    // shortens the run.
    for (uint32_t copy = 0; copy < static_cast<uint32_t>(copies_); ++copy) {
        Log("Sending copy %u of %d", copy + 1, copies_);
        int previousPercent = 0;
        for (uint32_t line = 0; line < lines; ++line, ++n) {
            const ChannelBuffers* buffers = prefetcher_->WaitLineReady(n, [this] { return Requested(); });
            // A slot handed back for a request may still be composing: never send it.
            if (!buffers || Requested()) return Outcome::kNotCompleted;
            // Byte 0 of each channel buffer flags whether that channel has data for this line; the
            // data follows it.
            for (uint8_t channel = 0; channel < StoredJob::kChannels; ++channel)
                if ((*buffers)[channel][0] == 1)
                    sender_->SendChannelLine(channel, (*buffers)[channel] + 1, layout.bytesPerLine);
            if (!sender_->SendLineEnd()) return Outcome::kNotCompleted;
            if (c_.lineSent) c_.lineSent(copy, line);
            const int percent = static_cast<int>(uint64_t{line} * 100 / lines);
            if (copies_ == 1) {
                std::snprintf(text, sizeof text, "<Printing> %d%% - <Meters> %.1f", percent,
                              previousPercent * recordLengthMm_ / 100000.0);
            } else {
                const uint64_t done = line + uint64_t{lines} * copy;
                std::snprintf(text, sizeof text, "<Sending> %d%% - <Copies> %u <of> %d",
                              static_cast<int>(done * 100 / (uint64_t{lines} * copies_)), copy + 1, copies_);
            }
            previousPercent = percent;
            if (Requested()) return Outcome::kNotCompleted;
            while (control_.pause.load() && !Requested()) std::this_thread::sleep_for(settings_.pauseStep);
            if (Requested()) return Outcome::kNotCompleted;
            if (!ChangeCopies(copy)) return Outcome::kNotCompleted;
            Status(kStatusStarting, PrintColour::kGreen, text);
            control_.percentDone = percent;
            // The slot is handed back only after the line is sent and reported, and the prefetcher
            // may then reuse it.
            prefetcher_->ReleaseLineSlot(n);
        }
    }
    return Outcome::kCompleted;
}

// After sending, polls every followPoll until the printer leaves its printing state, stops
// replying or a request comes. Each reply's millimetres printed become metres and whole copies
// done.
void PrintRun::FollowPrinter(bool completed) {
    const uint32_t lines = prepared_.compose.outputLines;
    char text[64];
    while (!Requested()) {
        const PrinterReply reply = status_.Request(PrinterRequest::kStatus);
        if (!reply) break;
        const PrinterStatusFields fields = PrinterStatusFields::From(*reply);
        if (fields.millimetresPrinted != 0) {
            metres_ = fields.millimetresPrinted / 1000.0f;
            if (lines)
                copiesDone_ = static_cast<int32_t>(
                    static_cast<int64_t>(layout_->printMode.yDpi * double(fields.millimetresPrinted) / 25.4) / lines);
            control_.metresPrinted = metres_;
            control_.copiesDone = copiesDone_;
        }
        if (fields.state != PrinterStatusFields::kPrinting) break;
        // Progress text is shown only when every line was sent; otherwise the status left at the
        // end of sending stays.
        if (completed) {
            if (copies_ == 1)
                std::snprintf(text, sizeof text, "<Printing> %d%%", fields.percent);
            else
                std::snprintf(text, sizeof text, "<Printing> %d%% - <Copies> %d <of> %d", fields.percent,
                              copiesDone_ + 1 > copies_ ? copies_ : copiesDone_ + 1, copies_);
            Status(kStatusStarting, PrintColour::kGreen, text);
        }
        Wait(settings_.followPoll, settings_.followPoll);
    }
}

// Caps the figures, then writes them into the active record under that table's guard.
void PrintRun::StoreFigures() {
    if (prepared_.compose.outputLines == 0) return;
    // The record's length is one copy's.
    metres_ = std::min(metres_, recordLengthMm_ * static_cast<float>(copies_) / 1000.0f);
    // Copies done never exceed the larger of the record's count and the current count.
    copiesDone_ = std::min(copiesDone_, std::max<int32_t>(recordCopies_, copies_));
    QueueDatabase& active = c_.queues.outActive;
    QueueDatabase::Guard guard({&active});
    if (QueueRecord* record = active.Find(name_.c_str())) {
        record->Job().metresPrinted = metres_;
        // A negative count is stored as 0 rather than wrapping in 16 bits.
        record->Job().copiesPrinted = static_cast<uint16_t>(std::max(copiesDone_, 0));
        record->Job().copiesWanted = static_cast<int16_t>(copies_);
    }
}

// Files the active record by the pending request and, when there is none, by whether every line
// was sent. Each table change takes its own guard.
void PrintRun::File(bool completed) {
    QueueDatabase& active = c_.queues.outActive;
    QueueDatabase& printed = c_.queues.outPrinted;
    QueueDatabase& out = c_.queues.out;
    const auto setState = [&](uint8_t state) {
        QueueDatabase::Guard guard({&active});
        if (QueueRecord* record = active.Find(name_.c_str())) record->Job().state = state;
    };
    const auto moveToPrinted = [&] {
        QueueDatabase::Guard guard({&active, &printed});
        const int32_t index = active.IndexOf(name_.c_str());
        if (index >= 0) QueueDatabase::MoveTo(active, index, printed, true);
    };
    const auto removeActive = [&] {
        QueueDatabase::Guard guard({&active});
        const int32_t index = active.IndexOf(name_.c_str());
        if (index >= 0) active.Remove(index, true);
    };
    const auto copyOfActive = [&] { return active.FindCopy(name_.c_str()); };
    switch (Request()) {
        case PrintControl::kNoRequest:
            if (completed) {
                setState(kJobPrinted);
                Status(PrintControl::kPrinted, 0, "");
                moveToPrinted();
            } else {
                Status(PrintControl::kAborted, PrintColour::kOrange, "<Aborted from printer!>");
                setState(kJobAborted);
                active.Save();
                if (auto copy = copyOfActive()) {
                    copy->ClearLiveBytes();
                    printed.Append(*copy, true);
                }
            }
            break;
        // A stop puts a paused copy at the head of the out table so it can be printed again.
        case PrintControl::kStopRequest:
            Status(PrintControl::kStopped, PrintColour::kOrange, "<Stopped!>");
            if (auto copy = copyOfActive()) {
                copy->Job().state = kJobPaused;
                copy->ClearLiveBytes();
                // The paused copy takes the print's place: a cut before the active table is
                // saved again leaves it, not a second one put back at the next start.
                active.MarkMovedFrom(*copy);
                out.InsertAt(*copy, 0, true);
            }
            setState(kJobStopped);
            // Once data reached the printer the record goes to the printed table; before that it
            // is only removed.
            if (handshakeDone_)
                moveToPrinted();
            else
                removeActive();
            Status(PrintControl::kIdle, 0, "");
            break;
        // Any other request is handled as an abort.
        default:
            Status(PrintControl::kAborted, PrintColour::kOrange, "<Aborted!>");
            setState(kJobAborted);
            if (handshakeDone_)
                moveToPrinted();
            else
                removeActive();
            Status(PrintControl::kIdle, 0, "");
            break;
    }
}

// Writes the start and end times on the record File just put in the printed table. It is skipped
// when a request came before the handshake, since nothing was filed there then.
void PrintRun::StampTimes() {
    if (Requested() && !handshakeDone_) return;
    QueueDatabase& printed = c_.queues.outPrinted;
    QueueDatabase::Guard guard({&printed});
    const int32_t count = printed.Count();
    if (count == 0) return;
    // The record filed last is the physically last one.
    const int32_t view = printed.GetOrder() == QueueDatabase::kReversed ? 0 : count - 1;
    if (QueueRecord* record = printed.At(view)) {
        record->timeAdded = static_cast<uint32_t>(startTime_);
        record->timeEnded = static_cast<uint32_t>(endTime_);
        printed.Save();
    }
}

// Steps run in a fixed order. A failure before any request or handshake returns after Fail; every
// later path reaches the closing steps.
void PrintRun::Run() {
    if (!ArrayUsable()) return;
    // A request left over from an earlier run is cleared only after the array check, and the
    // record must still be ready.
    control_.request = PrintControl::kNoRequest;
    if (recordState_ != kJobReady) {
        if (c_.postEvent) c_.postEvent(kEventPrintEnded);
        return;
    }
    Status(kStatusStarting, PrintColour::kGreen, "<Starting job>...");
    layout_ = std::make_unique<Layout>(c_.layouts);
    layout_->Init(name_.c_str());
    Log("Start new print");
    // The record's count wins; 0 falls back to the layout's, and anything below 1 becomes 1.
    copies_ = recordCopies_ != 0 ? recordCopies_ : layout_->copies;
    if (copies_ < 1) copies_ = 1;

    bool completed = false;
    bool requested = false;
    if (!LoadJobs()) return;
    // A request during loading skips the limit check and the printer entirely and goes straight to
    // filing.
    requested = Requested();
    if (!requested && !CheckWireLimits()) return;
    if (!requested) {
        if (!ConnectStatus() || !WaitPrinterReady(&requested)) return;
    }
    if (!requested) {
        if (!ConnectData()) return;
        if (!SendJobHeader()) {
            // A header that failed after the handshake still gets the end frame and filing below.
            if (!handshakeDone_) return;
        } else {
            data_.SetSendBuffering(settings_.sendBufferBytes);
            Log("Print: start multi core engine");
            for (const LayoutPlacement& p : layout_->Placements())
                Log("Image width %dpx (%.20s)", static_cast<int>(p.imageWidth), std::string(p.Name()).c_str());
            // The prefetch threads compose lines ahead into slots. The lambda captures a pointer
            // to prepared_.compose, which stays in place until Stop joins them.
            prefetcher_ = std::make_unique<LinePrefetcher>(prepared_.compose.bytesPerLine);
            const ComposeLayout* compose = &prepared_.compose;
            prefetcher_->Start([compose](const ChannelBuffers& buffers, uint32_t slot, uint64_t n) {
                ComposeLine(*compose, buffers, slot, n);
            });
            Log("Printing %s", layout_->singleImage ? "simple_image layout" : "multi image layout");
            completed = SendLines() == Outcome::kCompleted;
        }
        // sender_ exists only once the handshake is done.
        if (sender_) {
            sender_->SendBytes(PrinterData::EndFrame(completed));
            // Lines still buffered when the printer went away were not printed either.
            if (!sender_->Flush()) completed = false;
        }
        Log("Print end %s", completed ? "(completed)" : "(not completed)");
        endTime_ = Now();
        control_.percentDone = 0;
        // The threads are joined here, before anything they read is released.
        if (prefetcher_) prefetcher_->Stop();
        control_.metresPrinted = 0;
        // Follows even an incomplete print, so the stored figures come from the printer itself.
        FollowPrinter(completed);
    }
    // Figures go on the active record before File moves it, and StampTimes needs the record that
    // File placed in the printed table.
    StoreFigures();
    File(completed);
    StampTimes();
    data_.Disconnect();
    status_.CloseLink();
    if (c_.postEvent) c_.postEvent(kEventPrintEnded);
    // Released in this order: the prefetcher, then the sources that read the jobs, then the layout
    // that owns the jobs.
    prefetcher_.reset();
    prepared_ = PreparedPrint{};
    layout_.reset();
}

}  // namespace

// Runs synchronously; the PrintRun and everything it opened are destroyed on return.
void RunPrint(PrintContext& context, const QueueRecord& record) {
    PrintRun run(context, record);
    run.Run();
}

}  // namespace jx
