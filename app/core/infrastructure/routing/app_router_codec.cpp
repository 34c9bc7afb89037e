/*
 * Decides by stored type which route extras may be kept, and turns the others into an empty any.
 */
#include "core/infrastructure/routing/app_router_codec.h"

#include <QString>

#include <string>

namespace tovrin {

namespace {

template <typename... Ts>
bool holdsOneOf(const std::any& value) {
    // Types must match exactly: an any made from "x" holds const char*, so it does not count as
    // text.
    return ((value.type() == typeid(Ts)) || ...);
}

} // namespace

bool AppRouterCodec::isPlain(const std::any& extra) {
    return !extra.has_value() || holdsOneOf<bool, int, unsigned int, long, unsigned long, long long, unsigned long long,
                                            short, unsigned short, float, double, QString, std::string>(extra);
}

std::any AppRouterCodec::encode(const std::any& extra) {
    return isPlain(extra) ? extra : std::any();
}

} // namespace tovrin
