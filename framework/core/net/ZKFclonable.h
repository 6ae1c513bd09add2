#pragma once

#include <memory>

namespace zkf {

// Lets a listener make a fresh object of the channel's own class for every connection. Base is
// the class the listener works with, so an override returns the owner it hands out.
template <typename Base>
class ZKFclonable {
public:
    virtual ~ZKFclonable() = default;
    virtual std::unique_ptr<Base> Clone() const = 0;
};

}  // namespace zkf
