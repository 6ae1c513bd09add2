#pragma once
// The server's lines that any client can make it repeat at will; they go through the connection's
// repeated-line summary, one count per kind and client address.
namespace zkf {

inline constexpr char kAcceptedConnections[] = "accepted connections";
inline constexpr char kMissingResources[] = "requests for missing resources";
inline constexpr char kFailedReplies[] = "replies the client did not take";

constexpr const char* RefusalKind(int status) {
    switch (status) {
        case 403:
            return "requests answered 403";
        case 408:
            return "requests answered 408";
        case 503:
            return "requests answered 503";
        default:
            return "refused requests";
    }
}

}  // namespace zkf
