#pragma once
// Back ends of the write filter that protects the system volume of an embedded machine.
// Linux has no such filter: the default back end reports it as not present and makes a
// committed file durable instead; the recording back end lets tests see every commit.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace plat {

class WriteFilterBackend {
public:
    virtual ~WriteFilterBackend() = default;

    // Whether the filter's library and all its entry points were found.
    virtual bool IsAvailable() const = 0;
    virtual bool IsEnabled() const = 0;
    // Paths are on the filter's volume ("\dir\file"); results are the filter's (0 = done).
    virtual int CommitFile(const std::string& volumePath) = 0;
    virtual int RestoreFile(const std::string& volumePath) = 0;
    // The files the filter's cache holds; false when the enumeration cannot start (*error set).
    virtual bool CachedFiles(std::vector<std::string>* volumePaths, int* error) = 0;

    // Makes a written file and its folder survive a power cut; 0 or an errno value.
    virtual int MakeDurable(const std::string& localPath) = 0;
};

class AbsentWriteFilter : public WriteFilterBackend {
public:
    bool IsAvailable() const override { return false; }
    bool IsEnabled() const override { return false; }
    int CommitFile(const std::string&) override { return 0; }
    int RestoreFile(const std::string&) override { return 0; }
    bool CachedFiles(std::vector<std::string>* volumePaths, int* error) override;
    int MakeDurable(const std::string& localPath) override;
};

// Records every call; by default it behaves as an absent filter without touching the disk.
class RecordingWriteFilter : public WriteFilterBackend {
public:
    struct Options {
        bool available = false;
        bool enabled = false;
        int commitResult = 0;
        int restoreResult = 0;
        int durableResult = 0;
        bool enumerationFails = false;
        std::vector<std::string> cachedFiles;
    };

    RecordingWriteFilter() = default;
    explicit RecordingWriteFilter(Options options) : options_(std::move(options)) {}

    bool IsAvailable() const override { return options_.available; }
    bool IsEnabled() const override { return options_.enabled; }
    int CommitFile(const std::string& volumePath) override;
    int RestoreFile(const std::string& volumePath) override;
    bool CachedFiles(std::vector<std::string>* volumePaths, int* error) override;
    int MakeDurable(const std::string& localPath) override;

    std::vector<std::string> Committed() const;    // volume paths, in order
    std::vector<std::string> Restored() const;     // volume paths, in order
    std::vector<std::string> MadeDurable() const;  // local paths, in order
    void Clear();

private:
    const Options options_{};
    mutable std::mutex mutex_;
    std::vector<std::string> committed_;
    std::vector<std::string> restored_;
    std::vector<std::string> madeDurable_;
};

}  // namespace plat
