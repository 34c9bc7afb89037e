#pragma once

#include <QObject>

namespace tovrin {

// A yes/no value the scan screen's parts share and watch: the screen's body owns two (dialog open,
// scanner unavailable) and hands them to the listeners and the overlay.
class ScanQrFlag final : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    bool value() const { return m_value; }
    // Tells the watchers only when the value changes.
    void setValue(bool value) {
        if (value == m_value) {
            return;
        }
        m_value = value;
        Q_EMIT changed(value);
    }

Q_SIGNALS:
    void changed(bool value);

private:
    bool m_value = false;
};

} // namespace tovrin
