/*
 * Builds, reads and restores backup images laid out as a header, its entries, one zeroed
 * terminator entry and the zlib-compressed contents of every file, concatenated in entry order.
 * Entries whose path starts with "[" are section marks with no contents. Reading accepts the
 * current layout or an older fixed-size one, which ReadOld converts into the current layout. Both
 * readers check that the entry sizes add up to the declared size, then inflate to exactly that
 * size into one buffer owned by a BackupListing. RestoreFiles then walks the listing's entries
 * with a running offset, checks each selected path and writes files through WriteCommittedFile,
 * keeping parameter saving suspended once anything was written.
 */
#include "framework/core/backup/ParameterBackup.h"

#include "framework/core/application/SystemHelpers.h"
#include "framework/core/parameters/ParmFileWriter.h"
#include "framework/core/parameters/ZKFparms.h"
#include "platform/os/FileOps.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>

namespace zkf {

namespace {

// Header plus one entry. That is the smallest readable image, and the terminator entry that every
// image carries.
constexpr size_t kListingHead = sizeof(BackupHeader) + sizeof(BackupEntry);  // 136
constexpr size_t kOldHead = sizeof(OldBackupHeader);                         // 3884
// The largest file worth reading: every entry a 16-bit count allows, and the capped contents
// with zlib's worst-case growth.
constexpr size_t kMaxFile = sizeof(BackupHeader) + sizeof(BackupEntry) * 65536 + ParameterBackup::kMaxContents +
                            ParameterBackup::kMaxContents / 1000 + 65536;

template <size_t N>
void CopyField(char (&dst)[N], const std::string& src) {
    size_t n = std::min(src.size(), N - 1);
    memset(dst, 0, N);
    memcpy(dst, src.data(), n);
}

template <size_t N>
std::string FieldText(const char (&field)[N]) {
    // Stops at the first NUL or at N bytes, so an unterminated field still reads safely.
    return std::string(field, strnlen(field, N));
}

// Inflates exactly `expected` bytes; more, fewer or a broken stream is an error.
bool InflateExactly(const uint8_t* in, size_t inSize, uint8_t* out, size_t expected) {
    if (inSize > UINT_MAX) return false;
    std::vector<uint8_t> spare;
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    z.next_in = const_cast<Bytef*>(in);
    z.avail_in = static_cast<uInt>(inSize);
    z.next_out = out;
    z.avail_out = static_cast<uInt>(expected);
    uint8_t extra = 0;
    int ret;
    for (;;) {
        ret = inflate(&z, Z_NO_FLUSH);
        if (ret == Z_STREAM_END) break;
        // Z_BUF_ERROR, which a truncated stream yields once no progress can be made, also ends the
        // loop, and ok is then false.
        if (ret != Z_OK) break;
        // One byte beyond the declared size tells a longer stream apart.
        if (z.avail_out == 0 && z.total_out == expected) {
            z.next_out = &extra;
            z.avail_out = 1;
        } else if (z.total_out > expected) {
            break;
        }
    }
    bool ok = ret == Z_STREAM_END && z.total_out == expected;
    inflateEnd(&z);
    return ok;
}

constexpr char kTooLarge[] = "<The backup's files hold more than 64 MiB, the most a restore takes>";
static_assert(ParameterBackup::kMaxContents == 64u << 20, "the message names the limit");

std::unique_ptr<BackupListing> Fail(std::string& message, const char* text) {
    message = text;
    return nullptr;
}

std::unique_ptr<BackupListing> ReadCurrent(const uint8_t* data, size_t length, std::string& message) {
    BackupHeader header;
    memcpy(&header, data, sizeof header);
    // Count plus one entries, covering the zeroed terminator that follows the listed ones.
    const size_t listSize = sizeof(BackupHeader) + sizeof(BackupEntry) * (static_cast<size_t>(header.count) + 1);
    if (length < listSize) return Fail(message, "<Invalid backup file list>");
    // Compared against the space left after the list, so the subtraction cannot wrap.
    if (header.compressedSize > length - listSize) return Fail(message, "<Invalid backup file data>");
    if (header.uncompressedSize > ParameterBackup::kMaxContents) return Fail(message, kTooLarge);
    std::vector<uint8_t> bytes(listSize + header.uncompressedSize);
    memcpy(bytes.data(), data, listSize);
    auto* entries = reinterpret_cast<BackupEntry*>(bytes.data() + sizeof(BackupHeader));
    uint64_t sum = 0;
    for (size_t i = 0; i < header.count; ++i) {
        entries[i].path[sizeof entries[i].path - 1] = '\0';
        entries[i].label[sizeof entries[i].label - 1] = '\0';
        // Section marks are left out of the sum, because they carry no contents.
        if (entries[i].path[0] != '[') sum += entries[i].size;
    }
    // The terminator is zeroed whatever the file held there.
    memset(&entries[header.count], 0, sizeof(BackupEntry));
    reinterpret_cast<BackupHeader*>(bytes.data())->title[sizeof header.title - 1] = '\0';
    if (sum != header.uncompressedSize) return Fail(message, "<Invalid backup file list>");
    if (!InflateExactly(data + listSize, header.compressedSize, bytes.data() + listSize, header.uncompressedSize))
        return Fail(message, "<Backup file decompression error>");
    return std::make_unique<BackupListing>(std::move(bytes));
}

BackupEntry MakeEntry(const std::string& path, const std::string& label, uint32_t modified, uint32_t size) {
    BackupEntry e{};
    CopyField(e.path, path);
    CopyField(e.label, label);
    e.modified = modified;
    e.size = size;
    return e;
}

std::unique_ptr<BackupListing> ReadOld(const uint8_t* data, size_t length, std::string& message) {
    // At least one byte must follow the fixed header, as the compressed data.
    if (length <= kOldHead) return Fail(message, "Invalid parameter file length!");
    OldBackupHeader old;
    memcpy(&old, data, sizeof old);
    std::vector<BackupEntry> entries;
    uint64_t sum = 0;
    // The old layout has no marks, so the usual sections are rebuilt around its two lists: a
    // "Parameters" title, the files, a column break, then "Media Settings" and the media files
    // placed under "Media/".
    entries.push_back(MakeEntry("[TITLE]", "Parameters", 0, 0));
    for (const auto& f : old.files) {
        if (f.path[0] == '\0') break;
        entries.push_back(MakeEntry(FieldText(f.path), FieldText(f.label), old.created, f.size));
        sum += f.size;
    }
    entries.push_back(MakeEntry("[COLUMN]", "", 0, 0));
    entries.push_back(MakeEntry("[TITLE]", "Media Settings", 0, 0));
    for (const auto& m : old.media) {
        if (m.name[0] == '\0') break;
        entries.push_back(MakeEntry("Media/" + FieldText(m.name), FieldText(m.name), old.created, m.size));
        sum += m.size;
    }
    if (sum != old.uncompressedSize) return Fail(message, "Invalid parameter file!");
    if (old.uncompressedSize > ParameterBackup::kMaxContents) return Fail(message, kTooLarge);

    BackupHeader header{};
    header.version = ParameterBackup::kVersion;
    header.count = static_cast<uint16_t>(entries.size());
    CopyField(header.title, FieldText(old.title));
    header.created = old.created;
    header.uncompressedSize = old.uncompressedSize;
    // Clamped to the 32-bit field; the inflate below uses the real remaining length.
    header.compressedSize = static_cast<uint32_t>(std::min<size_t>(length - kOldHead, UINT32_MAX));
    const size_t listSize = sizeof header + sizeof(BackupEntry) * (entries.size() + 1);
    std::vector<uint8_t> bytes(listSize + old.uncompressedSize);
    memcpy(bytes.data(), &header, sizeof header);
    memcpy(bytes.data() + sizeof header, entries.data(), sizeof(BackupEntry) * entries.size());
    if (!InflateExactly(data + kOldHead, length - kOldHead, bytes.data() + listSize, old.uncompressedSize))
        return Fail(message, "Parameter file decompression error!");
    return std::make_unique<BackupListing>(std::move(bytes));
}

std::string Join(const std::string& folder, const std::string& path) {
    return folder.empty() ? path : folder + "/" + path;
}

bool ReadWholeFile(const std::string& path, std::string& out) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    out.clear();
    char buf[65536];
    ssize_t n;
    // A read of 0 ends the loop at end of file. EINTR is retried and any other error fails.
    while ((n = ::read(fd, buf, sizeof buf)) != 0) {
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return false;
        }
        out.append(buf, static_cast<size_t>(n));
        // Reading stops once the data passes the cap; the caller's size check then refuses the
        // backup.
        if (out.size() > ParameterBackup::kMaxContents) break;
    }
    ::close(fd);
    return true;
}

