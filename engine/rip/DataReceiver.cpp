#include "engine/rip/DataReceiver.h"

#include <sys/random.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "engine/queues/QueueDatabase.h"
#include "engine/rip/RipFrameParser.h"
#include "engine/store/JobEnvironment.h"
#include "engine/store/StoreLog.h"
#include "engine/store/StoredJob.h"

namespace jx {

void AbandonReceivedJob(StoredJob& job, const char* message) {
    job.Abort(message);
}

// One connection: the socket as the parser's byte source, the job and tables as its sink.
class DataReceiver::Connection : public RipByteSource, public RipJobSink {
public:
    Connection(DataReceiver& socket, const DataReceiverSettings& settings)
        : socket_(socket), settings_(settings), job_(std::make_shared<StoredJob>(*settings.environment)) {}

    void Serve() {
        job_->Init(nullptr, false);
        job_->SetPackThreads(settings_.packThreads, settings_.pipelineBytes);
        buffer_.resize(size_t(std::max<int32_t>(settings_.readBufferBytes, kSmallRefill)));
        socket_.SetReceiveTimeout(settings_.firstTimeoutMs);
        SendGreeting();
        RipFrameParser parser(job_->Header(), job_->Preview());
        const RipFrameParser::Result result = parser.Run(*this, *this);
        switch (result.outcome) {
            case RipFrameParser::Outcome::kFailed:
            case RipFrameParser::Outcome::kWriteFailed:
            case RipFrameParser::Outcome::kNotCreated:
                Abandon(result.message);
                break;
            default:
                break;
        }
        if (job_->GetState() == StoredJob::kError) ReportNotStored();
        if (settings_.jobEnded) settings_.jobEnded(*job_);
    }

    std::string FailureText() const override {
        const std::string cause = job_->FailureCause();
        return job_->Message() + (cause.empty() ? "" : " (" + cause + ")");
    }

    // Small reads come from the read buffer. A large one takes what the buffer holds and receives
    // the rest in place, so line data is copied once, by the kernel; the refill after it is kept
    // short, so it does not take the next line's data through the buffer.
    int32_t Read(void* out, int32_t length) override {
        auto* bytes = static_cast<uint8_t*>(out);
        int32_t copied = Take(bytes, length);
        if (copied == length) return length;
        if (settings_.receiveIntoLines && length - copied >= kDirectBytes) {
            const int32_t got = socket_.Receive(bytes + copied, length - copied);
            if (got != length - copied) return got == 0 && copied == 0 ? 0 : -1;
            refillSmall_ = true;
            return length;
        }
        while (copied < length) {
            const int32_t want = refillSmall_ ? kSmallRefill : int32_t(buffer_.size());
            refillSmall_ = false;
            const int32_t got = socket_.Receive(buffer_.data(), want, false);
            if (got <= 0) return got == 0 && copied == 0 ? 0 : -1;
            at_ = 0;
            filled_ = got;
            copied += Take(bytes + copied, length - copied);
        }
        return length;
    }

    bool FirstLine() override {
        if (!job_->CreateFiles()) return false;
        zkf::TheLog().Write(JovarexLogSource(), "Network: receiving new job");
        if (settings_.receiving) {
            QueueDatabase::Guard guard({settings_.receiving});
            const int32_t index = settings_.receiving->AddJob(*job_, false);
            settings_.receiving->AttachJob(index, job_);
        }
        shown_ = true;
        Post();
        socket_.SetReceiveTimeout(settings_.lineTimeoutMs);
        return true;
    }

    uint8_t* const* LineBuffers() override { return job_->LineBuffers(); }
    bool Line(const uint8_t* const channels[kChannels]) override { return job_->WriteLine(channels); }

    void End() override {
        while (settings_.sourceListBusy && settings_.sourceListBusy())
            std::this_thread::sleep_for(std::chrono::milliseconds(settings_.busyPollMs));
        const bool stored = job_->Commit();
        if (stored && settings_.committed) settings_.committed(*job_);
        const bool complete = job_->LinesWritten() == job_->Header().lines;
        const bool whole = stored && complete;
        // A complete job that could not be filed stays listed with the store's text, so the
        // operator sees the failure; its files are gone already.
        const bool failed = complete && !stored;
        if (failed) AbandonReceivedJob(*job_, nullptr);
        if (settings_.receiving) {
            QueueDatabase::Guard guard({settings_.source, settings_.receiving});
            QueueRecord* record = settings_.receiving->Find(job_->Name());
            if (record) record->sizeMB = job_->SizeMB();
            settings_.receiving->RecountTotals();
            if (whole && settings_.source) {
                QueueDatabase::MoveByName(*settings_.receiving, job_->Name(), *settings_.source);
            } else if (!failed) {
                const int32_t index = settings_.receiving->IndexOf(job_->Name());
                if (index >= 0) settings_.receiving->Remove(index, false);
            }
        }
        Post();
        if (whole) {
            zkf::TheLog().Write(NetworkLogSource(), "XE: end of data");
        } else {
            zkf::TheLog().Write(NetworkLogSource(), "XE: end of data, the job is not stored");
            recordRemoved_ = !failed;
        }
    }

    void Log(const char* text) override { zkf::TheLog().Write(NetworkLogSource(), "%s", text); }

private:
    static constexpr int32_t kDirectBytes = 4096;
    static constexpr int32_t kSmallRefill = 1024;

    int32_t Take(uint8_t* out, int32_t length) {
        const int32_t take = std::min(filled_ - at_, length);
        std::memcpy(out, buffer_.data() + at_, size_t(take));
        at_ += take;
        return take;
    }

    void SendGreeting() {
        uint8_t greeting[kGreetingSize] = {};
        if (getrandom(greeting, sizeof greeting, 0) != ssize_t(sizeof greeting))
            zkf::TheLog().Write(NetworkLogSource(), "DataReceiver: no random greeting");
        socket_.Send(greeting, kGreetingSize);
    }

    // The record of a job that was shown stays in the receiving table in state 4, for the
    // operator; its files go at once.
    void Abandon(const char* message) {
        AbandonReceivedJob(*job_, message);
        if (shown_) Post();
    }

    void Post() {
        if (settings_.postEvent) settings_.postEvent(kEventSourceQueue);
    }

    // A job that is not stored is logged with its fate, and the RIP's connection is reset
    // rather than closed, so the RIP sees the failure even when every byte was read.
    void ReportNotStored() {
        const char* name = job_->Name()[0] ? job_->Name() : "without a name";
        const char* fate = !shown_ ? "never listed" : recordRemoved_ ? "record removed" : "record kept";
        zkf::TheLog().Write(NetworkLogSource(), "Job %s not stored: %s", name, FailureText().c_str());
        zkf::TheLog().Write(NetworkLogSource(), "Job %s (%.40s), %u of %u lines received: %s", name,
                            job_->Header().title, job_->LinesWritten(), job_->Header().lines, fate);
        const linger reset{1, 0};
        setsockopt(socket_.Handle(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }

    DataReceiver& socket_;
    const DataReceiverSettings& settings_;
    std::shared_ptr<StoredJob> job_;
    bool shown_ = false;
    bool recordRemoved_ = false;
    std::vector<uint8_t> buffer_;
    int32_t at_ = 0;
    int32_t filled_ = 0;
    bool refillSmall_ = false;
};

void DataReceiver::Run() {
    if (settings_.environment && settings_.environment->array) {
        Connection connection(*this, settings_);
        connection.Serve();
    }
    zkf::TheLog().Write(NetworkLogSource(), "DataReceiver ended");
}

}  // namespace jx
