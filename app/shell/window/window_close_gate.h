#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <functional>

namespace tovrin {

// Holds a close of the main window from the window itself (its close button, Alt+F4, the window
// manager) until the open screens agree, asked through `question`: a screen with unsaved work asks the
// user first, and answering "keep" keeps the window. Ending the application otherwise (SIGTERM and
// SIGINT end the event loop, which closes no window) goes by without a question.
class WindowCloseGate final : public QObject {
    Q_OBJECT
public:
    using Question = std::function<QCoro::Task<bool>()>;

    // Watches `window` and lives as long as it.
    WindowCloseGate(QWidget* window, Question question);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QCoro::Task<void> ask();

    QPointer<QWidget> m_window;
    Question m_question;
    bool m_asking = false;
    // Set only while the agreed close runs.
    bool m_agreed = false;
};

} // namespace tovrin
