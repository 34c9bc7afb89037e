/*
 * Builds the content of two steps of joining a project: one that shows the found project and
 * offers two actions, and one that reports the finished import. Both fill a column in their
 * constructor from the same icon helper and SharingStepStyle, which keeps their look alike, and
 * then start the icon's entrance. After that the first only passes button clicks to the actions it
 * was given, and the second has nothing left to handle.
 */
#include "features/project_sharing/presentation/widgets/join_flow_step_widgets.h"

#include "core/presentation/style/base/text_styles/c_text_style.h"
#include "core/presentation/widgets/icons/scaled_icon.h"
#include "core/util/translations.h"
#include "core/util/uncaught_error.h"
#include "features/project_sharing/presentation/widgets/sharing_animation_constants.h"
#include "features/project_sharing/presentation/widgets/sharing_step_style.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tovrin {

namespace {

// Makes an icon in the success colour for both steps. The fixed square size keeps a layout from
// stretching it, and the object name tells apart the icons made from the same asset.
QWidget* joinFlowStepIcon(const QString& objectName, const char* asset, int size, QWidget* parent) {
    auto* icon = new ScaledIcon(size, QString::fromLatin1(asset), SharingStepStyle::success(), parent);
    icon->setObjectName(objectName);
    icon->setFixedSize(size, size);
    return icon;
}

} // namespace

// The two actions are moved into the click handlers at the end rather than kept as members, so
// they live as long as those connections.
FoundStepContentWidget::FoundStepContentWidget(const QString& projectName, std::function<void()> onJoin,
                                               std::function<void()> onCancel, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("FoundStepContentWidget"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);

    QWidget* icon = joinFlowStepIcon(QStringLiteral("foundStepIcon"), kCheckCircleIcon, 48, this);
    auto* title = SharingStepStyle::label(QStringLiteral("projectFound"), tovrin::tr(QStringLiteral("projectFound")),
                                          Font().w600().s18(), this);

    QFrame* box = SharingStepStyle::infoBox(QStringLiteral("foundStepProjectBox"), this);
    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(12, 10, 12, 10);
    boxLayout->setSpacing(4);
    auto* name = SharingStepStyle::label(QStringLiteral("foundStepProjectName"), projectName, Font().w600().s16(), box);
    auto* readyRow = new QHBoxLayout;
    readyRow->setSpacing(6);
    // The stretches at both ends keep the small icon and its label together in the middle of the
    // box.
    readyRow->addStretch(1);
    readyRow->addWidget(joinFlowStepIcon(QStringLiteral("readyToSyncIcon"), kCheckIcon, 14, box));
    readyRow->addWidget(SharingStepStyle::label(QStringLiteral("readyToSync"),
                                                tovrin::tr(QStringLiteral("readyToSync")), Font().w400().s13(), box,
                                                true, false));
    readyRow->addStretch(1);
    boxLayout->addWidget(name);
    boxLayout->addLayout(readyRow);

    m_join =
        SharingStepStyle::primaryButton(QStringLiteral("joinProject"), tovrin::tr(QStringLiteral("joinProject")), this);
    m_cancel = SharingStepStyle::outlinedButton(QStringLiteral("cancel"), tovrin::tr(QStringLiteral("cancel")), this);

    layout->addWidget(icon, 0, Qt::AlignHCenter);
    layout->addWidget(title);
    layout->addWidget(box);
    // This comes on top of the layout's spacing of 12, so the buttons stand 16 below the box.
    layout->addSpacing(4);
    layout->addWidget(m_join);
    layout->addWidget(m_cancel);

    SharingAnimationConstants::iconEntrance(icon);

    // Calling an empty std::function would throw, so without an action the click does nothing.
    // Otherwise the action goes through runGuarded, along with a text naming where it came from.
    connect(m_join, &QPushButton::clicked, this, [onJoin = std::move(onJoin)] {
        if (onJoin) {
            runGuarded(QStringLiteral("found step join"), onJoin);
        }
    });
    // Works as the join handler does, under its own name, so the two can be told apart.
    connect(m_cancel, &QPushButton::clicked, this, [onCancel = std::move(onCancel)] {
        if (onCancel) {
            runGuarded(QStringLiteral("found step cancel"), onCancel);
        }
    });
}

SyncedStepContentWidget::SyncedStepContentWidget(bool syncFeatureOn, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("SyncedStepContentWidget"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);

    m_icon = joinFlowStepIcon(QStringLiteral("syncedStepIcon"), FoundStepContentWidget::kCheckCircleIcon, 56, this);
    // With the sync feature off, the title has the same text as the first line of the box. The
    // title's object name is a fixed one for this reason: it stays the same for both texts and
    // differs from the box line's name.
    const QString titleKey = syncFeatureOn ? QStringLiteral("projectSynced") : QStringLiteral("allDataImported");
    auto* title =
        SharingStepStyle::label(QStringLiteral("syncedStepTitle"), tovrin::tr(titleKey), Font().w600().s18(), this);

    QFrame* box = SharingStepStyle::infoBox(QStringLiteral("syncedStepBox"), this);
    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(12, 10, 12, 10);
    boxLayout->setSpacing(4);
    boxLayout->addWidget(SharingStepStyle::label(
        QStringLiteral("allDataImported"), tovrin::tr(QStringLiteral("allDataImported")), Font().w600().s14(), box));
    // The percentage is a fixed 100 and not a measured value, since this step receives no transfer
    // counts.
    boxLayout->addWidget(SharingStepStyle::label(
        QStringLiteral("percentComplete"),
        tovrin::tr(QStringLiteral("percentComplete"), {{QStringLiteral("percent"), QStringLiteral("100")}}),
        Font().w400().s13(), box, true));

    layout->addWidget(m_icon, 0, Qt::AlignHCenter);
    layout->addWidget(title);
    layout->addWidget(box);

    // The icon is kept in m_icon so that callers can reach it through icon(); the entrance runs
    // once per widget, from here.
    SharingAnimationConstants::iconEntrance(m_icon);
}

} // namespace tovrin
