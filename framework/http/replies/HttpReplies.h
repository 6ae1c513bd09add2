#pragma once
// The replies the server and the resources send, and the loader of web files.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "framework/http/replies/HttpReplyChannel.h"

namespace zkf {

// A file goes out through a buffer of this size at most.
inline constexpr size_t kDownloadChunk = 262144;

// "HTTP/1.1 200 OK", Content-Length, the extra header lines (each ending in CR LF), the empty
// line and the data (not for HEAD). Write errors are logged; false when the reply did not go out.
bool SendHttpBody(HttpReplyChannel& out, const void* data, size_t length, std::string_view extraHeaders);
// 401 with a page that says, when no account exists, how to create one.
void SendUnauthorized(HttpReplyChannel& out, bool challenge);
// 413 with a page naming the limit (bytes); always with "Connection: close".
void SendTooLarge(HttpReplyChannel& out, int64_t limit);
// The pages of the two above.
std::string UnauthorizedPage(bool accountsExist, const std::string& programFolder);
std::string TooLargePage(int64_t limit);
void SendNotFound(HttpReplyChannel& out);
void SendInternalError(HttpReplyChannel& out);
// 400, 403, 408, 413, 414, 431, 501, 503: always with "Connection: close"; the caller ends the connection.
void SendProtocolError(HttpReplyChannel& out, int status);
void SendRedirect(HttpReplyChannel& out, std::string_view location);
// 405 with the methods the resource takes ("GET, POST"); the connection stays open.
void SendMethodNotAllowed(HttpReplyChannel& out, std::string_view allow);
// A file as an attachment, streamed. A file that cannot be read gives 500; one that yields fewer
// bytes than announced marks the channel closeAfter, as the client cannot tell otherwise.
void SendFileDownload(HttpReplyChannel& out, const std::string& file, const std::string& downloadName);
// A file of the web root, whole, with its content type.
void SendStaticFile(HttpReplyChannel& out, const std::string& path);
// The content type by the text after the last '.' (matched with case), null when unknown.
const char* StaticContentType(std::string_view path);
// "Missing resource '<file>'" in the connection's log, summarised when a client repeats it.
void LogMissingResource(const HttpReplyChannel& out, const std::string& file);
// A web file by name ("frame.html") from the web roots; nothing when missing or unreadable.
std::optional<std::string> LoadHttpFile(const char* name);

}  // namespace zkf
