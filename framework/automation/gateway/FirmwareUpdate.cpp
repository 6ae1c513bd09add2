/*
 * Flashes an S-record image through a gateway CPU's boot loader over its data port.
 * GwxUpdateFirmware loads and checks the file, then makes up to two attempts. Each attempt probes
 * the CPU's address, opens a TCP connection and hands it to Updater::Run. Run sends a start frame,
 * then the file in blocks of lines that the boot loader must echo back, then an end frame carrying
 * the byte sum, and its result decides whether another attempt follows. Progress goes to the bus's
 * event callback and log lines to the connection's log source.
 */
#include "framework/automation/gateway/FirmwareUpdate.h"

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "framework/automation/fieldbus/ACC_FIELDBUS.h"
#include "framework/automation/gateway/GWX310.h"
#include "framework/automation/gateway/GatewayWire.h"
#include "framework/automation/gateway/SRecordFile.h"
#include "framework/core/log/ZKFlog.h"
#include "platform/net/SocketOps.h"

namespace zkf {

namespace {

// kRetry lets the caller try again on a fresh connection, while kFailed ends the update at once.
enum class Attempt { kDone, kRetry, kFailed };

class Updater {
public:
    Updater(GWX310& connection, const char* title, const gwx::SRecordFile& file)
        : c_(connection), title_(title), lines_(file.Lines()) {}

    Attempt Run(int fd, int attempt, uint32_t mode, uint8_t line, uint8_t node, uint8_t last) {
        const uint32_t count = static_cast<uint32_t>(lines_.size());
        gwx::Frame start = gwx::FirmwareStartRequest(mode, count, line, node, last);
        if (!Send(fd, start.bytes, sizeof start.bytes)) return Attempt::kRetry;
        gwx::Frame reply;
        int r = Read(fd, reply.bytes, sizeof reply.bytes);
        if (r == 0) {
            Log("GWX UpdateFirmware: retry %d", attempt);
            return Attempt::kRetry;
        }
        if (r < 0) return Attempt::kRetry;
        // The start reply must carry 1 in its first word, and anything else is final.
        if (reply.U32(0) != 1) {
            Log("GWX UpdateFirmware: refused by the boot loader (%u)", reply.U32(0));
            return Attempt::kFailed;
        }
        Log("GWX UpdateFirmware: sending data...");
        // Lines go ten per block, or nine when the count is a multiple of ten, so 30 lines go as
        // 9, 9, 9 and 3, and 25 go as 10, 10 and 5.
        const size_t perBlock = count % 10 == 0 ? 9 : 10;
        uint32_t checksum = 0;
        std::vector<uint8_t> block, echo;
        for (size_t first = 0; first < lines_.size(); first += perBlock) {
            const size_t n = std::min(perBlock, lines_.size() - first);
            // Each block starts with its line count, followed by every line and a CR LF after
            // each.
            block.assign(1, static_cast<uint8_t>(n));
            bool end = false;
            for (size_t i = first; i < first + n; ++i) {
                block.insert(block.end(), lines_[i].begin(), lines_[i].end());
                block.push_back('\r');
                block.push_back('\n');
                end = end || gwx::SRecordFile::IsEndRecord(lines_[i]);
            }
            // The checksum adds every byte sent in blocks, count bytes and CR LF included, and
            // wraps at 32 bits.
            for (uint8_t b : block) checksum += b;
            if (!Send(fd, block.data(), block.size())) return Attempt::kRetry;
            echo.assign(block.size(), 0);
            // The echo must be as long as the block; a short echo or a time-out leads to another
            // attempt.
            if (Read(fd, echo.data(), echo.size()) != 1) return Attempt::kRetry;
            // The echo's first byte is the line count, or kLastBlockEcho for the block that holds
            // the end record.
            const uint8_t wanted = end ? gwx::kLastBlockEcho : static_cast<uint8_t>(n);
            if (echo[0] != wanted || !std::equal(echo.begin() + 1, echo.end(), block.begin() + 1)) {
                // The boot loader took something else than was sent: no second attempt flashes it.
                Log("GWX UpdateFirmware: echo mismatch in the block from line %zu", first + 1);
                return Attempt::kFailed;
            }
            // Progress counts the lines sent, so after the first 10 of 25 lines it posts 40%.
            Post("Updating %s... %d%%", title_, static_cast<int>((first + n) * 100 / lines_.size()));
        }
        gwx::Frame finish = gwx::FirmwareEndRequest(mode, checksum);
        if (!Send(fd, finish.bytes, sizeof finish.bytes)) return Attempt::kRetry;
        if (Read(fd, reply.bytes, sizeof reply.bytes) != 1) return Attempt::kRetry;
        if (reply.U32(0) != 1) {
            Log("GWX UpdateFirmware: end refused (%u)", reply.U32(0));
            // Unlike a refused start, a refused end lets the second attempt run.
            return Attempt::kRetry;
        }
        return Attempt::kDone;
    }

