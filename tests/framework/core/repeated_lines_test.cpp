// The summary of repeated log lines, driven by a fake clock: what is written as it comes, what is
// counted, and the summaries an interval's end writes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "framework/core/log/RepeatedLineSummary.h"

using namespace zkf;

namespace {

using Clock = RepeatedLineSummary::Clock;

// Packs 10.0.7.last with the first octet in the high byte, matching the text each line prints;
// last must fit in a byte, e.g. Address(25) is 0x0A000719.
constexpr uint32_t Address(int last) {
    return (10u << 24) | 7u << 8 | uint32_t(last);
}

// One step of a case: at a second, lines of a kind from a run of addresses, or a tick.
struct Step {
    // Seconds after the fake clock's zero at which the step runs; steps are set as absolute times,
    // not offsets from the previous step.
    int second;
    const char* kind;  // null: Tick
    // Last octet of the first address in the run; the run covers firstAddress up to firstAddress +
    // addresses - 1.
    int firstAddress = 0;
    int addresses = 1;
    int linesEach = 1;
};

struct Case {
    const char* what;
    std::vector<Step> steps;
    std::vector<std::string> expected;  // every line written, in order
    // Default limits, except in the one case that passes small.
    RepeatedLineSummary::Limits limits = {};
};

// Returns the text of each entry the log holds from index from onward, so only what this case
// wrote is compared.
std::vector<std::string> LinesSince(const ZKFlog& log, uint64_t from) {
    std::vector<std::string> lines;
    for (const LogEntry& entry : log.Snapshot(from)) lines.emplace_back(entry.text);
    return lines;
}

}  // namespace

