#pragma once
// Keeps a flood of like lines from pushing the log history out. Lines of one kind from one client
// address are written a few times per interval; the rest are counted and summarised when the
// interval ends ("… and 12,345 more accepted connections from 10.0.0.7 in the last 10 s"). However
// many addresses take part, the addresses followed and the lines written per interval are bounded:
// beyond them lines are counted per kind for "other addresses".
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "framework/core/log/ZKFlog.h"
#include "platform/os/Thread.h"

namespace zkf {

struct RepeatedLineLimits {
    std::chrono::seconds interval{10};
    int linesPerAddress = 3;     // of one kind from one address, per interval
    int linesPerInterval = 20;   // all kinds and addresses together, summaries not counted
    int namedSummaries = 10;     // the busiest addresses get a summary of their own, the rest one per kind
    size_t maxAddresses = 1024;  // kind and address pairs followed in one interval
};

class RepeatedLineSummary {
public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;
    using Limits = RepeatedLineLimits;

    // With a clock of its own (tests) no ticker runs: summaries come with Tick and the next Write.
    explicit RepeatedLineSummary(ZKFlog& log, Limits limits = {}, Now now = {});
    ~RepeatedLineSummary();
    RepeatedLineSummary(const RepeatedLineSummary&) = delete;
    RepeatedLineSummary& operator=(const RepeatedLineSummary&) = delete;

    // kind names the lines in summaries ("accepted connections"); it must live as long as this
    // object (a literal). address is the client's IPv4 address in host order.
    void Write(LogSourceId source, const char* kind, uint32_t address, const char* format, ...)
        __attribute__((format(printf, 5, 6)));
    // Writes the summaries of an interval that has ended and starts the next one.
    void Tick();

private:
    struct Key {
        std::string_view kind;
        uint32_t address;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        size_t operator()(const Key& key) const;
    };
    struct Count {
        LogSourceId source = 0;
        int written = 0;
        uint64_t held = 0;
    };
    struct KindCount {
        std::string_view kind;
        LogSourceId source = 0;
        uint64_t held = 0;
    };

    void EndIntervalLocked(Clock::time_point now);
    void HoldLocked(const Key& key, LogSourceId source, Count* count);
    void StartTickerLocked();
    void TickerLoop();

    ZKFlog& log_;
    const Limits limits_;
    const Now now_;

    std::mutex mutex_;
    Clock::time_point start_{};
    bool open_ = false;  // an interval has begun
    int written_ = 0;    // lines written in this interval
    std::unordered_map<Key, Count, KeyHash> counts_;
    std::vector<KindCount> others_;  // held lines of addresses beyond maxAddresses

    std::condition_variable tickerCv_;
    bool stopping_ = false;
    plat::Thread ticker_;
};

// "12,345"
std::string GroupedNumber(uint64_t value);

}  // namespace zkf
