#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zkf {

static_assert(std::endian::native == std::endian::little, "backup records are read in place");

#pragma pack(push, 1)
// ".zkfbk" header; entries follow, then an empty entry, then one zlib stream of all contents.
struct BackupHeader {
    uint16_t version;
    uint16_t count;
    char title[32];
    uint32_t created;  // seconds since 1970
    uint32_t uncompressedSize;
    uint32_t compressedSize;
};
// A file, or a section mark ("[TITLE]", "[COLUMN]") when the path begins with "[".
struct BackupEntry {
    char path[36];
    char label[44];
    uint32_t modified;
    uint32_t size;
};
// The older parameter file (version below 100), read and converted only.
struct OldParmFileRecord {
    char path[24];
    char label[36];
    uint32_t size;
};
struct OldMediaRecord {
    char name[24];
    uint32_t size;
};
struct OldBackupHeader {
    uint16_t version;
    uint16_t reserved;
    char title[32];
    uint32_t created;
    uint32_t uncompressedSize;
    OldParmFileRecord files[32];
    OldMediaRecord media[64];
};
#pragma pack(pop)

static_assert(sizeof(BackupHeader) == 48);
static_assert(offsetof(BackupHeader, created) == 36 && offsetof(BackupHeader, compressedSize) == 44);
static_assert(sizeof(BackupEntry) == 88);
static_assert(offsetof(BackupEntry, label) == 36 && offsetof(BackupEntry, modified) == 80);
static_assert(sizeof(OldParmFileRecord) == 64 && sizeof(OldMediaRecord) == 28);
static_assert(sizeof(OldBackupHeader) == 3884);
static_assert(offsetof(OldBackupHeader, files) == 44 && offsetof(OldBackupHeader, media) == 2092);

// A backup read back: header, entries, the empty entry, then the inflated contents, in the
// file's layout. Every size in it has been checked against the contents.
class BackupListing {
public:
    explicit BackupListing(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}

    const BackupHeader& Header() const { return *reinterpret_cast<const BackupHeader*>(bytes_.data()); }
    size_t Count() const { return Header().count; }
    const BackupEntry& Entry(size_t i) const {
        return reinterpret_cast<const BackupEntry*>(bytes_.data() + sizeof(BackupHeader))[i];
    }
    std::string Title() const;
    std::string Path(size_t i) const;
    std::string Label(size_t i) const;
    bool IsSectionMark(size_t i) const { return Entry(i).path[0] == '['; }
    const uint8_t* Contents() const { return bytes_.data() + ContentsOffset(); }
    size_t ContentsSize() const { return bytes_.size() - ContentsOffset(); }
    size_t ContentsOffset() const { return sizeof(BackupHeader) + sizeof(BackupEntry) * (Count() + 1); }
    const std::vector<uint8_t>& Bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

// The settings backup: builds, reads (also the older format) and restores ".zkfbk" files.
// Uploaded backups are hostile input: every size is checked and only relative paths inside
// the program folder are written.
class ParameterBackup {
public:
    static constexpr uint16_t kVersion = 100;
    static constexpr uint32_t kMaxContents = 64u << 20;  // settings files, never more

    struct FileSpec {
        const char* path;  // a section mark or a file relative to the folder; "" or null ends the list
        const char* label;
    };

    // Missing files are left out; empty when the contents cannot be compressed.
    static std::vector<uint8_t> MakeBackup(const char* title, const FileSpec* files, const std::string& folder = "");
    static size_t BackupImageSize(const std::vector<uint8_t>& image);
    static bool WriteBackupFile(const std::string& path, const std::vector<uint8_t>& image);

    // Null with the message text on failure.
    static std::unique_ptr<BackupListing> ReadBackup(const std::string& file, std::string& message);
    static std::unique_ptr<BackupListing> ReadBackupMemory(const void* bytes, size_t length, std::string& message);

    // Writes the selected file entries (all without a selection; entries past the selection's
    // length are not selected). Never "admins.dat". Refuses the whole restore, before writing
    // anything, when a selected path is not a plain relative path, or when nothing restorable is
    // selected. After any file was written, parameter saving stops until the restart. On success
    // the message names what was restored (each entry's label, one a line).
    static bool RestoreFiles(const BackupListing& listing, const uint8_t* selection, size_t selectionLength,
                             std::string* message = nullptr, const std::string& folder = "");
    static bool RestoreBackup(const std::string& file, const uint8_t* selection, size_t selectionLength,
                              std::string& message, const std::string& folder = "");

    // Today as "%Y%m%d" (UTC on the embedded edition) and ".zkfbk".
    static void GetBackupFileName(std::string& name, std::string& extension);

    // "\" becomes "/"; empty when the path is absolute, has a drive, "..", "." or empty parts.
    static std::string SafeRelativePath(const std::string& path);
    static bool IsProtectedPath(const std::string& normalisedPath);
};

}  // namespace zkf