// Creates the folders of a relative path below the base folder. A new folder's entry is made
// durable in its parent, or a power cut could take the restored file in it along.
bool MakeParents(const std::string& folder, const std::string& relative) {
    // Each slash marks one folder level. For "Media/Sub/x.bmp", folder/Media is made first, then
    // folder/Media/Sub.
    for (size_t slash = relative.find('/'); slash != std::string::npos; slash = relative.find('/', slash + 1)) {
        std::string dir = Join(folder, relative.substr(0, slash));
        if (::mkdir(dir.c_str(), 0755) == 0) {
            if (!plat::SyncFolder(plat::FolderOf(dir))) return false;
        } else if (errno != EEXIST) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::string BackupListing::Title() const {
    return FieldText(Header().title);
}
std::string BackupListing::Path(size_t i) const {
    return FieldText(Entry(i).path);
}
std::string BackupListing::Label(size_t i) const {
    return FieldText(Entry(i).label);
}

std::vector<uint8_t> ParameterBackup::MakeBackup(const char* title, const FileSpec* files, const std::string& folder) {
    std::vector<BackupEntry> entries;
    std::string contents;
    // The list ends at a null pointer, a null path or an empty path.
    for (const FileSpec* f = files; f && f->path && f->path[0]; ++f) {
        const std::string label = f->label ? f->label : "";
        if (f->path[0] == '[') {
            entries.push_back(MakeEntry(f->path, label, 0, 0));
            continue;
        }
        struct stat st;
        std::string data;
        const std::string full = Join(folder, f->path);
        // Missing, non-regular or unreadable files are skipped without an entry, and no error is
        // reported.
        if (::stat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !ReadWholeFile(full, data)) continue;
        // Going over the cap gives an empty image rather than a partial backup.
        if (contents.size() + data.size() > kMaxContents) return {};
        entries.push_back(
            MakeEntry(f->path, label, static_cast<uint32_t>(st.st_mtime), static_cast<uint32_t>(data.size())));
        contents += data;
    }
    // The count field is 16 bits wide.
    if (entries.size() > 65535) return {};
    uLongf compressedSize = compressBound(contents.size());
    std::vector<uint8_t> compressed(compressedSize);
    if (compress2(compressed.data(), &compressedSize, reinterpret_cast<const Bytef*>(contents.data()), contents.size(),
                  9) != Z_OK)
        return {};
    BackupHeader header{};
    header.version = kVersion;
    header.count = static_cast<uint16_t>(entries.size());
    CopyField(header.title, title ? title : "");
    header.created = static_cast<uint32_t>(time(nullptr));
    header.uncompressedSize = static_cast<uint32_t>(contents.size());
    header.compressedSize = static_cast<uint32_t>(compressedSize);
    // The vector starts zeroed, so the bytes between the entries and the data become the
    // terminator entry.
    std::vector<uint8_t> image(sizeof header + sizeof(BackupEntry) * (entries.size() + 1) + compressedSize);
    memcpy(image.data(), &header, sizeof header);
    memcpy(image.data() + sizeof header, entries.data(), sizeof(BackupEntry) * entries.size());
    memcpy(image.data() + image.size() - compressedSize, compressed.data(), compressedSize);
    return image;
}

size_t ParameterBackup::BackupImageSize(const std::vector<uint8_t>& image) {
    if (image.size() < sizeof(BackupHeader)) return 0;
    BackupHeader header;
    memcpy(&header, image.data(), sizeof header);
    // For count 3 this is 136 bytes, plus three entries, plus the compressed size. It matches the
    // layout MakeBackup produces.
    return kListingHead + sizeof(BackupEntry) * header.count + header.compressedSize;
}

bool ParameterBackup::WriteBackupFile(const std::string& path, const std::vector<uint8_t>& image) {
    size_t size = BackupImageSize(image);
    // Refuses an image shorter than its header claims.
    if (size == 0 || size > image.size()) return false;
    return WriteCommittedFile(path, image.data(), size);
}

std::unique_ptr<BackupListing> ParameterBackup::ReadBackupMemory(const void* bytes, size_t length,
                                                                 std::string& message) {
    const auto* data = static_cast<const uint8_t*>(bytes);
    if (!data || length < kListingHead) return Fail(message, "<Invalid backup file header>");
    uint16_t version;
    memcpy(&version, data, sizeof version);
    // The first two bytes hold the version. Any value below kVersion is read as the old layout.
    return version >= kVersion ? ReadCurrent(data, length, message) : ReadOld(data, length, message);
}

std::unique_ptr<BackupListing> ParameterBackup::ReadBackup(const std::string& file, std::string& message) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Fail(message, "<Backup file not found>");
    struct stat st;
    const bool sized = ::fstat(fd, &st) == 0;
    std::vector<uint8_t> data;
    auto readUpTo = [&](size_t size) {
        size_t got = data.size();
        data.resize(size);
        while (got < size) {
            ssize_t n = ::read(fd, data.data() + got, size - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        data.resize(got);
    };
    // The head is read first so that the version can pick the wording of a later error.
    readUpTo(kListingHead);
    const char* error = nullptr;
    if (data.size() < kListingHead) {
        error = "<Invalid backup file header>";
    } else {
        uint16_t version;
        memcpy(&version, data.data(), sizeof version);
        const bool current = version >= kVersion;
        if (!sized)
            error = current ? "<Invalid backup file data>" : "Invalid parameter file!";
        else if (static_cast<uint64_t>(st.st_size) > kMaxFile)
            error = kTooLarge;
        else
            readUpTo(static_cast<size_t>(st.st_size));
    }
    ::close(fd);
    if (error) return Fail(message, error);
    return ReadBackupMemory(data.data(), data.size(), message);
}

std::string ParameterBackup::SafeRelativePath(const std::string& path) {
    std::string p = path;
    std::replace(p.begin(), p.end(), '\\', '/');
    // Backslashes count as separators. Absolute paths and any colon, such as "C:x", are rejected.
    if (p.empty() || p[0] == '/' || p.find(':') != std::string::npos) return {};
    size_t start = 0;
    for (;;) {
        size_t slash = p.find('/', start);
        std::string part = p.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        // Empty parts from "a//b" or a trailing slash are rejected, and so are "." and "..".
        if (part.empty() || part == "." || part == "..") return {};
        for (unsigned char c : part)
            if (c < 0x20 || c == 0x7f) return {};
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return p;
}

bool ParameterBackup::IsProtectedPath(const std::string& normalisedPath) {
    std::string lower = normalisedPath;
    for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    // A case-insensitive substring test, so "Old/ADMINS.DAT.bak" is also protected.
    return lower.find("admins.dat") != std::string::npos;
}

bool ParameterBackup::RestoreFiles(const BackupListing& listing, const uint8_t* selection, size_t selectionLength,
                                   std::string* message, const std::string& folder) {
    struct Item {
        std::string path, label;
        size_t offset, size;
    };
    std::vector<Item> plan;
    size_t offset = 0;
    for (size_t i = 0; i < listing.Count(); ++i) {
        if (listing.IsSectionMark(i)) continue;
        // The offset grows for every non-mark entry, selected or not, because the contents are
        // stored in entry order.
        const size_t size = listing.Entry(i).size;
        // Checked against what remains, so the subtraction cannot wrap.
        if (size > listing.ContentsSize() - offset) {
            if (message) *message = "<Invalid backup file list>";
            return false;
        }
        // Selection is indexed by entry index, marks included. A null selection takes every entry,
        // and an index past selectionLength is not selected.
        const bool selected = !selection || (i < selectionLength && selection[i]);
        if (selected) {
            std::string path = SafeRelativePath(listing.Path(i));
            if (path.empty()) {
                if (message) *message = "Invalid path in backup file: " + listing.Path(i);
                return false;
            }
            // A protected entry is skipped silently, without any error.
            if (!IsProtectedPath(path)) plan.push_back({path, listing.Label(i), offset, size});
        }
        offset += size;
    }
    // A restore of nothing would restart the program as if it had restored what was asked.
    if (plan.empty()) {
        if (message) *message = "<Nothing was selected to restore>";
        return false;
    }
    // The values in memory must not overwrite what is restored before the restart, also not while
    // the files are being written.
    ZKFparms& parms = ZKFparms::Current();
    const bool wasSuspended = parms.SavingSuspended();
    if (!plan.empty()) parms.SuspendSaving();
    bool ok = true;
    bool wrote = false;
    std::string restored, failed;
    // A failed file does not stop the others. The message names only the last failure.
    for (const Item& item : plan) {
        const std::string target = Join(folder, item.path);
        if (MakeParents(folder, item.path) && WriteCommittedFile(target, listing.Contents() + item.offset, item.size)) {
            wrote = true;
            restored += (restored.empty() ? "" : "\n") + (item.label.empty() ? item.path : item.label);
        } else {
            ok = false;
            failed = "Cannot write " + item.path;
        }
    }
    // Saving resumes only when nothing was written and it was not suspended before the call. After
    // any write it stays suspended.
    if (!wrote && !wasSuspended) parms.ResumeSaving();
    if (message) *message = ok ? restored : failed;
    return ok;
}

bool ParameterBackup::RestoreBackup(const std::string& file, const uint8_t* selection, size_t selectionLength,
                                    std::string& message, const std::string& folder) {
    // Cleared first, so a success that lists nothing still leaves no earlier text behind.
    message.clear();
    auto listing = ReadBackup(file, message);
    if (!listing) return false;
    return RestoreFiles(*listing, selection, selectionLength, &message, folder);
}

void ParameterBackup::GetBackupFileName(std::string& name, std::string& extension) {
    time_t now = time(nullptr);
    struct tm tm {};
    // The embedded edition names the file by UTC date, and other editions use local time.
    if (IsEmbeddedEdition())
        gmtime_r(&now, &tm);
    else
        localtime_r(&now, &tm);
    char buf[16];
    // Eight digits: year, month and day.
    strftime(buf, sizeof buf, "%Y%m%d", &tm);
    name = buf;
    extension = ".zkfbk";
}

}  // namespace zkf
