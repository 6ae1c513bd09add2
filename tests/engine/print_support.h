/*
 * Test helpers that drive the print procedure end to end and check what reaches the simulated
 * printer. PeerProcess runs a Python script as a child process over two pipes and collects each
 * line it prints, so tests can wait for given event text to appear. DataPortSim starts the
 * data-port script this way, and JsonNumber and JsonRaw pull fields out of its event lines by
 * plain text search. The pixel helpers are meant to be used in order: MakePixelJob generates a
 * job, StorePixelJob files it, ReferenceComposition predicts the layout, and CompareRaster checks
 * the simulator's per-channel raw files against that prediction.
 */
#pragma once
// The print procedure's test bench: an array with the queue tables, stored jobs, layouts in
// the active table, the simulated printer (status and control ports) and its data port on a
// loopback address of their own, and an independent pixel-by-pixel reference composition.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/print/PrintProcedure.h"
#include "engine/printer/PrintControl.h"
#include "printer_sim_harness.h"
#include "queue_fixture.h"

using namespace jx;

namespace printtest {

using namespace queuetest;

// A Python peer started with arguments; its JSON event lines are collected.
class PeerProcess {
public:
    // If either pipe cannot be made, the object keeps pid -1 and no descriptors, starts no reader,
    // makes every wait time out and has nothing to clean up. The child maps the pipes to stdin and
    // stdout; O_CLOEXEC drops the original pipe descriptors at exec, while the duplicated 0 and 1
    // stay open. The -u flag makes the child's output unbuffered, so events arrive as they are
    // printed.
    explicit PeerProcess(const std::vector<std::string>& arguments) {
        signal(SIGPIPE, SIG_IGN);  // a peer that died fails the test instead of killing it
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>("python3"));
            argv.push_back(const_cast<char*>("-u"));
            for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execvp("python3", argv.data());
            // If exec fails, exit code 127 closes the child's stdout, so the reader sees end of
            // file and the waits simply time out.
            _exit(127);
        }
        // The parent closes the child's pipe ends so that the reader gets end of file once the
        // child exits, and the child gets end of file on stdin once toPeer_ is closed.
        close(in[0]);
        close(out[1]);
        toPeer_ = in[1];
        fromPeer_ = out[0];
        reader_ = std::thread([this] { ReadLoop(); });
    }
    // Shutdown sends a quit command and closes stdin, then polls for up to about two seconds (100
    // checks, 20 ms apart) before killing and reaping the child. The reader is joined only
    // afterwards, because its blocking read returns only after the child's stdout closes.
    ~PeerProcess() {
        const std::string quit = "{\"cmd\": \"quit\"}\n";
        if (toPeer_ >= 0) {
            (void)!write(toPeer_, quit.data(), quit.size());
            close(toPeer_);
        }
        if (pid_ > 0) {
            int status = 0;
            for (int i = 0; i < 100 && waitpid(pid_, &status, WNOHANG) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (waitpid(pid_, &status, WNOHANG) == 0) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
            }
        }
        if (reader_.joinable()) reader_.join();
        if (fromPeer_ >= 0) close(fromPeer_);
    }
    // The predicate is checked again on every notification; the result is false if fewer than
    // count matching lines arrive within wait. A line counts once however often the fragment
    // appears in it.
    bool WaitCount(const std::string& fragment, size_t count, std::chrono::milliseconds wait) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, wait, [&] { return CountLocked(fragment) >= count; });
    }
    bool WaitFor(const std::string& fragment, std::chrono::milliseconds wait = std::chrono::seconds(20)) {
        return WaitCount(fragment, 1, wait);
    }
    size_t CountOf(const std::string& fragment) {
        std::lock_guard lock(mutex_);
        return CountLocked(fragment);
    }
    std::string Text() {
        std::lock_guard lock(mutex_);
        std::string all;
        for (const std::string& l : lines_) all += l + "\n";
        return all;
    }

private:
    size_t CountLocked(const std::string& fragment) const {
        size_t n = 0;
        for (const std::string& l : lines_)
            if (l.find(fragment) != std::string::npos) ++n;
        return n;
    }
    // Reads arrive in arbitrary chunks, so bytes collect in pending until a newline completes a
    // line. Text still without a newline at end of file is never stored.
    void ReadLoop() {
        std::string pending;
        char buffer[4096];
        for (;;) {
            const ssize_t got = read(fromPeer_, buffer, sizeof buffer);
            if (got <= 0) break;
            pending.append(buffer, size_t(got));
            size_t end;
            while ((end = pending.find('\n')) != std::string::npos) {
                {
                    std::lock_guard lock(mutex_);
                    lines_.push_back(pending.substr(0, end));
                }
                // Waiters are notified outside the lock, after each stored line, so they can count
                // again.
                changed_.notify_all();
                pending.erase(0, end + 1);
            }
        }
        // The final notify wakes waiters at end of file so they check their predicate one last
        // time.
        changed_.notify_all();
    }

    pid_t pid_ = -1;
    int toPeer_ = -1;
    int fromPeer_ = -1;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
};

