/*
 * Tests ControlChannel, which accepts one RIP client at a time on a local port and relays its
 * 16-byte command blocks to a printer's control port, answering with the printer's bytes. Each
 * test starts a Server whose thread plays the printer through ServePrinter and a PrinterScript,
 * builds a ControlFixture pointed at that server, and drives the channel through a Client. Some
 * commands carry more bytes after the block (a length and payload, a name field, a date); the
 * tests check that these reach the printer in order, that jx_update is stored locally rather than
 * relayed, and what the client gets when the printer is down, lost, offline or refusing.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "engine/rip/ControlChannel.h"
#include "framework/core/log/ZKFlog.h"
#include "platform/os/SystemControl.h"
#include "rip_test_support.h"

using namespace zkf;
using namespace jx;

namespace fs = std::filesystem;
using namespace riptest;

namespace {

// What the printer's control port saw on one relay connection, and how it answers.
struct PrinterScript {
    // Guards received, which the printer's thread appends to while the test thread reads it.
    std::mutex mutex;
    std::vector<uint8_t> received;
    // Called with each complete command block; returns the bytes to read after it and the
    // replies: first (sent right after the block) and final (after the data).
    std::function<void(int fd, const std::vector<uint8_t>& block)> onBlock;

    // Notifies after the lock is released, so a waiter woken in ReceivedAtLeast can take the mutex
    // at once.
    void Record(const std::vector<uint8_t>& bytes) {
        {
            std::lock_guard lock(mutex);
            received.insert(received.end(), bytes.begin(), bytes.end());
        }
        grown.notify_all();
    }
    std::vector<uint8_t> Received() {
        std::lock_guard lock(mutex);
        return received;
    }
    // What the printer's thread has recorded once it holds at least count bytes (or after a
    // bound, for a failing run): the channel's reply to the RIP may overtake that thread.
    std::vector<uint8_t> ReceivedAtLeast(size_t count) {
        // wait_for with a predicate copes with spurious wakeups, and its 10-second bound lets a
        // failing test report what arrived instead of hanging.
        std::unique_lock lock(mutex);
        grown.wait_for(lock, std::chrono::seconds(10), [&] { return received.size() >= count; });
        return received;
    }
    std::condition_variable grown;
};

// Stands in for the platform's system control so that set_date can be checked without changing the
// host's clock; -1 in either field means SetClock was never called.
class RecordingClock : public plat::SystemControl {
public:
    bool SetClock(int64_t s, int ms) override {
        seconds = s;
        milliseconds = ms;
        return true;
    }
    int64_t seconds = -1;
    int milliseconds = -1;
};

struct ControlFixture {
    // Each fixture gets a folder named from the process id and a running count, so test processes
    // and successive fixtures in one process never share an update package; any leftover folder is
    // removed first.
    explicit ControlFixture(uint16_t printerPort, uint64_t maxPackage = uint64_t{1} << 30,
                            const std::function<void(ControlChannelSettings&)>& adjust = {}) {
        folder = fs::temp_directory_path() / ("jx_control_" + std::to_string(getpid()) + "_" + std::to_string(++count));
        fs::remove_all(folder);
        ControlChannelSettings settings;
        // The connect, reply and data timeouts are kept short so that tests against a dead or
        // silent printer end quickly.
        settings.printerAddress = [] { return std::string("127.0.0.1"); };
        settings.printerPort = printerPort;
        settings.printerConnectSeconds = 1;
        settings.printerReplyTimeoutMs = 2000;
        settings.clientDataTimeoutMs = 2000;
        settings.updatePackagePath = (folder / "Updates/fw_update.pkg").string();
        settings.maxUpdatePackageBytes = maxPackage;
        settings.embeddedEdition = [] { return true; };
        // updates counts each report that an own update was stored, and the tests use it to show
        // that a report comes exactly once or not at all.
        settings.updateStored = [this] { ++updates; };
        if (adjust) adjust(settings);
        channel = std::make_unique<ControlChannel>(settings);
        // Listening on port 0 lets the system pick a free port, which LocalPort then reads back
        // for the clients.
        EXPECT_TRUE(channel->Listen(ControlChannel::kListenerName, 0, false, false));
        port = channel->LocalPort();
    }
    ~ControlFixture() {
        // The channel is closed before the folder is removed, so no client thread can still be
        // writing the package while it is deleted.
        channel->Close();
        fs::remove_all(folder);
    }
    fs::path Package() const { return folder / "Updates/fw_update.pkg"; }

    static inline int count = 0;
    fs::path folder;
    std::atomic<int> updates{0};
    std::unique_ptr<ControlChannel> channel;
    uint16_t port = 0;
};

// Byte i is i*31 + seed + (i >> 9), truncated to 8 bits; for seed 3, byte 0 is 3, byte 1 is 34 and
// byte 512 is 4. The i >> 9 term changes the pattern every 512 bytes, so a block that is dropped,
// repeated or shifted shows up as a mismatch.
std::vector<uint8_t> Payload(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t(i * 31 + seed + (i >> 9));
    return bytes;
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A printer that reads each block and answers per command as the wire format says.
void ServePrinter(int fd, PrinterScript& script) {
    for (;;) {
        // A 16-byte command block, waited for up to 3000 ms; an empty result (the peer closed or
        // went quiet) ends this printer connection.
        std::vector<uint8_t> block = ReceiveBytes(fd, 16, 3000);
        if (block.empty()) return;
        // The block is recorded before onBlock runs, so the expected byte stream is always the
        // block followed by whatever the script reads after it.
        script.Record(block);
        script.onBlock(fd, block);
    }
}

}  // namespace

TEST(ControlChannel, PlainAndLocalCommandsAreRelayedAndAnsweredWithThePrintersByte) {
    PrinterScript printer;
    // Commands starting with 'l' and all others get different reply bytes, so the test can tell
    // that each reply came from the printer for that very command.
    printer.onBlock = [](int fd, const std::vector<uint8_t>& block) {
        const uint8_t reply = block[0] == 'l' ? 0x07 : 0x2A;
        SendAll(fd, &reply, 1);
    };
    Server server([&](int fd) { ServePrinter(fd, printer); });
    ControlFixture fixture(server.port);
    Client rip(fixture.port);
    for (const char* command : {"printer_status", "local_thing", "whatever"}) {
        ASSERT_TRUE(rip.Send(Block16(command)));
        const std::vector<uint8_t> reply = rip.Receive(1);
        ASSERT_EQ(reply.size(), 1u) << command;
        EXPECT_EQ(reply[0], command[0] == 'l' ? 0x07 : 0x2A) << command;
    }
    std::vector<uint8_t> expected;
    for (const char* command : {"printer_status", "local_thing", "whatever"}) {
        const auto block = Block16(command);
        expected.insert(expected.end(), block.begin(), block.end());
    }
    EXPECT_EQ(printer.Received(), expected);
    // All three commands travel over one printer connection rather than one connection per
    // command.
    EXPECT_EQ(server.connections.load(), 1);
}

TEST(ControlChannel, FirmwareUpdateStreamsLengthAndPayloadAndEndsTheClient) {
    const std::vector<uint8_t> payload = Payload(300000, 3);
    PrinterScript printer;
    printer.onBlock = [&](int fd, const std::vector<uint8_t>&) {
        // After the fw_update block, the printer reads a 4-byte length and the whole payload
        // before answering, so the channel must stream them on unchanged.
        std::vector<uint8_t> rest = ReceiveBytes(fd, 4 + payload.size());
        printer.Record(rest);
        const uint8_t reply = 1;
        SendAll(fd, &reply, 1);
    };
    Server server([&](int fd) { ServePrinter(fd, printer); });
    ControlFixture fixture(server.port);
    Client rip(fixture.port);
    std::vector<uint8_t> request = Block16("fw_update");
    PutU32(request, uint32_t(payload.size()));
    request.insert(request.end(), payload.begin(), payload.end());
    ASSERT_TRUE(rip.Send(request));
    EXPECT_EQ(rip.Receive(1), std::vector<uint8_t>{1});
    EXPECT_TRUE(PeerClosed(rip.fd));
    // The printer got the exact request, and updates stays 0 because fw_update is relayed rather
    // than stored as the channel's own update.
    EXPECT_EQ(printer.Received(), request);
    EXPECT_EQ(fixture.updates.load(), 0);
}

TEST(ControlChannel, CopyFileAndSetDateFollowTheirByteOrder) {
    RecordingClock clock;
    plat::UseSystemControl(&clock);
    const std::vector<uint8_t> payload = Payload(70000, 9);
    PrinterScript printer;
    // copyfile and set_date each get two replies, a first byte right after the block and a final
    // byte after the data, with distinct values so that the test can check each one reaches the
    // client at its proper point.
    printer.onBlock = [&](int fd, const std::vector<uint8_t>& block) {
        const bool copy = block[0] == 'c';
        const uint8_t first = copy ? 0x11 : 0x33;
        SendAll(fd, &first, 1);
        std::vector<uint8_t> data;
        if (copy) {
            data = ReceiveBytes(fd, 64 + 4);
            // The length sits after a 64-byte name field and is read little-endian, so this only
            // matches if PutU32 appends the low byte first.
            const uint32_t length = data[64] | data[65] << 8 | data[66] << 16 | uint32_t(data[67]) << 24;
            std::vector<uint8_t> body = ReceiveBytes(fd, length);
            data.insert(data.end(), body.begin(), body.end());
        } else {
            data = ReceiveBytes(fd, 16);
        }
        printer.Record(data);
        const uint8_t final = copy ? 0x22 : 0x44;
        SendAll(fd, &final, 1);
    };
    Server server([&](int fd) { ServePrinter(fd, printer); });
    ControlFixture fixture(server.port);
    Client rip(fixture.port);

    std::vector<uint8_t> expected = Block16("copyfile");
    ASSERT_TRUE(rip.Send(Block16("copyfile")));
    ASSERT_EQ(rip.Receive(1), std::vector<uint8_t>{0x11});
    // A 64-byte name field holding a 16-character path and zero padding, followed by the length
    // and the payload.
    std::vector<uint8_t> data(64, 0);
    std::memcpy(data.data(), "Profiles/ink.icc", 16);
    PutU32(data, uint32_t(payload.size()));
    data.insert(data.end(), payload.begin(), payload.end());
    ASSERT_TRUE(rip.Send(data));
    EXPECT_EQ(rip.Receive(1), std::vector<uint8_t>{0x22});
    expected.insert(expected.end(), data.begin(), data.end());

    // Eight little-endian 16-bit values; the last pair, 0xF4 0x01, is the 500 that the clock must
    // receive as milliseconds.
    const std::vector<uint8_t> date = {0xEA, 0x07, 3,  0, 2,  0, 12,   0,
                                       13,   0,    14, 0, 15, 0, 0xF4, 0x01};  // 2026-03-12 13:14:15.500
    ASSERT_TRUE(rip.Send(Block16("set_date")));
    ASSERT_EQ(rip.Receive(1), std::vector<uint8_t>{0x33});
    ASSERT_TRUE(rip.Send(date));
    EXPECT_EQ(rip.Receive(1), std::vector<uint8_t>{0x44});
    const auto dateBlock = Block16("set_date");
    expected.insert(expected.end(), dateBlock.begin(), dateBlock.end());
    expected.insert(expected.end(), date.begin(), date.end());

    EXPECT_EQ(printer.Received(), expected);
    // The channel both relays the date to the printer and sets the local clock through the
    // installed SystemControl.
    EXPECT_EQ(clock.seconds, 1773321255);
    EXPECT_EQ(clock.milliseconds, 500);
    plat::UseSystemControl(nullptr);
}

TEST(ControlChannel, OwnUpdateIsStoredWholeThenReportedOnce) {
    const std::vector<uint8_t> payload = Payload(200000, 5);
    PrinterScript printer;
    // The printer script reads nothing more and sends nothing, so any payload bytes that reached
    // the printer would be read as further blocks and show up in Received.
    printer.onBlock = [](int, const std::vector<uint8_t>&) {};
    Server server([&](int fd) { ServePrinter(fd, printer); });
    ControlFixture fixture(server.port);
    {
        Client rip(fixture.port);
        std::vector<uint8_t> request = Block16("jx_update");
        PutU32(request, uint32_t(payload.size()));
        request.insert(request.end(), payload.begin(), payload.end());
        ASSERT_TRUE(rip.Send(request));
        EXPECT_EQ(rip.Receive(1), std::vector<uint8_t>{1});
        // The client is closed once the single reply byte has been sent.
        EXPECT_TRUE(PeerClosed(rip.fd));
    }
    EXPECT_EQ(ReadFile(fixture.Package()), std::string(payload.begin(), payload.end()));
    // The package is complete and the .part file is gone, so the store was finished before the
    // file took its final name.
    EXPECT_FALSE(fs::exists(fixture.Package().string() + ".part"));
    EXPECT_EQ(fixture.updates.load(), 1);
    // Waits for at least 16 bytes because the reply to the RIP may reach the client before the
    // printer's thread has recorded the block.
    EXPECT_EQ(printer.ReceivedAtLeast(16), Block16("jx_update"));  // the package itself stays here
}

TEST(ControlChannel, OwnUpdateThatBreaksOffOrIsTooLargeLeavesNothing) {
    PrinterScript printer;
    printer.onBlock = [](int, const std::vector<uint8_t>&) {};
    Server server([&](int fd) { ServePrinter(fd, printer); });
    // Caps the own-update package at 1000 bytes.
    ControlFixture fixture(server.port, 1000);
    {
        // Too large for the cap: read to its end, answered 0.
        Client rip(fixture.port);
        std::vector<uint8_t> request = Block16("jx_update");
        // The declared 5000 bytes are over the cap, yet all of them are sent; the channel still
        // reads them so the stream stays in step, and answers 0.
        PutU32(request, 5000);
        const auto body = Payload(5000, 1);
        request.insert(request.end(), body.begin(), body.end());
        ASSERT_TRUE(rip.Send(request));
        EXPECT_EQ(rip.Receive(1), std::vector<uint8_t>{0});
    }
    {
        // The client stops in the middle.
        Client rip(fixture.port);
        std::vector<uint8_t> request = Block16("jx_update");
        // Declares 900 bytes but sends 400, then half-closes, so the channel sees the stream end
        // in the middle of the payload.
        PutU32(request, 900);
        const auto body = Payload(400, 2);
        request.insert(request.end(), body.begin(), body.end());
        ASSERT_TRUE(rip.Send(request));
        ::shutdown(rip.fd, SHUT_WR);
        EXPECT_TRUE(PeerClosed(rip.fd));
    }
    // The channel serves the next client, so the previous one is finished with.
    Client next(fixture.port);
    // The reply isn't checked, because the printer script never answers; the call only waits until
    // the channel has taken up this client, which means the previous one has been handled.
    ASSERT_TRUE(next.Send(Block16("local")));
    next.Receive(1, 3000);
    EXPECT_FALSE(fs::exists(fixture.Package()));
    EXPECT_FALSE(fs::exists(fixture.Package().string() + ".part"));
    EXPECT_EQ(fixture.updates.load(), 0);
}

TEST(ControlChannel, WithThePrinterDownEveryCommandGetsZeroAndPayloadsAreConsumed) {
    // The fixture's printer port comes from ClosedPort(), so every attempt to reach the printer
    // fails.
    ControlFixture fixture(ClosedPort());
    {
        Client rip(fixture.port);
        for (const char* command : {"printer_status", "local_x"}) {
            ASSERT_TRUE(rip.Send(Block16(command)));
            EXPECT_EQ(rip.Receive(1), std::vector<uint8_t>{0}) << command;
        }
        // copyfile and set_date get 0 in place of the printer's first byte and the client ends.
        ASSERT_TRUE(rip.Send(Block16("copyfile")));
        EXPECT_EQ(rip.Receive(1), std::vector<uint8_t>{0});
        EXPECT_TRUE(PeerClosed(rip.fd));
    }
    for (const char* command : {"fw_update", "jx_update"}) {
        Client rip(fixture.port);
        std::vector<uint8_t> request = Block16(command);
        // A payload made of command blocks would be answered block by block if it were misread.
        std::vector<uint8_t> body;
        for (int i = 0; i < 8; ++i) {
            const auto block = Block16("local_payload");
            body.insert(body.end(), block.begin(), block.end());
        }
        // The length covers 8 blocks of 16 bytes, or 128 bytes; a channel that read them as
        // commands would send eight more zeros, and the single 0 followed by a close shows the
        // body was consumed as payload.
        PutU32(request, uint32_t(body.size()));
        request.insert(request.end(), body.begin(), body.end());
        ASSERT_TRUE(rip.Send(request));
        EXPECT_EQ(rip.Receive(1), std::vector<uint8_t>{0}) << command;
        EXPECT_TRUE(PeerClosed(rip.fd)) << command;
    }
    EXPECT_FALSE(fs::exists(fixture.Package()));
    EXPECT_EQ(fixture.updates.load(), 0);
}

TEST(ControlChannel, PrinterLostInTheMiddleOfACopyIsAnsweredWithZero) {
    PrinterScript printer;
    // Sends the first byte and then shuts the socket, so the printer is lost while the client is
    // still sending the copy's data.
    printer.onBlock = [](int fd, const std::vector<uint8_t>&) {
        const uint8_t first = 0x11;
        SendAll(fd, &first, 1);
        ::shutdown(fd, SHUT_RDWR);
    };
    Server server([&](int fd) { ServePrinter(fd, printer); });
    ControlFixture fixture(server.port);
    Client rip(fixture.port);
    ASSERT_TRUE(rip.Send(Block16("copyfile")));
    ASSERT_EQ(rip.Receive(1), std::vector<uint8_t>{0x11});
    std::vector<uint8_t> data(64, 'n');
    PutU32(data, 100000);
    const auto body = Payload(100000, 4);
    data.insert(data.end(), body.begin(), body.end());
    ASSERT_TRUE(rip.Send(data));
    // The channel took in the 64 + 4 + 100000 bytes of data even after losing the printer, then
    // answered 0 instead of the printer's final byte.
    EXPECT_EQ(rip.Receive(1), std::vector<uint8_t>{0});
    // Still in step: the next command is read as a command.
    ASSERT_TRUE(rip.Send(Block16("local")));
    EXPECT_EQ(rip.Receive(1), std::vector<uint8_t>{0});
}

TEST(ControlChannel, SilentClientIsDroppedAndLoggedThenTheNextClientIsServed) {
    ControlFixture fixture(ClosedPort(), uint64_t{1} << 30,
                           [](ControlChannelSettings& settings) { settings.clientIdleTimeoutMs = 200; });
    const uint64_t logFrom = TheLog().TotalCount();
    // Connects but never sends, holding the channel, which serves one client at a time.
    Client silent(fixture.port);
    ASSERT_GE(silent.fd, 0);
    Client next(fixture.port);
    ASSERT_TRUE(next.Send(Block16("local")));
    // Served only once the silent client is gone; the bound is generous, the idle time short.
    EXPECT_EQ(next.Receive(1, 20000), std::vector<uint8_t>{0});
    EXPECT_TRUE(PeerClosed(silent.fd));
    bool logged = false;
    for (const LogEntry& entry : TheLog().Snapshot(logFrom))
        logged = logged || std::string(entry.text).find("silent for 200 ms, dropped") != std::string::npos;
    EXPECT_TRUE(logged);
}

// The printer is never tried while the program runs without one, and a printer that refused
// is not tried again by the next client until the hold has passed.
TEST(ControlChannel, PrinterIsNotTriedOfflineNorAgainRightAfterARefusal) {
    struct Case {
        const char* name;
        bool offline;
        int holdMs;
        int connectionsAfterSecondClient;
    };
    // Offline: the printer is never tried, though its address is the live server. Refused and
    // held: after the first refusal, the 600000 ms hold keeps the channel from trying again once
    // the address is fixed. Hold over: with no hold, the second client reaches the printer, which
    // makes 1 connection and returns 0x2A.
    for (const Case& c : {Case{"offline", true, 0, 0}, Case{"refused, held", false, 600000, 0},
                          Case{"refused, hold over", false, 0, 1}}) {
        SCOPED_TRACE(c.name);
        PrinterScript printer;
        printer.onBlock = [](int fd, const std::vector<uint8_t>&) {
            const uint8_t reply = 0x2A;
            SendAll(fd, &reply, 1);
        };
        Server server([&](int fd) { ServePrinter(fd, printer); });
        // Refused first: the same port on a loopback address nothing listens on.
        auto address = std::make_shared<std::string>(c.offline ? "127.0.0.1" : "127.0.0.3");
        // The address is read on the channel's thread while the test changes it between clients,
        // so it is shared and guarded by this mutex.
        auto lock = std::make_shared<std::mutex>();
        ControlFixture fixture(server.port, uint64_t{1} << 30, [&](ControlChannelSettings& settings) {
            settings.printerAddress = [address, lock] {
                std::lock_guard guard(*lock);
                return *address;
            };
            settings.printerOffline = [offline = c.offline] { return offline; };
            settings.printerDownHoldMs = c.holdMs;
        });
        {
            Client rip(fixture.port);
            ASSERT_TRUE(rip.Send(Block16("local")));
            EXPECT_EQ(rip.Receive(1), std::vector<uint8_t>{0});
        }
        {
            std::lock_guard guard(*lock);
            *address = "127.0.0.1";
        }
        Client rip(fixture.port);
        ASSERT_TRUE(rip.Send(Block16("local")));
        // Either 0 because the printer was not tried, or the printer's 0x2A when it was.
        EXPECT_EQ(rip.Receive(1), std::vector<uint8_t>{uint8_t(c.connectionsAfterSecondClient ? 0x2A : 0)});
        EXPECT_EQ(server.connections.load(), c.connectionsAfterSecondClient);
    }
}
