/*
 * Shows the actual and the required database version in a bordered panel, with a subtitle that
 * mentions both. The constructor builds the labels without their values and render fills them from
 * the cubit's state, once at the start and again after each state change. In any state other than
 * the initial one the whole widget is hidden.
 */
#include "features/database_recovery/presentation/widgets/version_info_component.h"

#include "core/presentation/style/base/text_styles/c_text_style.h"
#include "core/presentation/widgets/styled_label.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/util/translations.h"
#include "features/database_recovery/presentation/state/downgrade_recovery_cubit.h"
#include "features/database_recovery/presentation/widgets/recovery_panel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace tovrin {
VersionInfoComponent::VersionInfoComponent(std::shared_ptr<DowngradeRecoveryCubit> cubit, QWidget* parent)
    : QWidget(parent), m_cubit(std::move(cubit)) {
    setObjectName(QStringLiteral("versionInfo"));
    const AppColorTokens& tokens = widgetColorTokens(parent);
    auto* panel = new RecoveryPanel(this);
    auto* panelLayout = new QVBoxLayout(panel);
    panelLayout->setContentsMargins(16, 16, 16, 16);
    panelLayout->setSpacing(12);
    m_subtitle = styledLabel(QString(), Font().w400().s14().h15().toFont(), tokens.textSecondary,
                             QStringLiteral("versionInfoSubtitle"), panel);
    panelLayout->addWidget(m_subtitle);

    const QFont labelFont = Font().w500().s14().toFont();
    const QFont valueFont = Font().w700().s14().toFont();
    // Adds one key and value row to the panel and returns the value label for render to fill. The
    // lambda captures locals by reference, which holds because it is called only inside this
    // constructor.
    auto addRow = [&](const QString& key, const QString& name) {
        auto* row = new QHBoxLayout();
        QLabel* label = styledLabel(QString(), labelFont, tokens.textPrimary, name + QStringLiteral("Label"), panel);
        label->setText(tovrin::tr(key));
        QLabel* value = styledLabel(QString(), valueFont, tokens.textPrimary, name + QStringLiteral("Value"), panel);
        value->setWordWrap(false);
        value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // The key label takes all the spare width, which pushes the value to the right edge at its
        // natural size.
        row->addWidget(label, 1);
        row->addWidget(value, 0);
        panelLayout->addLayout(row);
        return value;
    };
    m_actual = addRow(QStringLiteral("downgradeRecovery.actualDbVersion"), QStringLiteral("actualDbVersion"));
    m_required = addRow(QStringLiteral("downgradeRecovery.requiredDbVersion"), QStringLiteral("requiredDbVersion"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(panel);
    connect(m_cubit.get(), &CubitBase::stateChanged, this, [this] { render(); });
    // Has to run after addRow has set both value labels, since render writes to them.
    render();
}

void VersionInfoComponent::render() {
    // The pointer is null when the state is of another type, and it points into the state, so it
    // is used only within this call.
    const auto* initial = m_cubit->state().as<DowngradeRecoveryInitial>();
    // Visibility is set before the early return so that leaving the initial state hides the panel;
    // the labels then keep their old texts unseen.
    setVisible(initial != nullptr);
    if (initial == nullptr) {
        return;
    }
    m_subtitle->setText(tovrin::tr(QStringLiteral("downgradeRecovery.subtitle"),
                                   {{QStringLiteral("version"), QString::number(initial->actualVersion)},
                                    {QStringLiteral("requiredVersion"), QString::number(initial->requiredVersion)}}));
    // The rows show the number with a prefix, such as "v7", while the subtitle receives the bare
    // "7" for its placeholders.
    m_actual->setText(QStringLiteral("v") + QString::number(initial->actualVersion));
    m_required->setText(QStringLiteral("v") + QString::number(initial->requiredVersion));
}

} // namespace tovrin
