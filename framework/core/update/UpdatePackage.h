#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zkf {

static_assert(std::endian::native == std::endian::little, "package records are read in place");

#pragma pack(push, 1)
struct UpdatePackageTrailer {
    char magic[8];  // "HBQINST" and a zero byte
    uint8_t reserved0[64];
    char version[44];  // decimal text, not necessarily terminated
    uint32_t directoryOffset;
    uint32_t reserved1;
    uint32_t entryCount;
};

struct UpdatePackageEntry {
    uint8_t type;
    uint8_t reserved0[3];
    uint32_t dataOffset;
    uint32_t compressedSize;
    uint32_t reserved1;
    char path[500];  // "/" between folders, not necessarily terminated
};
#pragma pack(pop)

static_assert(sizeof(UpdatePackageTrailer) == 128);
static_assert(offsetof(UpdatePackageTrailer, version) == 72);
static_assert(offsetof(UpdatePackageTrailer, directoryOffset) == 116);
static_assert(offsetof(UpdatePackageTrailer, entryCount) == 124);
static_assert(sizeof(UpdatePackageEntry) == 516);
static_assert(offsetof(UpdatePackageEntry, dataOffset) == 4);
static_assert(offsetof(UpdatePackageEntry, compressedSize) == 8);
static_assert(offsetof(UpdatePackageEntry, path) == 16);

// Reader of an update package: zlib-compressed files, a directory of fixed
// entries and a 128-byte trailer at the end of one file.
class UpdatePackage {
public:
    enum EntryType : uint8_t { kRequired = 5, kInstall = 7 };

    UpdatePackage() = default;
    ~UpdatePackage();
    UpdatePackage(const UpdatePackage&) = delete;
    UpdatePackage& operator=(const UpdatePackage&) = delete;

    bool Open(const std::string& file);
    void Close();
    bool IsOpen() const { return fd_ >= 0; }

    // The trailer's version text as a number x 100, rounded; 0 when it is no number.
    int Version() const;

    // Later extractions write to folder + "/" + the last component of each stored path.
    void SetTargetDir(const std::string& folder) { targetDir_ = folder; }

    size_t Count() const { return directory_.size(); }
    uint8_t Type(size_t index) const;
    uint32_t CompressedSize(size_t index) const;
    // The stored path, "\" mapped to "/"; empty for an index out of range.
    std::string StoredPath(size_t index) const;
    // Where the entry is extracted to; empty when its path would leave the target folder.
    std::string TargetPath(size_t index) const;

    bool MissingRequired() const;
    // Inflates the entry into path through a temporary file, so a failure leaves
    // no half-written file behind.
    bool ExtractEntry(size_t index, const std::string& path);
    // Extracts every install entry; false when any of them failed.
    bool ExtractAll(bool commit);

    static constexpr size_t kBufferSize = 64 * 1024;

private:
    bool Fail(const char* format, ...) __attribute__((format(printf, 2, 3)));
    bool InflateTo(const UpdatePackageEntry& entry, int outFd, const std::string& path);

    int fd_ = -1;
    uint64_t fileSize_ = 0;
    std::string fileName_;
    UpdatePackageTrailer trailer_{};
    std::vector<UpdatePackageEntry> directory_;
    std::string targetDir_;
    std::unique_ptr<uint8_t[]> in_;
    std::unique_ptr<uint8_t[]> out_;
};

}  // namespace zkf
