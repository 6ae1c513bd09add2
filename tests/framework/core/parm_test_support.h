/*
 * ParmWorld gives each test its own ZKFparms registry over a fresh temporary folder, made current
 * through ScopedCurrent for as long as the world lives. It also owns the parameters the test
 * builds through Make. Folder files are read and written as raw bytes, and WaitFor polls for
 * results the background saver brings about.
 */
#pragma once

#include "framework/core/parameters/ZKFparms.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace zkf;

// A private registry with its own folder; parameters made through it outlive the saver thread.
class ParmWorld {
public:
    // settle and poll go straight into the registry Settings; tests that need the saver to act
    // pass short values.
    explicit ParmWorld(std::chrono::milliseconds settle = std::chrono::milliseconds(1000),
                       std::chrono::milliseconds poll = std::chrono::milliseconds(10000)) {
        char pattern[] = "/tmp/parm_test_XXXXXX";
        folder = mkdtemp(pattern);
        ZKFparms::Settings s;
        s.folder = folder;
        s.settle = settle;
        s.poll = poll;
        registry = std::make_unique<ZKFparms>(s);
        use = std::make_unique<ZKFparms::ScopedCurrent>(*registry);
    }
    // The order matters: the scope guard goes first, then the registry, whose destruction joins
    // the saver, and only then the parameters the saver may still touch.
    ~ParmWorld() {
        use.reset();
        registry.reset();  // joins the saver before the parameters go
        parms.clear();
        std::filesystem::remove_all(folder);
    }

    template <class... Args>
    ZKFparm& Make(Args&&... args) {
        // Each parameter sits behind a unique_ptr, so references returned earlier stay valid as
        // the vector grows.
        parms.push_back(std::make_unique<ZKFparm>(std::forward<Args>(args)...));
        return *parms.back();
    }

    std::string Path(const std::string& name) const { return folder + "/" + name; }
    void WriteFile(const std::string& name, const std::string& content) const {
        std::ofstream(Path(name), std::ios::binary) << content;
    }
    std::string ReadFile(const std::string& name) const {
        std::ifstream in(Path(name), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // Waits for a condition that a background thread brings about.
    static bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        // Checks every 5 ms until the deadline and once more after it, so a condition met at the
        // last moment still counts.
        auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return done();
    }

    std::string folder;
    std::vector<std::unique_ptr<ZKFparm>> parms;
    std::unique_ptr<ZKFparms> registry;
    std::unique_ptr<ZKFparms::ScopedCurrent> use;
};
