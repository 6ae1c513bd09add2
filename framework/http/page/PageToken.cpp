#include "framework/http/page/PageToken.h"

#include <sys/random.h>

#include <cstdint>
#include <cstdio>
#include <random>

namespace zkf {

namespace {

std::string NewToken() {
    uint8_t bytes[16] = {};
    if (getrandom(bytes, sizeof bytes, 0) != ssize_t(sizeof bytes)) {
        std::random_device device;  // the kernel's pool again, through another door
        for (uint8_t& byte : bytes) byte = uint8_t(device());
    }
    std::string token;
    for (const uint8_t byte : bytes) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", byte);
        token += hex;
    }
    return token;
}

}  // namespace

const std::string& PageToken() {
    static const std::string token = NewToken();
    return token;
}

std::string PageTokenQuery() {
    return std::string(kPageTokenName) + "=" + PageToken();
}

std::string PageTokenInput() {
    return std::string("<input type=\"hidden\" name=\"") + kPageTokenName + "\" value=\"" + PageToken() + "\">";
}

std::string WithPageTokenMeta(std::string_view page) {
    const std::string meta = std::string("<meta name=\"") + kPageTokenName + "\" content=\"" + PageToken() + "\">";
    const size_t head = page.find("<head>");
    if (head == std::string_view::npos) return meta + std::string(page);
    const size_t at = head + 6;
    return std::string(page.substr(0, at)) + meta + std::string(page.substr(at));
}

bool IsPageToken(std::string_view text) {
    const std::string& token = PageToken();
    if (text.size() != token.size()) return false;
    unsigned difference = 0;
    for (size_t i = 0; i < token.size(); ++i) difference |= unsigned(uint8_t(text[i]) ^ uint8_t(token[i]));
    return difference == 0;
}

}  // namespace zkf
