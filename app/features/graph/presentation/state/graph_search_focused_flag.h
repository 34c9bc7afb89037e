#pragma once

#include <QObject>

namespace tovrin {

// Whether the project search field has the focus, as the panel of hits reads it: the project screen
// copies the field's focus into it a moment after each change, so a tap on a hit lands before the
// panel goes. False at first.
class GraphSearchFocusedFlag final : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    bool value() const { return m_value; }
    // Emits valueChanged when the value differs. Once disposed it changes nothing and logs the misuse.
    void setValue(bool value);

    // The screen is closing: the value stays as it is from here on.
    void dispose() { m_disposed = true; }
    bool isDisposed() const { return m_disposed; }

Q_SIGNALS:
    void valueChanged();

private:
    bool m_value = false;
    bool m_disposed = false;
};

} // namespace tovrin