// The printer's data port, on the simulated printer's address.
class DataPortSim : public PeerProcess {
public:
    DataPortSim(const std::string& host, const std::string& folder, std::vector<std::string> extra = {})
        : PeerProcess(Arguments(host, folder, std::move(extra))) {
        // Readiness is recorded once: the peer must print a line containing the quoted word ready
        // within 10 seconds.
        ready_ = WaitFor("\"ready\"", std::chrono::seconds(10));
    }
    bool Ready() const { return ready_; }
    // Sixty-four characters: "0011aabb" followed by 56 '7's, which the peer receives through its
    // --challenge option.
    static std::string Challenge() { return std::string(64, '7').replace(0, 8, "0011aabb"); }

private:
    static std::vector<std::string> Arguments(const std::string& host, const std::string& folder,
                                              std::vector<std::string> extra) {
        std::vector<std::string> a = {JX_SOURCE_DIR "/tests/peers/sim_printer_data.py",
                                      "--host",
                                      host,
                                      "--out",
                                      folder,
                                      "--challenge",
                                      Challenge()};
        // Extra arguments come after the fixed ones, so a test can append more options for the
        // peer.
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    }
    bool ready_ = false;
};

// A number field of the simulator's job summary ("key": value); -1 when absent.
inline long long JsonNumber(const std::string& json, const std::string& key) {
    // The probe needs exactly one space after the colon, and the first match anywhere in the text
    // wins, nested objects included. For example, `{"lines": 40, ...}` with key lines gives 40,
    // because stoll stops at the comma. A null value also gives -1, so -1 does not tell null apart
    // from a missing key; a non-numeric value makes stoll throw.
    const std::string probe = "\"" + key + "\": ";
    const size_t at = json.find(probe);
    if (at == std::string::npos) return -1;
    const std::string rest = json.substr(at + probe.size());
    if (rest.rfind("null", 0) == 0) return -1;
    return std::stoll(rest);
}

// Returns the value's raw text, up to the first comma or closing bracket at nesting depth zero
// outside quotes, or empty when the key is absent. For example, `"sizes": [1, 2], "x": 3` gives
// `[1, 2]`, and a string value keeps its quotes.
inline std::string JsonRaw(const std::string& json, const std::string& key) {
    const std::string probe = "\"" + key + "\": ";
    const size_t at = json.find(probe);
    if (at == std::string::npos) return {};
    const size_t start = at + probe.size();
    size_t end = start;
    int depth = 0;
    bool quoted = false;
    for (; end < json.size(); ++end) {
        const char ch = json[end];
        // A quote toggles quoted mode unless the character before it is a backslash, so escaped
        // quotes inside strings do not end the string.
        if (ch == '"' && (end == start || json[end - 1] != '\\')) quoted = !quoted;
        if (quoted) continue;
        if (ch == '[' || ch == '{') ++depth;
        if (ch == ']' || ch == '}') {
            if (depth == 0) break;
            --depth;
        }
        if (ch == ',' && depth == 0) break;
    }
    return json.substr(start, end - start);
}

// A job as pixel values per line and channel; absent channels are empty.
struct PixelJob {
    std::string name;
    uint32_t width = 0;
    uint32_t lines = 0;
    uint32_t bitsPerPixel = 2;
    // An empty channel vector means the channel is absent on that line; a present one holds
    // exactly width values.
    std::vector<std::array<std::vector<uint8_t>, 8>> pixels;  // [line][channel] -> width values or empty

    // The line must be below lines; channels whose values were all zero were stored as empty, so
    // they also count as absent.
    bool Has(uint32_t line, int channel) const { return !pixels[line][channel].empty(); }
};

// Random pixels with some channels absent and some lines blank.
inline PixelJob MakePixelJob(uint32_t width, uint32_t lines, uint32_t bitsPerPixel, uint32_t seed) {
    std::mt19937 random(seed);
    PixelJob job;
    job.width = width;
    job.lines = lines;
    job.bitsPerPixel = bitsPerPixel;
    job.pixels.resize(lines);
    // Values range from 0 to levels - 1; for example, 2 bits per pixel gives values 0 to 3.
    const unsigned levels = 1u << bitsPerPixel;
    for (uint32_t y = 0; y < lines; ++y)
        for (int c = 0; c < 8; ++c) {
            if ((y * 8 + c + seed) % 5 == 0 || c >= 6) continue;
            auto& values = job.pixels[y][c];
            values.resize(width);
            bool any = false;
            for (auto& v : values) any |= (v = static_cast<uint8_t>(random() % levels)) != 0;
            // A channel drawn entirely as zeros is cleared, keeping Has consistent with having no
            // ink.
            if (!any) values.clear();
        }
    return job;
}

