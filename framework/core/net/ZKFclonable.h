#pragma once

namespace zkf {

// Lets a listener make a fresh object of the channel's own class for every connection.
class ZKFclonable {
public:
    virtual ~ZKFclonable() = default;
    virtual ZKFclonable* Clone() const = 0;
};

}  // namespace zkf
