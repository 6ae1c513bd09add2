#pragma once
// The RIP's data port: one job per connection, stored line by line while it arrives, shown in
// the receiving table and filed in the source table at its end.
#include <cstdint>
#include <functional>
#include <memory>

#include "framework/core/net/ZKFsocket.h"

namespace jx {

struct JobEnvironment;
class QueueDatabase;
class StoredJob;

struct DataReceiverSettings {
    JobEnvironment* environment = nullptr;
    QueueDatabase* receiving = nullptr;
    QueueDatabase* source = nullptr;
    // True while the operator has rows of the source list selected or pressed; the end of a
    // job waits for it so records do not move under a selection. Any thread.
    std::function<bool()> sourceListBusy;
    std::function<void(int event)> postEvent;
    // Told of every job when its connection is done with it, stored or failed.
    std::function<void(const StoredJob& job)> jobEnded;
    // Tests: a job's files are committed and the job is not filed yet.
    std::function<void(const StoredJob& job)> committed;
    int firstTimeoutMs = 120000;  // until the first line
    int lineTimeoutMs = 10000;    // once lines flow
    int busyPollMs = 100;
    int32_t readBufferBytes = 1 << 20;
    // Line data is received straight into the line buffers instead of through the read buffer.
    // Off: on loopback the extra receive calls it takes cost more than the copy it saves.
    bool receiveIntoLines = false;
    // Threads that pack lines while the next ones arrive (each member is written by a thread of
    // its own); 0 packs and writes on the receiving thread. At most about pipelineBytes of lines
    // wait between the stages.
    int packThreads = 3;
    size_t pipelineBytes = size_t{64} << 20;
};

class DataReceiver : public zkf::ZKFsocket {
public:
    static constexpr const char* kListenerName = "JX-DataPort";
    static constexpr uint16_t kDefaultPort = 9100;
    static constexpr int kEventSourceQueue = 54;
    static constexpr int kGreetingSize = 32;

    explicit DataReceiver(DataReceiverSettings settings = {}) : settings_(std::move(settings)) {}
    DataReceiver(const DataReceiver& other) : zkf::ZKFsocket(other), settings_(other.settings_) {}
    ~DataReceiver() override { Close(); }

    std::unique_ptr<zkf::ZKFsocket> Clone() const override { return std::make_unique<DataReceiver>(*this); }
    void Run() override;

private:
    class Connection;

    DataReceiverSettings settings_;
};

// Ends a job that failed while it arrived: state 4 with its text (null keeps the text the
// store set), its files removed; a record that shows it stays.
void AbandonReceivedJob(StoredJob& job, const char* message);

}  // namespace jx