    void Log(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        va_list args;
        va_start(args, format);
        TheLog().WriteV(c_.Log(), format, args);
        va_end(args);
    }

    void Post(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        char text[160];
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
        // The text is cut to 159 characters and dropped when the bus has no callback.
        if (FieldbusEventCallback callback = c_.Bus().Callback()) callback(text);
    }

private:
    bool Send(int fd, const void* data, size_t length) {
        plat::net::IoResult r = plat::net::SendAll(fd, data, length);
        if (!r.Ok()) Log("GWX UpdateFirmware: write");
        return r.Ok();
    }

    // 1 whole, 0 time-out, -1 closed or failed.
    int Read(int fd, void* buffer, size_t length) {
        auto* at = static_cast<uint8_t*>(buffer);
        for (size_t got = 0; got < length;) {
            plat::net::IoResult r = plat::net::ReceiveSome(fd, at + got, length - got);
            // A time-out returns 0 even after part of the buffer has arrived, and a zero-byte
            // receive counts as closed.
            if (!r.Ok() && plat::net::IsTimeoutError(r.error)) return 0;
            if (!r.Ok() || r.count == 0) {
                Log("GWX UpdateFirmware: read");
                return -1;
            }
            got += static_cast<size_t>(r.count);
        }
        return 1;
    }

    GWX310& c_;
    const char* title_;
    const std::vector<std::string>& lines_;
};

}  // namespace

bool GwxUpdateFirmware(GWX310& c, const char* title, const char* path, uint32_t mode, uint8_t line, uint8_t node,
                       uint8_t last) {
    title = title ? title : "";
    gwx::SRecordFile file;
    std::string why;
    // The updater is built before the load but reads the lines only once Run starts.
    Updater updater(c, title, file);
    // The whole file is checked first: a boot loader left with half an image has no firmware.
    if (!file.Load(path ? path : "", &why)) {
        updater.Log("GWX UpdateFirmware: %s refused: %s", path ? path : "", why.c_str());
        updater.Log("GWX UpdateFirmware: failed!");
        return false;
    }
    updater.Post("Updating %s...", title);
    const AutomationTiming& timing = c.Bus().Timing();
    const GatewaySettings& settings = c.Settings();
    const uint32_t address = settings.CpuAddress(c.Cpu());
    for (int attempt = 1; attempt <= 2; ++attempt) {
        // Probing uses settings.probeAddress when it is set and ProbeNeighbour otherwise, waiting
        // addressProbeMs after each miss. A probe that never succeeds does not stop the attempt,
        // and the connect is tried anyway.
        for (int probe = 1; probe <= timing.addressProbeCount; ++probe) {
            if (settings.probeAddress ? settings.probeAddress(address) : ProbeNeighbour(address)) break;
            updater.Log("GWX UpdateFirmware: SendARP failed (%d)", probe);
            std::this_thread::sleep_for(std::chrono::milliseconds(timing.addressProbeMs));
        }
        plat::net::ConnectResult connected =
            plat::net::ConnectTcp({address, settings.dataPort}, timing.firmwareReceiveMs);
        // A failed connect raises 441 with the CPU and the error code, and ends the update without
        // a second attempt.
        if (!connected.socket) {
            updater.Log(connected.socketFailed ? "GWX UpdateFirmware: socket" : "GWX UpdateFirmware: connect");
            c.Bus().RaiseFieldBusError(0, 441, static_cast<uint32_t>(c.Cpu()), static_cast<uint32_t>(connected.error),
                                       0, nullptr);
            break;
        }
        const int fd = connected.socket.Fd();
        // The same limit, firmwareReceiveMs, bounds the connect, every receive and every send.
        plat::net::SetReceiveTimeout(fd, timing.firmwareReceiveMs);
        plat::net::SetSendTimeout(fd, timing.firmwareReceiveMs);
        Attempt result = updater.Run(fd, attempt, mode, line, node, last);
        // The socket closes after every attempt, so a retry always starts on a new connection.
        connected.socket.Close();
        if (result == Attempt::kDone) {
            updater.Post("%s updated. Restarting...", title);
            // Success returns only after waiting afterUpdateMs on the bus clock.
            c.Bus().Clock().SleepMs(timing.afterUpdateMs);
            return true;
        }
        if (result == Attempt::kFailed) break;
    }
    updater.Log("GWX UpdateFirmware: failed!");
    return false;
}

}  // namespace zkf
