#include "features/project_sharing/presentation/widgets/join_flow_step_widgets.h"

#include "core/util/translations.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tovrin {

FoundStepContentWidget::FoundStepContentWidget(const QString& projectName, std::function<void()> onJoin,
                                               std::function<void()> onCancel, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("FoundStepContentWidget"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tovrin::tr(QStringLiteral("projectFound")), this));
    layout->addWidget(new QLabel(projectName, this));
    m_join = new QPushButton(tovrin::tr(QStringLiteral("joinProject")), this);
    m_join->setAccessibleName(m_join->text());
    m_cancel = new QPushButton(tovrin::tr(QStringLiteral("cancel")), this);
    m_cancel->setAccessibleName(m_cancel->text());
    layout->addWidget(m_join);
    layout->addWidget(m_cancel);
    connect(m_join, &QPushButton::clicked, this, [onJoin = std::move(onJoin)] {
        if (onJoin) {
            onJoin();
        }
    });
    connect(m_cancel, &QPushButton::clicked, this, [onCancel = std::move(onCancel)] {
        if (onCancel) {
            onCancel();
        }
    });
}

SyncedStepContentWidget::SyncedStepContentWidget(bool syncFeatureOn, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("SyncedStepContentWidget"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(
        new QLabel(tovrin::tr(syncFeatureOn ? QStringLiteral("projectSynced") : QStringLiteral("allDataImported")), this));
}

} // namespace tovrin
