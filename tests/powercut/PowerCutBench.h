#pragma once
// Runs one durable write path under the recorder, then every state a power cut may leave
// through the program's loaders and a checker, and prints what it found.
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "CrashStates.h"
#include "FsRecorder.h"

namespace powercut {

struct PathReport {
    std::string path;
    size_t operations = 0;
    size_t states = 0;
    size_t violations = 0;
    std::vector<std::string> examples;  // the first few, with the state that showed them
};

// A fresh folder in memory where there is one: the loaders sync often, and what a real disk
// does with a sync is the crash model's business, not the run's.
inline std::string MakeScratchFolder() {
    struct stat st {};
    std::string pattern = stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) ? "/dev/shm" : "/tmp";
    pattern += "/jx_powercut_XXXXXX";
    return mkdtemp(pattern.data()) ? pattern : std::string();
}

// The checker's findings for one state; empty when the state is sound.
using Violations = std::vector<std::string>;

inline PathReport ReplayPath(const std::string& name, const std::string& root, const std::function<void()>& action,
                             const std::function<Violations(const CrashState&)>& check, ReplayOptions options = {}) {
    PathReport report;
    report.path = name;
    Snapshot snapshot = FsRecorder::Start(root);
    action();
    std::vector<FsOp> ops = FsRecorder::Stop();
    report.operations = ops.size();
    for (const std::string& path : FsRecorder::UntrackedWrites()) {
        ++report.violations;
        report.examples.push_back("written through a C stream, outside the record: " + path);
    }
    CrashReplayer replayer(std::move(snapshot), std::move(ops), options);
    report.states = replayer.ForEachState([&](const CrashState& state) {
        CrashReplayer::Materialise(state, root);
        const Violations found = check(state);
        if (found.empty()) return;
        ++report.violations;
        if (report.examples.size() < 5) {
            std::string text = state.description + ":";
            for (const std::string& v : found) text += "\n    " + v;
            report.examples.push_back(text);
        }
    });
    std::printf("power-cut %-28s %5zu operations, %5zu states checked, %zu violations\n", name.c_str(),
                report.operations, report.states, report.violations);
    for (const std::string& example : report.examples) std::printf("  %s\n", example.c_str());
    std::fflush(stdout);
    return report;
}

}  // namespace powercut
