#pragma once

namespace tovrin {

// The platform's view of connectivity. Implementations only ask the operating system; they never
// send a packet.
class InternetConnectionChecker {
public:
    virtual ~InternetConnectionChecker() = default;
    virtual bool hasInternetConnection() = 0;
};

} // namespace tovrin
