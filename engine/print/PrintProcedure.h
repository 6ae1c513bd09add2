#pragma once
// The print procedure: prints the record at the head of the active-job table. It loads the
// layout and its stored jobs, waits for the printer, authenticates on its data port, sends the
// job's header frames and every line of every copy (composed ahead by eight threads), follows
// the printer to the end and files the record by the outcome.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/print/LineComposer.h"

namespace jx {

class DiskArray;
class Layout;
class PrintControl;
class QueueTables;
struct JobEnvironment;
struct LayoutEnvironment;
struct QueueRecord;

struct PrintSettings {
    std::string printerAddress = "192.168.10.1";
    uint16_t dataPort = 9100;
    uint16_t statusPort = 9101;
    bool noPrinter = false;         // "-no_printer": the status channel answers from files
    std::string replyFolder = ".";  // where those files are
    int connectSeconds = 1;
    int challengeTimeoutMs = 10000;
    // The printer takes data at its printing speed; a longer silence means it is gone.
    int sendTimeoutMs = 60000;
    uint32_t sendBufferBytes = 8u << 20;
    uint64_t maxLoadBytes = 15ull << 30;  // mapped files and buffers of one layout
    std::chrono::milliseconds waitImages{3000};
    std::chrono::milliseconds waitImagesStep{500};
    std::chrono::milliseconds statusPoll{500};
    std::chrono::milliseconds followPoll{1000};
    std::chrono::milliseconds pauseStep{100};
};

// What the print procedure works with; the application builds one, tests their own.
struct PrintContext {
    PrintControl& control;
    DiskArray& array;
    QueueTables& queues;
    JobEnvironment& jobs;
    LayoutEnvironment& layouts;
    std::function<void(int code)> postEvent;
    // The printer's extended command letters ("U": it takes XU).
    std::function<bool(char letter)> hasExtendedCommand;
    std::function<int64_t()> now;  // seconds since 1970; the system clock when empty
    PrintSettings settings;
    // Called after every line sent (copy and line from 0); tests act on exact lines with it.
    std::function<void(uint32_t copy, uint32_t line)> lineSent;
};

// Results of LoadForPrint.
enum class LoadResult : int { kReceiving = 1, kReady = 3, kError = 4, kTooLarge = 5 };

// A stored job as a line source: fetches through the job's own line cache.
class StoredJobSource : public LineSource {
public:
    explicit StoredJobSource(StoredJob& job) : job_(job) {}
    FetchedLine Fetch(uint32_t line, uint32_t column, uint32_t slot) override;
    uint32_t Columns() const override;

private:
    StoredJob& job_;
};

// The layout's jobs opened for reading and the composition that reads them. The jobs belong
// to the layout; everything here must be dropped (and the prefetch threads joined) first.
struct PreparedPrint {
    ComposeLayout compose;
    std::vector<std::unique_ptr<StoredJobSource>> sources;
    uint64_t bytes = 0;
};

// Opens every placed job (with the print-mode check) and maps it for reading with its repeat
// width. Receiving when a placed job is still arriving; an error for a missing or failed job,
// an empty layout, a job whose pixel depth differs from the layout's mode, or a job that no
// longer matches its placement; too large beyond settings.maxLoadBytes.
LoadResult LoadForPrint(Layout& layout, JobEnvironment& jobs, uint64_t maxLoadBytes, double* gigabytes,
                        PreparedPrint* prepared);

// The whole procedure for the active record (a copy of Out_Active's record 0).
void RunPrint(PrintContext& context, const QueueRecord& record);

// Print status colours (COLORREF with the "set" bit).
namespace PrintColour {
constexpr uint32_t kGreen = 0x8000FF00;
constexpr uint32_t kYellow = 0x8000FFFF;
constexpr uint32_t kRed = 0x800000FF;
constexpr uint32_t kOrange = 0x800080FF;
}  // namespace PrintColour

constexpr int kEventPrintEnded = 55;

}  // namespace jx
