#pragma once
// What the framework's own web resources read and change, handed in at start so tests can use
// their own log, registry and accounts, and the layers above decide how a restart is done.
#include <functional>
#include <string>
#include <string_view>

namespace zkf {

class ZKFapp;
class ZKFlog;
class ZKFparms;
class OperatorAccounts;

struct FrameworkWebContext {
    ZKFapp* app = nullptr;  // backup name and restore, machine information, the panel's operator
    ZKFlog* log = nullptr;
    ZKFparms* parms = nullptr;
    OperatorAccounts* accounts = nullptr;
    // Where uploaded backups wait for their restore; "" = the working directory.
    std::string uploadFolder;
    // A parameter changed over the web (the panel redraws); may be empty.
    std::function<void()> parameterChanged;
    // A restore succeeded: the program restarts. Called after the reply had time to go out.
    std::function<void()> restart;
};

// Helpers shared by the resources.
// Bytes outside A-Z a-z 0-9 - _ . ~ become "%XX".
std::string PercentEncode(std::string_view text);
// '<' and '>' removed (texts that may hold message keys).
std::string WithoutBrackets(std::string_view text);

}  // namespace zkf
