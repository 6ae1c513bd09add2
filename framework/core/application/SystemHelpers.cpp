/*
 * Thin helpers for the rest of the program, most handing the work to the platform layer: running
 * processes, shutting down, finding and addressing network adapters, listing and sorting files,
 * turning UTF-8 into wide text, and reading a number after a key in a file. Logging from here uses
 * the source that InitSystemHelpers registers, so that call comes first.
 */
#include "framework/core/application/SystemHelpers.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>

#include "platform/os/DriveMap.h"
#include "platform/os/FileList.h"
#include "platform/os/NetworkAdapters.h"
#include "platform/os/Process.h"
#include "platform/os/SystemSettings.h"

namespace zkf {

namespace {

// Stays 0 until InitSystemHelpers runs; atomic because any thread may log through it.
std::atomic<LogSourceId> gSystemSource{0};
constexpr const char* kProgramVersion = "3.0.0.0";

}  // namespace

void InitSystemHelpers() {
    gSystemSource = TheLog().RegisterSource("System");
}

LogSourceId SystemLogSource() {
    return gSystemSource.load();
}

bool IsEmbeddedEdition() {
    return plat::EmbeddedEdition();
}

uint32_t RunProcess(const std::vector<std::string>& argv, bool wait) {
    // A detached start yields 0 on success, as there is no exit code to wait for.
    if (!wait) return plat::SpawnDetached(argv) ? 0 : kProcessNotStarted;
    const pid_t pid = plat::SpawnProcess(argv);
    if (pid < 0) return kProcessNotStarted;
    const auto result = plat::WaitProcess(pid, std::nullopt);
    if (!result.started) return kProcessNotStarted;
    // A process ended by a signal reports 128 plus its number, e.g. signal 9 gives 137.
    if (result.signal) return 128u + static_cast<uint32_t>(result.signal);
    return static_cast<uint32_t>(result.exitCode);
}

bool ShutdownSystem(ShutdownMode mode) {
    return plat::TheSystemControl().Shutdown(mode);
}

bool RebootSystem() {
    return ShutdownSystem(ShutdownMode::Reboot);
}

uint32_t FindAdapter(const char* name, std::string* outName) {
    if (!name) return 0;
    const std::string wanted = name;
    // Text up to a '*' is a prefix ("eth*" matches "eth0"); anything after the star is ignored,
    // and the first matching adapter wins.
    const auto star = wanted.find('*');
    for (const auto& a : plat::ListNetworkAdapters()) {
        const bool match = star == std::string::npos ? a.name == wanted : a.name.starts_with(wanted.substr(0, star));
        if (!match) continue;
        if (outName) *outName = a.name;
        const auto& m = a.hardwareAddress;
        // The last four bytes of the hardware address, big-endian: 00:11:22:33:44:55 gives
        // 0x22334455.
        return (uint32_t{m[2]} << 24) | (uint32_t{m[3]} << 16) | (uint32_t{m[4]} << 8) | uint32_t{m[5]};
    }
    return 0;
}

bool SetAdapterAddress(const char* adapter, const char* address, const char* mask, const char* gateway) {
    if (!adapter || !address) return false;
    bool ok;
    if (strcmp(address, "dhcp") == 0) {
        ok = plat::SetAdapterDhcp(adapter);
    } else {
        // A null gateway or "none" becomes an empty gateway.
        const std::string gw = gateway && strcmp(gateway, "none") != 0 ? gateway : "";
        ok = plat::SetAdapterStatic(adapter, address, mask ? mask : "", gw);
    }
    // Each text is capped at 20 characters in the log line.
    TheLog().Write(SystemLogSource(), "Adapter %.20s address %.20s %.20s: %s", adapter, address, mask ? mask : "",
                   ok ? "set" : "failed");
    return ok;
}

bool SetAdapterStatic(const char* adapter, const char* address, const char* mask) {
    // "dhcp" is refused here, so this only ever sets a static address.
    if (!address || strcmp(address, "dhcp") == 0) return false;
    return SetAdapterAddress(adapter, address, mask, "");
}

bool ListFiles_ByNameAsc(const FileListEntry& a, const FileListEntry& b) {
    return a.name < b.name;
}
bool ListFiles_ByNameDesc(const FileListEntry& a, const FileListEntry& b) {
    return b.name < a.name;
}
bool ListFiles_ByTimeAsc(const FileListEntry& a, const FileListEntry& b) {
    return a.lastWrite < b.lastWrite;
}
bool ListFiles_ByTimeDesc(const FileListEntry& a, const FileListEntry& b) {
    return b.lastWrite < a.lastWrite;
}
bool ListFiles_BySizeAsc(const FileListEntry& a, const FileListEntry& b) {
    return static_cast<uint32_t>(a.size) < static_cast<uint32_t>(b.size);
}
bool ListFiles_BySizeDesc(const FileListEntry& a, const FileListEntry& b) {
    return static_cast<uint32_t>(b.size) < static_cast<uint32_t>(a.size);
}

std::vector<FileListEntry> ListFiles(const char* patterns, FileListComparator comparator) {
    std::vector<FileListEntry> out;
    const std::string all = patterns ? patterns : "";
    size_t start = 0;
    // Using <= also handles the piece after the last '|'; "*.log|*.txt" lists both patterns'
    // files, one after the other.
    while (start <= all.size()) {
        size_t bar = all.find('|', start);
        if (bar == std::string::npos) bar = all.size();
        const std::string pattern = all.substr(start, bar - start);
        if (!pattern.empty())
            for (auto& f : plat::ListMatchingFiles(pattern))
                out.push_back({std::move(f.name), f.size, static_cast<uint32_t>(f.modified)});
        start = bar + 1;
    }
    // A stable sort keeps the listing order for equal keys; without a comparator that order is
    // kept as is.
    if (comparator) std::stable_sort(out.begin(), out.end(), comparator);
    return out;
}

bool FlushVolume(char letter) {
    return plat::FlushVolume(letter);
}

std::string GetFileVersionString(const char*) {
    return kProgramVersion;
}

std::wstring ToWide(const char* text) {
    std::wstring out;
    if (!text) return out;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (*p) {
        const unsigned char c = *p;
        // Continuation bytes expected from the lead byte: 110xxxxx gives 1, 1110xxxx 2, 11110xxx
        // 3; a stray continuation byte or 0xF8 and above gives -1.
        int extra = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : -1;
        char32_t cp = extra == 0 ? c : extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : (c & 0x07);
        int i = 1;
        for (; extra > 0 && i <= extra; ++i) {
            // The terminating zero is not a continuation byte, so decoding never reads past the
            // text's end.
            if ((p[i] & 0xC0) != 0x80) break;
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        const bool complete = extra >= 0 && i == extra + 1;
        // An overlong form such as C0 80, which decodes to 0 in two bytes, is replaced.
        const bool overlong = (extra == 1 && cp < 0x80) || (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000);
        if (!complete || overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out.push_back(L'\xFFFD');
            // A complete but invalid sequence is skipped whole. An incomplete one skips only the
            // bytes read so far, so the byte that broke it is decoded next. A bad lead byte skips
            // 1.
            p += std::max(1, complete ? extra + 1 : i);
            continue;
        }
        out.push_back(static_cast<wchar_t>(cp));
        p += extra + 1;
    }
    return out;
}

// Reads the whole file, takes the text after the first occurrence of key up to a slash, backslash,
// quote, tab or line end, and returns it times 100, rounded. For "ver=3.25\n" and key "ver=" this
// gives 325. A missing file or key, or text that does not parse, gives 0.
int32_t ReadNumberAfterKey(const char* file, const char* key) {
    if (!file || !key || !*key) return 0;
    std::ifstream in(file, std::ios::binary);
    if (!in) return 0;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto at = text.find(key);
    if (at == std::string::npos) return 0;
    const auto begin = at + strlen(key);
    const auto end = text.find_first_of("/\\\"'\n\r\t", begin);
    const std::string number = text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    return static_cast<int32_t>(lround(strtod(number.c_str(), nullptr) * 100.0));
}

}  // namespace zkf