// Stores the job on the array and files it in the source table; its name.
inline std::string StorePixelJob(Bench& bench, PixelJob& job, uint8_t dpd, uint8_t parameter1 = 0,
                                 uint8_t parameter3 = 0) {
    JobHeader header = MakeHeader(job.width, job.lines, dpd);
    header.modeParameter1 = parameter1;
    header.modeParameter3 = parameter3;
    std::snprintf(header.uText, sizeof header.uText, "U of %u", job.width);
    StoredJob stored(bench.environment);
    stored.Init(nullptr, false);
    stored.Header() = header;
    bool ok = stored.CreateFiles();
    const uint32_t bpl = header.BytesPerLine();
    // Each channel buffer is bpl+1 bytes: a presence flag (1 when the channel has data) followed
    // by the packed pixels. Every buffer is cleared for each line, so an absent channel is passed
    // with a zero flag and zero data.
    std::vector<uint8_t> buffers(8 * (size_t{bpl} + 1));
    for (uint32_t y = 0; ok && y < job.lines; ++y) {
        const uint8_t* channels[8];
        for (int c = 0; c < 8; ++c) {
            uint8_t* b = &buffers[c * (size_t{bpl} + 1)];
            std::memset(b, 0, bpl + 1);
            if (job.Has(y, c)) {
                b[0] = 1;
                for (uint32_t x = 0; x < job.width; ++x) {
                    const size_t bit = size_t{x} * job.bitsPerPixel;
                    // Pixels are packed most significant bits first. With 2 bits per pixel, pixel
                    // 1 starts at bit 2 of byte 0 and is shifted left by 8-2-2 = 4.
                    b[1 + bit / 8] |= static_cast<uint8_t>(job.pixels[y][c][x] << (8 - job.bitsPerPixel - bit % 8));
                }
            }
            channels[c] = b;
        }
        ok = stored.WriteLine(channels);
    }
    // Commit runs even after a failed write, and any failure leaves the name empty. The name is
    // also stored in job.name.
    ok = stored.Commit() && ok;
    job.name = ok ? stored.Name() : "";
    return job.name;
}

// Pairs a job with its placement; the job pointer must outlive every use of the Placed value.
struct Placed {
    const PixelJob* job;
    LayoutPlacement placement;
};

