#pragma once

#include <QWidget>

#include <functional>

class QLabel;

namespace tovrin {

class InkButton;

// The owner was found: a check-circle icon, "projectFound", a box with the project's name and
// "readyToSync" beside a small check, a "joinProject" button and an outlined "cancel" button.
class JoinProjectFoundWidget final : public QWidget {
    Q_OBJECT
public:
    JoinProjectFoundWidget(const QString& projectName, std::function<void()> onJoin, std::function<void()> onCancel,
                           QWidget* parent = nullptr);

    QLabel* projectNameLabel() const { return m_projectName; }
    InkButton* joinButton() const { return m_join; }
    InkButton* cancelButton() const { return m_cancel; }

private:
    QLabel* m_projectName = nullptr;
    InkButton* m_join = nullptr;
    InkButton* m_cancel = nullptr;
};

} // namespace tovrin
