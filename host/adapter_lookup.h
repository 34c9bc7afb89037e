#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>

namespace tovrin::host {

// What one interface looks like right now, as the event channel reports it.
struct AdapterSnapshot {
    bool found = false;
    QString name = QStringLiteral("unknown");
    QString type = QStringLiteral("unknown");
    QString state = QStringLiteral("unknown");
    QStringList addresses;
};

// Looks one interface up by its index, at the moment of the call.
class AdapterLookup {
public:
    virtual ~AdapterLookup() = default;
    virtual AdapterSnapshot lookUp(std::uint32_t index) = 0;
};

} // namespace tovrin::host
