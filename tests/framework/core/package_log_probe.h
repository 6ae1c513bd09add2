/*
 * Remembers the log's total count when a LogProbe is made and reads every entry written after it,
 * so tests can check exact line texts.
 */
#pragma once

#include "framework/core/log/ZKFlog.h"

#include <algorithm>
#include <string>
#include <vector>

using namespace zkf;

// Collects the log lines written while it lives, so tests can check exact texts.
class LogProbe {
public:
    // Needs an exact match with a whole line, not a substring.
    bool Saw(const std::string& text) const {
        std::vector<std::string> lines = Texts();
        return std::find(lines.begin(), lines.end(), text) != lines.end();
    }
    // Joins the lines with a newline after each, which suits failure messages.
    std::string Lines() const {
        std::string all;
        for (const std::string& line : Texts()) all += line + "\n";
        return all;
    }

private:
    std::vector<std::string> Texts() const {
        std::vector<std::string> texts;
        for (const LogEntry& entry : TheLog().Snapshot(start_)) texts.emplace_back(entry.text);
        return texts;
    }
    // Set at construction, so entries logged earlier are never seen.
    uint64_t start_ = TheLog().TotalCount();
};
