#pragma once
// The RIP's control port: 16-byte command blocks, each relayed to the printer's control port
// on a connection of its own per client, with the exchange that some commands carry. Served
// one client at a time on the accept thread.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "framework/core/net/ZKFsocket.h"

namespace jx {

struct ControlChannelSettings {
    std::function<std::string()> printerAddress;
    // True while the program runs without a printer: no connection is ever tried.
    std::function<bool()> printerOffline;
    uint16_t printerPort = 9102;
    int printerConnectSeconds = 3;
    int printerReplyTimeoutMs = 10000;
    // Once a command began, the client's data must keep coming; between commands it may idle.
    int clientDataTimeoutMs = 30000;
    // A client silent this long between commands is dropped, so it cannot hold the port.
    int clientIdleTimeoutMs = 30000;  // 0: no limit
    // After a failed connect the printer is taken as down for this long, so each command of a
    // client that comes meanwhile is answered at once instead of after a connect time-out.
    int printerDownHoldMs = 5000;
    // Empty: "C:/Updates/fw_update.pkg" through the drive map.
    std::string updatePackagePath;
    uint64_t maxUpdatePackageBytes = uint64_t{1} << 30;
    std::function<bool()> embeddedEdition;
    // A package was stored whole: the panel's loop ends with 5 so the program exits to install it.
    std::function<void()> updateStored;
};

class ControlChannel : public zkf::ZKFsocket {
public:
    static constexpr const char* kListenerName = "JX-ControlPort";
    static constexpr const char* kPrinterLinkName = "PrinterControl";
    static constexpr uint16_t kDefaultPort = 9102;
    static constexpr int kBlockSize = 16;
    static constexpr int kFileNameSize = 64;
    static constexpr int kSystemTimeSize = 16;

    explicit ControlChannel(ControlChannelSettings settings = {}) : settings_(std::move(settings)) {}
    ControlChannel(const ControlChannel& other)
        : zkf::ZKFsocket(other), settings_(other.settings_), printerDown_(other.printerDown_) {}
    ~ControlChannel() override { Close(); }

    std::unique_ptr<zkf::ZKFsocket> Clone() const override { return std::make_unique<ControlChannel>(*this); }
    void Run() override;

    static std::string DefaultUpdatePackagePath();

private:
    enum class Next { kCommand, kEndClient };

    Next HandleCommand(const uint8_t block[kBlockSize]);
    Next HandleFirmwareUpdate();
    Next HandleOwnUpdate();
    Next HandleCopyFile();
    Next HandleSetDate();
    // Forwards the printer's first reply byte; false when the client's command must end.
    bool PassPrinterAcknowledgement();
    Next FinalReply();

    bool ToPrinter(const void* data, int32_t length);
    uint8_t FromPrinter(bool* ok = nullptr);
    void DropPrinter();
    bool FromClient(void* data, int32_t length);
    bool ToClient(uint8_t value);
    // Client bytes passed to the printer while it is there and dropped after; false when the
    // client stopped sending.
    bool ClientToPrinter(uint64_t length);
    bool StoreUpdatePackage(uint32_t length, bool keep, bool* clientOk);
    std::string PeerText() const;

    // Shared by the listener and its clones: when the printer last refused.
    struct PrinterDown {
        std::mutex mutex;
        bool known = false;
        std::chrono::steady_clock::time_point since;
    };
    bool ConnectPrinter(zkf::ZKFsocket& printer);

    ControlChannelSettings settings_;
    std::shared_ptr<PrinterDown> printerDown_ = std::make_shared<PrinterDown>();
    zkf::ZKFsocket* printer_ = nullptr;  // the clone's printer link, while Run serves a client
    bool printerUp_ = false;
};

}  // namespace jx
