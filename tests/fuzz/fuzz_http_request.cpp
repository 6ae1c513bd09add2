// Feeds arbitrary bytes to the request parser as a connection would deliver them (in pieces
// whose size the first byte picks), then to the decoders and the multipart finder.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "framework/http/request/HttpDecoding.h"
#include "framework/http/request/HttpReader.h"
#include "framework/http/request/HttpRequest.h"

namespace {

// The byte source hands out the input at most piece bytes per call and returns -1 once it is used
// up.
class FuzzSource : public zkf::HttpByteSource {
public:
    FuzzSource(const uint8_t* data, size_t size, size_t piece) : data_(data), size_(size), piece_(piece) {}
    int32_t ReadSome(void* buffer, int32_t length) override {
        if (position_ >= size_) return -1;
        // The copy takes the smallest of the caller's length, the piece size and what is left; for
        // example, length 64, piece 5 and 3 bytes left gives 3.
        const size_t take = std::min({size_t(length), piece_, size_ - position_});
        std::memcpy(buffer, data_ + position_, take);
        position_ += take;
        return int32_t(take);
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t piece_;
    size_t position_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The low four bits give a piece size of 1..16, and 16 becomes 65536 on the next line, so
    // reads are then limited only by the caller.
    const size_t piece = size_t(data[0] % 16) + 1;
    // The first byte only steers the run and is not part of the stream.
    FuzzSource source(data + 1, size - 1, piece == 16 ? 65536 : piece);
    zkf::HttpReader reader(source, 64);
    zkf::HttpBodyBudget budget(1 << 15);
    zkf::HttpRequest request;
    // Bit 0x40 keeps the raw request, bit 0x20 installs admitBody and bit 0x80 installs
    // forwardTest.
    request.SetKeepRaw((data[0] & 0x40) != 0);
    request.SetUploadCap(1 << 16);
    request.SetBodyBudget(&budget);
    // admitBody answers 401 for URLs containing "/g" and 0 otherwise.
    if (data[0] & 0x20)
        request.admitBody = [](const zkf::HttpRequest& r) { return std::strstr(r.Url(), "/g") ? 401 : 0; };
    // The forward test is true for every URL that does not start with "/jovarex/".
    if (data[0] & 0x80) request.forwardTest = [](std::string_view url) { return url.rfind("/jovarex/", 0) != 0; };
    // Up to 64 requests are parsed from one reader, the way a kept-alive connection delivers them.
    for (int i = 0; i < 64 && zkf::ParseHttpRequest(request, reader); ++i) {
        // A forwarded request leaves its body in the reader, so the body is skipped before the
        // next parse; a failed skip ends the loop.
        if (request.Forwarded() && !reader.Skip(request.PendingBody())) break;
        for (int p = 0; p < request.PairCount(); ++p) (void)std::strlen(request.Pair(p).value);
        (void)request.GetParamInt("id", 0);
        (void)request.GetParamString("name", "", true);
        if (request.MultipartPart())
            (void)std::count(request.MultipartPart(), request.MultipartPart() + request.MultipartPartLength(), '\0');
        const std::string_view token = request.BodyField("page_token");
        (void)std::count(token.begin(), token.end(), '\0');
        request.ReleaseBuffers();
        // After ReleaseBuffers, the body budget must be back to zero.
        if (budget.Held() != 0) __builtin_trap();  // every body gives its share back
    }
    const std::string text(reinterpret_cast<const char*>(data), size);
    // Copying through c_str cuts the text at its first NUL, so UrlDecode gets a terminated string;
    // the output has room for that string plus one byte.
    const std::string terminated = text.c_str();
    std::string decoded(terminated.size() + 1, '\0');
    zkf::UrlDecode(terminated.c_str(), decoded.data());
    (void)zkf::Base64Decode(text);
    if (size > 2) {
        // The boundary is the first 0, 1 or 2 bytes of the text, and the search starts after the
        // first two bytes.
        const std::string_view boundary(text.data(), data[1] % 3);
        (void)zkf::FindMultipartPart(text.data() + 2, size - 2, boundary);
        (void)zkf::FindMultipartField(std::string_view(text).substr(2), boundary, "page_token");
    }
    return 0;
}
