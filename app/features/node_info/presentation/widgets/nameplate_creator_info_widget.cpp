/*
 * Builds two stacked labels, time above creator, once from the state given to the constructor.
 * Nothing here updates them later, so a changed state needs a new widget.
 */
#include "features/node_info/presentation/widgets/nameplate_creator_info_widget.h"

#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/util/time_format.h"
#include "core/util/translations.h"

#include <QLabel>
#include <QVBoxLayout>

namespace tovrin {

NameplateCreatorInfoWidget::NameplateCreatorInfoWidget(const GeneralDataLoaded& state, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("nameplateCreatorInfo"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    // Without a creation time both labels stay null and the creator is left out too, even if a
    // name is known.
    if (!state.createdAt) {
        return;
    }
    const AppColorTokens& tokens = widgetColorTokens(this);
    const QString time = formatDateTime(TimeFormatContext::fromSystemLocale(), state.createdAt->toLocal());
    const QString creator = tovrin::tr(QStringLiteral("createdBy")) + QStringLiteral(" ") +
                            state.creatorName.value_or(tovrin::tr(QStringLiteral("unknownDevice")));
    m_time = new QLabel(time, this);
    m_time->setObjectName(QStringLiteral("nameplateCreatedAt"));
    m_creator = new QLabel(creator, this);
    m_creator->setObjectName(QStringLiteral("nameplateCreatedBy"));
    // The order of this list is the order on screen. Colour and accessible name are set on both
    // labels alike.
    for (QLabel* label : {m_time, m_creator}) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, tokens.textSecondary);
        label->setPalette(palette);
        label->setAccessibleName(label->text());
        layout->addWidget(label);
    }
    // Lets the pair be read as one phrase: the time, a comma, then the creator text.
    setAccessibleName(time + QStringLiteral(", ") + creator);
}

} // namespace tovrin
