/*
 * Turns a drive's device keyword into a DeviceKeyword by searching the text for one prefix after
 * another. The first prefix found fixes the type, and only a keyword that begins with its prefix
 * also gets a kind and a node address.
 */
#include "framework/automation/fieldbus/DeviceKeyword.h"

#include <cctype>
#include <cstring>

namespace zkf {

namespace {

// Leading decimal digits only; saturates instead of overflowing so a huge number stays huge.
int64_t NumberAt(const char* text) {
    int64_t value = 0;
    for (; std::isdigit(static_cast<unsigned char>(*text)); ++text) {
        // Once value passes 1,000,000,000 the remaining digits are still stepped over but no
        // longer added, and "12x" gives 12.
        value = value > 1'000'000'000 ? value : value * 10 + (*text - '0');
    }
    return value;
}

bool BeginsWith(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// The first "can0:", "can1:" or "can3:" at or after text: line and node.
void ReadLineAndNode(const char* text, DeviceKeyword& out) {
    // The next search starts one character on, so "cancan1:" still finds "can1:" at offset 3.
    for (const char* at = std::strstr(text, "can"); at; at = std::strstr(at + 1, "can")) {
        if ((at[3] == '0' || at[3] == '1' || at[3] == '3') && at[4] == ':') {
            out.line = at[3] - '0';
            out.node = NumberAt(at + 5);
            return;
        }
    }
}

}  // namespace

DeviceKeyword ParseDeviceKeyword(const char* text) {
    DeviceKeyword out;
    if (!text) return out;
    constexpr const char* kIxxat = "ixxat_can:";
    constexpr const char* kGateway = "tarvo_gwx:";
    constexpr const char* kModbus = "modbus:";
    constexpr const char* kVirtual = "virtual_can:";
    if (const char* at = std::strstr(text, kIxxat)) {
        out.type = DeviceKeyword::Type::Ixxat;
        // A prefix found later in the text sets only the type, and kind and node stay 0.
        if (at == text) {
            out.kind = 1;
            out.node = NumberAt(at + std::strlen(kIxxat));
        }
    } else if (const char* at = std::strstr(text, kGateway)) {
        out.type = DeviceKeyword::Type::Gateway;
        const char* number = at + std::strlen(kGateway);
        // The CPU is read wherever the prefix stands, but line and node only when the text begins
        // with it.
        out.cpu = NumberAt(number);
        if (at == text) {
            out.kind = 2;
            ReadLineAndNode(number, out);
        }
    } else if (std::strstr(text, kModbus)) {
        out.type = DeviceKeyword::Type::Modbus;
    } else if (std::strstr(text, kVirtual)) {
        out.type = DeviceKeyword::Type::Virtual;
        out.cpu = 32;
        // Kind, line and node come only when the text begins with "virtual:", and the line search
        // then starts at the text's beginning.
        if (BeginsWith(text, "virtual:")) {
            out.kind = 2;
            ReadLineAndNode(text, out);
        }
    }
    return out;
}

}  // namespace zkf