TEST(RepeatedLineSummary, WritesTheFirstLinesAndSummarisesTheRestPerInterval) {
    RepeatedLineSummary::Limits small;
    // Follows at most two addresses, so a third or later address is neither written nor named,
    // only counted as other addresses.
    small.maxAddresses = 2;
    // Worked flood case: 12,348 lines from one address give three written lines and a summary of
    // 12,348 - 3 = 12,345, printed with thousands grouped; with two kinds, misses are summarised
    // before hits.
    const Case cases[] = {
        {"a few lines are written as they come, and nothing is summarised",
         {{0, "hits", 1, 1, 3}, {11, nullptr}},
         {"hit 10.0.7.1", "hit 10.0.7.1", "hit 10.0.7.1"}},
        {"a flood from one address: three lines, then one summary when the interval ends",
         {{0, "hits", 1, 1, 12348}, {9, nullptr}, {10, nullptr}},
         {"hit 10.0.7.1", "hit 10.0.7.1", "hit 10.0.7.1",
          "\u2026 and 12,345 more hits from 10.0.7.1 in the last 10 s"}},
        {"kinds from one address are counted apart",
         {{0, "hits", 1, 1, 4}, {1, "misses", 1, 1, 5}, {10, nullptr}},
         {"hit 10.0.7.1", "hit 10.0.7.1", "hit 10.0.7.1", "miss 10.0.7.1", "miss 10.0.7.1", "miss 10.0.7.1",
          "\u2026 and 2 more misses from 10.0.7.1 in the last 10 s",
          "\u2026 and 1 more hits from 10.0.7.1 in the last 10 s"}},
        {"a line after the interval writes its summary first and opens the next interval",
         {{0, "hits", 1, 1, 5}, {25, "hits", 1, 1, 1}},
         {"hit 10.0.7.1", "hit 10.0.7.1", "hit 10.0.7.1", "\u2026 and 2 more hits from 10.0.7.1 in the last 25 s",
          "hit 10.0.7.1"}},
        {"many addresses: twenty lines an interval, ten named summaries, the rest as other addresses",
         {{0, "hits", 1, 200, 1}, {3, "hits", 1, 5, 10}, {10, nullptr}},
         [] {
             // 200 addresses once each, then addresses 1 to 5 ten times each: 250 lines, 20
             // written, 230 summarised as 5 × 10 + 5 × 1 + 175.
             std::vector<std::string> lines;
             for (int a = 1; a <= 20; ++a) lines.push_back("hit 10.0.7." + std::to_string(a));
             for (int a = 1; a <= 5; ++a)
                 lines.push_back("\u2026 and 10 more hits from 10.0.7." + std::to_string(a) + " in the last 10 s");
             for (int a = 21; a <= 25; ++a)
                 lines.push_back("\u2026 and 1 more hits from 10.0.7." + std::to_string(a) + " in the last 10 s");
             lines.push_back("\u2026 and 175 more hits from other addresses in the last 10 s");
             return lines;
         }()},
        {"addresses beyond those followed are counted as other addresses",
         {{0, "hits", 1, 4, 2}, {10, nullptr}},
         {"hit 10.0.7.1", "hit 10.0.7.2", "hit 10.0.7.1", "hit 10.0.7.2",
          "\u2026 and 4 more hits from other addresses in the last 10 s"},
         small},
        {"each interval starts afresh",
         {{0, "hits", 1, 1, 4}, {10, nullptr}, {12, "hits", 1, 1, 3}, {22, nullptr}},
         {"hit 10.0.7.1", "hit 10.0.7.1", "hit 10.0.7.1", "\u2026 and 1 more hits from 10.0.7.1 in the last 10 s",
          "hit 10.0.7.1", "hit 10.0.7.1", "hit 10.0.7.1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh log and summary per case keeps one case's held counts out of the next.
        ZKFlog log("/nonexistent-log-folder");
        Clock::time_point now{};
        // Taken before the summary exists, so everything it writes lies after from.
        const uint64_t from = log.TotalCount();
        {
            RepeatedLineSummary summary(log, c.limits, [&now] { return now; });
            for (const Step& step : c.steps) {
                // Moves the fake clock that the summary reads through the lambda below.
                now = Clock::time_point{} + std::chrono::seconds(step.second);
                if (!step.kind) {
                    summary.Tick();
                    continue;
                }
                // The singular word for the line text, while the kind keeps its plural for the
                // summaries.
                const char* word = std::strcmp(step.kind, "hits") == 0 ? "hit" : "miss";
                // Lines outside and addresses inside, so addresses interleave: with four addresses
                // and two lines each the order is 1, 2, 3, 4, 1, 2, 3, 4.
                for (int line = 0; line < step.linesEach; ++line)
                    for (int a = 0; a < step.addresses; ++a)
                        summary.Write(0, step.kind, Address(step.firstAddress + a), "%s %s", word,
                                      ("10.0.7." + std::to_string(step.firstAddress + a)).c_str());
            }
            // Checked inside the block, before the summary's destructor runs, so lines its end
            // might write are not in the expected list.
            EXPECT_EQ(LinesSince(log, from), c.expected);
        }
    }
}

// Five lines give three written and two held; the clock moves to 4 s and leaving the block ends
// the summary, which must write the held two.
TEST(RepeatedLineSummary, ItsEndWritesWhatIsStillHeld) {
    ZKFlog log("/nonexistent-log-folder");
    Clock::time_point now{};
    const uint64_t from = log.TotalCount();
    {
        RepeatedLineSummary summary(log, {}, [&now] { return now; });
        for (int i = 0; i < 5; ++i) summary.Write(0, "hits", Address(9), "hit");
        now += std::chrono::seconds(4);
    }
    const std::vector<std::string> lines = LinesSince(log, from);
    // Three written lines plus one summary.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines.back(), "\u2026 and 2 more hits from 10.0.7.9 in the last 4 s");
}

// Commas every three digits from the right; values under 1000, including 0, have none.
TEST(RepeatedLineSummary, GroupsThousands) {
    const std::pair<uint64_t, const char*> cases[] = {
        {0, "0"}, {999, "999"}, {1000, "1,000"}, {12345, "12,345"}, {1234567, "1,234,567"}};
    for (const auto& [value, text] : cases) EXPECT_EQ(GroupedNumber(value), text);
}
