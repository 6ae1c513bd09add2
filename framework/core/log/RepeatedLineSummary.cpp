/*
 * Limits log lines per kind and client address, and writes summaries of the lines it holds back.
 * Write first closes an interval that has ended, writes the line while the allowances last, and
 * otherwise counts it through HoldLocked. EndIntervalLocked turns the counts into summary lines
 * and clears every counter; it runs from Write, Tick, the ticker thread and the destructor, always
 * under mutex_. The ticker thread starts on the first held line, and only when no clock was
 * injected.
 */
#include "framework/core/log/RepeatedLineSummary.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "platform/net/Ipv4.h"

namespace zkf {

namespace {

// How often the ticker looks for an interval that has ended.
constexpr std::chrono::seconds kTickerPeriod{1};

}  // namespace

std::string GroupedNumber(uint64_t value) {
    const std::string digits = std::to_string(value);
    std::string grouped;
    for (size_t i = 0; i < digits.size(); ++i) {
        // Inserts a comma wherever the number of digits still to come is a multiple of three: for
        // 12345 that happens before the "3", giving "12,345".
        if (i > 0 && (digits.size() - i) % 3 == 0) grouped.push_back(',');
        grouped.push_back(digits[i]);
    }
    return grouped;
}

size_t RepeatedLineSummary::KeyHash::operator()(const Key& key) const {
    // Hashes the kind's characters, not its pointer, matching Key's equality on string_view.
    return std::hash<std::string_view>()(key.kind) * 31 + key.address;
}

RepeatedLineSummary::RepeatedLineSummary(ZKFlog& log, Limits limits, Now now)
    : log_(log), limits_(limits), now_(std::move(now)) {}

RepeatedLineSummary::~RepeatedLineSummary() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        // Flushes the open interval so held counts are not lost. stopping_ is set under the lock
        // so the ticker cannot start another round.
        if (open_) EndIntervalLocked(now_ ? now_() : Clock::now());
    }
    // Notifies and joins outside the lock, because the ticker needs mutex_ to see stopping_ and
    // return.
    tickerCv_.notify_all();
    ticker_.Join();
}

void RepeatedLineSummary::Write(LogSourceId source, const char* kind, uint32_t address, const char* format, ...) {
    std::lock_guard lock(mutex_);
    const Clock::time_point now = now_ ? now_() : Clock::now();
    // An ended interval is summarised before this line, so the line counts toward the new
    // interval.
    if (open_ && now - start_ >= limits_.interval) EndIntervalLocked(now);
    if (!open_) {
        open_ = true;
        start_ = now;
    }
    const Key key{kind, address};
    Count* count = nullptr;
    if (auto found = counts_.find(key); found != counts_.end())
        count = &found->second;
    else if (counts_.size() < limits_.maxAddresses)
        count = &counts_.emplace(key, Count{source}).first->second;
    // A pair met after linesPerInterval was reached still gets a Count, and its lines are held.
    // Past maxAddresses, count stays null and lines go to the per-kind total.
    if (count && count->written < limits_.linesPerAddress && written_ < limits_.linesPerInterval) {
        ++count->written;
        ++written_;
        char text[ZKFlog::kTextSize];
        va_list args;
        va_start(args, format);
        // Longer text is cut to fit ZKFlog::kTextSize. It is then passed as "%s" so it is not read
        // as a format a second time.
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
        log_.Write(source, "%s", text);
        return;
    }
    HoldLocked(key, source, count);
}

void RepeatedLineSummary::HoldLocked(const Key& key, LogSourceId source, Count* count) {
    if (count) {
        ++count->held;
    } else {
        auto other =
            std::find_if(others_.begin(), others_.end(), [&](const KindCount& k) { return k.kind == key.kind; });
        if (other == others_.end()) other = others_.insert(others_.end(), KindCount{key.kind, source, 0});
        ++other->held;
    }
    if (!now_) StartTickerLocked();
}

void RepeatedLineSummary::Tick() {
    std::lock_guard lock(mutex_);
    const Clock::time_point now = now_ ? now_() : Clock::now();
    if (open_ && now - start_ >= limits_.interval) EndIntervalLocked(now);
}

void RepeatedLineSummary::EndIntervalLocked(Clock::time_point now) {
    // Rounded to the nearest second and never below 1: 10.4 s gives 10, 10.6 s gives 11, 0.3 s
    // gives 1.
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::seconds>(now - start_ + std::chrono::milliseconds(500));
    const long long seconds = std::max<long long>(1, elapsed.count());
    std::vector<std::pair<Key, Count>> held;
    for (const auto& [key, count] : counts_)
        if (count.held > 0) held.emplace_back(key, count);
    // The busiest first; among equals the lower address, so the text does not depend on hashing.
    std::sort(held.begin(), held.end(), [](const auto& a, const auto& b) {
        if (a.second.held != b.second.held) return a.second.held > b.second.held;
        if (a.first.kind != b.first.kind) return a.first.kind < b.first.kind;
        return a.first.address < b.first.address;
    });
    // Takes over others_, so lines already counted per kind and those of pairs ranked past
    // namedSummaries end up in the same per-kind line.
    std::vector<KindCount> others = std::move(others_);
    for (size_t i = 0; i < held.size(); ++i) {
        const auto& key = held[i].first;
        const auto& count = held[i].second;
        if (int(i) < limits_.namedSummaries) {
            log_.Write(count.source, "\u2026 and %s more %.*s from %s in the last %lld s",
                       GroupedNumber(count.held).c_str(), int(key.kind.size()), key.kind.data(),
                       plat::net::FormatIpv4(key.address).c_str(), seconds);
            continue;
        }
        auto other = std::find_if(others.begin(), others.end(), [&](const KindCount& k) { return k.kind == key.kind; });
        if (other == others.end()) other = others.insert(others.end(), KindCount{key.kind, count.source, 0});
        other->held += count.held;
    }
    for (const KindCount& other : others)
        log_.Write(other.source, "\u2026 and %s more %.*s from other addresses in the last %lld s",
                   GroupedNumber(other.held).c_str(), int(other.kind.size()), other.kind.data(), seconds);
    counts_.clear();
    others_.clear();
    written_ = 0;
    open_ = false;
}

void RepeatedLineSummary::StartTickerLocked() {
    if (ticker_.Joinable() || stopping_) return;
    ticker_ = plat::Thread("LogSummary", [this] { TickerLoop(); });
}

void RepeatedLineSummary::TickerLoop() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        // Wakes every kTickerPeriod or when notified, and releases the lock while waiting so Write
        // can run. It uses the real clock because the ticker runs only without an injected one.
        tickerCv_.wait_for(lock, kTickerPeriod);
        if (!stopping_ && open_ && Clock::now() - start_ >= limits_.interval) EndIntervalLocked(Clock::now());
    }
}

}  // namespace zkf
