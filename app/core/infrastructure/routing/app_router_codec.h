#pragma once

#include <any>

namespace tovrin {

// Encodes a route's extra for saved navigation state. Only plain values survive (none, numbers, texts,
// booleans); route-data objects are encoded as none, so a restored route shows its fallback.
class AppRouterCodec {
public:
    static bool isPlain(const std::any& extra);
    static std::any encode(const std::any& extra);
    static std::any decode(const std::any& encoded) { return encoded; }
};

} // namespace tovrin
