#pragma once
// Thin framework services over the operating system: the embedded-edition flag, child
// processes, shutdown, network adapters, file listings, volume flush and text helpers.
#include <cstdint>
#include <string>
#include <vector>

#include "framework/core/log/ZKFlog.h"
#include "platform/os/SystemControl.h"

namespace zkf {

// Registers the "System" log source; app/ calls it right after the log starts.
void InitSystemHelpers();
LogSourceId SystemLogSource();

// The embedded-edition setting (off by default).
bool IsEmbeddedEdition();

// Result of RunProcess for a program that could not be started.
constexpr uint32_t kProcessNotStarted = 0xB669FD2E;
// Starts argv (never through a shell) with no descriptor but stdio handed on. Without
// wait: 0 at once (the child is reaped later). With wait: its exit code, or 128 + the
// signal that ended it.
uint32_t RunProcess(const std::vector<std::string>& argv, bool wait);

using plat::ShutdownMode;
bool ShutdownSystem(ShutdownMode mode);
bool RebootSystem();

// The first adapter named exactly so, or, for a name with "*", the first whose name begins
// with the part before it. Bytes 2 to 5 of its hardware address as a big-endian number
// (0 when none matches); outName receives the adapter's name.
uint32_t FindAdapter(const char* name, std::string* outName = nullptr);
// address may be "dhcp"; gateway may be "" or "none". Every text is validated; the
// addresses are set through `ip` run from an argument vector.
bool SetAdapterAddress(const char* adapter, const char* address, const char* mask, const char* gateway);
// A static address and mask, no gateway (the data port).
bool SetAdapterStatic(const char* adapter, const char* address, const char* mask);

struct FileListEntry {
    std::string name;
    uint64_t size = 0;
    uint32_t lastWrite = 0;  // seconds since 1970, modulo 2^32
};
// Strict ordering: true when a comes before b.
using FileListComparator = bool (*)(const FileListEntry& a, const FileListEntry& b);
bool ListFiles_ByNameAsc(const FileListEntry& a, const FileListEntry& b);
bool ListFiles_ByNameDesc(const FileListEntry& a, const FileListEntry& b);
bool ListFiles_ByTimeAsc(const FileListEntry& a, const FileListEntry& b);
bool ListFiles_ByTimeDesc(const FileListEntry& a, const FileListEntry& b);
bool ListFiles_BySizeAsc(const FileListEntry& a, const FileListEntry& b);
bool ListFiles_BySizeDesc(const FileListEntry& a, const FileListEntry& b);
// Every match of every pattern ("Logs/*.log|Logs/*.txt"), those of the first pattern
// first, without names beginning with "." and without folders; sorted when a comparator
// is given (a stable sort, so equal entries keep the order found).
std::vector<FileListEntry> ListFiles(const char* patterns, FileListComparator comparator = nullptr);

// Flushes the buffers of the volume that the drive map gives for the letter.
bool FlushVolume(char letter);
// "%d.%d.%d.%d" of the program's own version (Linux files carry no version resource).
std::string GetFileVersionString(const char* file);
// UTF-8 to UTF-32; invalid bytes become U+FFFD.
std::wstring ToWide(const char* text);
// The number after the first occurrence of key in the file, up to one of "/\"'", a line
// break or a tab, times 100 and rounded; 0 when the key is absent.
int32_t ReadNumberAfterKey(const char* file, const char* key);

}  // namespace zkf