// The layout's expected pixels, pixel by pixel: [line][channel][x].
inline std::vector<std::array<std::vector<uint8_t>, 8>> ReferenceComposition(std::vector<Placed> placed,
                                                                             uint32_t* width, uint32_t* lines) {
    // The list is taken by value, so filling in the image size here does not change the caller's
    // placements; the sizes are set before the bounds are measured.
    for (Placed& p : placed) {
        p.placement.imageWidth = p.job->width;
        p.placement.imageLines = p.job->lines;
    }
    // Left and top start at 0, so the composition always includes the origin even when every
    // placement lies to its right or below it.
    int64_t left = 0, top = 0, right = INT64_MIN, bottom = INT64_MIN;
    for (const Placed& p : placed) {
        left = std::min<int64_t>(left, p.placement.x);
        top = std::min<int64_t>(top, p.placement.y);
        right = std::max<int64_t>(right, p.placement.x + int64_t(p.placement.CoveredWidth()));
        bottom = std::max<int64_t>(bottom, p.placement.y + int64_t(p.placement.CoveredLines()));
    }
    *width = uint32_t(right - left);
    *lines = uint32_t(bottom - top);
    std::vector<std::array<std::vector<uint8_t>, 8>> out(*lines);
    for (auto& line : out)
        for (auto& ch : line) ch.assign(*width, 0);
    for (size_t i = 0; i < placed.size(); ++i) {
        const PixelJob& job = *placed[i].job;
        const LayoutPlacement& p = placed[i].placement;
        // Only the horizontal ranges are compared. When another placement shares columns with this
        // one, an absent channel writes zero instead of leaving the earlier pixels, and later
        // placements in the list overwrite earlier ones.
        bool overlap = false;
        for (size_t j = 0; j < placed.size(); ++j) {
            const LayoutPlacement& q = placed[j].placement;
            if (j != i && p.x < q.x + int64_t(q.CoveredWidth()) && q.x < p.x + int64_t(p.CoveredWidth()))
                overlap = true;
        }
        const int64_t W = job.width, L = job.lines;
        // Pixels per packed byte, and the first pixel of the byte holding the covered width's last.
        const int64_t perByte = 8 / job.bitsPerPixel;
        const int64_t end = p.x - left + int64_t(p.CoveredWidth());
        // For example, with 2 bits per pixel (4 pixels per byte), a placement at relative x 0
        // covering 10 pixels ends at 10; its last pixel, 9, lies in the byte starting at 8, so
        // pixels 8 to 11 are blanked, clipped to the width.
        const int64_t lastByteStart = (end - 1) / perByte * perByte;
        for (int64_t ly = 0; ly < p.CoveredLines(); ++ly) {
            // Each vertical repeat of the job shifts the pattern right by step, modulo the width.
            // For example, with W=100 and step 30, the third repeat (ly/L = 2) has phase 60.
            const int64_t phase = ((ly / L) * p.step) % W;
            std::array<bool, 8> written{};
            for (int64_t px = 0; px < p.CoveredWidth(); ++px) {
                const int64_t rel = px - phase;
                const int64_t copy = rel < 0 ? 0 : rel / W;
                // Pixels left of the phase wrap around to the end of the job's first copy. For
                // example, with W=100 and phase 60, px 10 gives rel -50 and so source x 50.
                const int64_t sx = rel < 0 ? W + rel : rel % W;
                // Each further horizontal copy is shifted back by drop lines, wrapping around. For
                // example, with L=10, drop 3, copy 2 and ly % L = 1, the source line is (1+10-6) %
                // 10 = 5.
                const int64_t jobLine = ((ly % L) + L - (p.drop * copy) % L) % L;
                for (int c = 0; c < 8; ++c) {
                    uint8_t& target = out[ly + p.y - top][c][px + p.x - left];
                    if (job.Has(uint32_t(jobLine), c))
                        target = job.pixels[jobLine][c][sx];
                    else if (overlap)
                        target = 0;
                    else
                        continue;
                    written[c] = true;
                }
            }
            // The last byte of the covered width is blank in every channel the placement wrote,
            // whoever's pixels share it.
            for (int c = 0; c < 8; ++c)
                if (written[c])
                    for (int64_t x = lastByteStart; x < lastByteStart + perByte && x < int64_t(*width); ++x)
                        out[ly + p.y - top][c][x] = 0;
        }
    }
    return out;
}

// A missing or unreadable file yields an empty string.
inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Compares the simulator's rebuilt raster of a job with copies x the expected layout; empty
// when equal, else the first difference.
inline std::string CompareRaster(const std::string& folder, const std::string& job,
                                 const std::vector<std::array<std::vector<uint8_t>, 8>>& expected, uint32_t width,
                                 uint32_t bitsPerPixel, uint32_t printedLines) {
    // Bytes per line round up; for example, 10 pixels at 2 bits are 20 bits, so 3 bytes.
    const uint32_t bpl = (width * bitsPerPixel + 7) / 8;
    for (int c = 0; c < 8; ++c) {
        const std::string raw = ReadFile(folder + "/" + job + "_ch" + std::to_string(c) + ".raw");
        // A missing or empty file stands for a channel with no data and is compared as all zeros.
        // Any other file must hold exactly printedLines * bpl bytes.
        if (!raw.empty() && raw.size() != size_t{printedLines} * bpl)
            return "channel " + std::to_string(c) + " has " + std::to_string(raw.size()) + " bytes, not " +
                   std::to_string(size_t{printedLines} * bpl);
        for (uint32_t n = 0; n < printedLines; ++n) {
            // The expected layout repeats every expected.size() lines, so printedLines can cover
            // several copies; expected must not be empty.
            const auto& want = expected[n % expected.size()][c];
            for (uint32_t x = 0; x < width; ++x) {
                const size_t bit = size_t{x} * bitsPerPixel;
                // Unpacks with the same most-significant-bits-first order that StorePixelJob packs
                // with.
                const unsigned got = raw.empty()
                                         ? 0
                                         : (uint8_t(raw[n * size_t{bpl} + bit / 8]) >> (8 - bitsPerPixel - bit % 8)) &
                                               ((1u << bitsPerPixel) - 1);
                if (got != want[x])
                    return "line " + std::to_string(n) + " channel " + std::to_string(c) + " pixel " +
                           std::to_string(x) + ": " + std::to_string(got) + " instead of " + std::to_string(want[x]);
            }
        }
    }
    return {};
}

}  // namespace printtest
