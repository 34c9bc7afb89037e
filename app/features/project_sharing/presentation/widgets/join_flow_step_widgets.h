#pragma once

#include <QWidget>

#include <functional>

class QPushButton;

namespace tovrin {

// The found step of the join flow, shared by the manual connection dialog and the scan screen's overlay:
// a check-circle icon, "projectFound", a box with the project name and "readyToSync" beside a small check
// icon, a "joinProject" button and an outlined "cancel" button.
class FoundStepContentWidget : public QWidget {
    Q_OBJECT
public:
    FoundStepContentWidget(const QString& projectName, std::function<void()> onJoin, std::function<void()> onCancel,
                           QWidget* parent = nullptr);

    QPushButton* joinButton() const { return m_join; }
    QPushButton* cancelButton() const { return m_cancel; }

    static constexpr const char* kCheckCircleIcon = "assets/icons/check-circle.svg";
    static constexpr const char* kCheckIcon = "assets/icons/check.svg";

private:
    QPushButton* m_join = nullptr;
    QPushButton* m_cancel = nullptr;
};

// The synced step: a check-circle icon with the icon entrance, the title "projectSynced" when the sync
// feature is on and "allDataImported" when it is off, and a box with "allDataImported" and 100 %.
class SyncedStepContentWidget : public QWidget {
    Q_OBJECT
public:
    explicit SyncedStepContentWidget(bool syncFeatureOn, QWidget* parent = nullptr);

    QWidget* icon() const { return m_icon; }

private:
    QWidget* m_icon = nullptr;
};

} // namespace tovrin
