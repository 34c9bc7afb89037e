#pragma once

#include <QWidget>

namespace tovrin {

// Shows its child unchanged and owns a start listener for as long as it lives, so the listening ends
// when the view goes. The root view nests one per background service it brings up.
class StartListenerHostView : public QWidget {
    Q_OBJECT

public:
    QWidget* child() const { return m_child; }

protected:
    // Takes ownership of listener (null: nothing is listened to); objectName names the view.
    StartListenerHostView(QObject* listener, QWidget* child, const QString& objectName, QWidget* parent);

private:
    QWidget* m_child;
};

} // namespace tovrin
