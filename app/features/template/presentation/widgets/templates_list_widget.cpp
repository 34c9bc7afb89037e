#include "features/template/presentation/widgets/templates_list_widget.h"

#include "core/presentation/util/accessible_semantics.h"
#include "core/util/translations.h"
#include "features/template/presentation/widgets/template_semantics_ids.h"

#include <QVBoxLayout>

namespace tovrin {

TemplatesListWidget::TemplatesListWidget(const QList<TemplateEntity>& templates, TemplateCardActions actions,
                                         std::shared_ptr<Scheduler> scheduler, QWidget* parent)
    : QScrollArea(parent) {
    setObjectName(QString::fromLatin1(TemplateSemanticsIds::kList));
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    // The cards are the focus stops; the list itself is named for what it holds and scrolls to the card
    // that takes the focus.
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(tovrin::tr(QStringLiteral("templates")));
    AccessibleSemantics::set(this, QAccessible::List);

    auto* content = new QWidget();
    content->setAutoFillBackground(false);
    auto* layout = new QVBoxLayout(content);
    // A little room at the sides keeps the cards' borders clear of the scroll bar.
    layout->setContentsMargins(2, 2, 2, kBottomRoom);
    layout->setSpacing(kCardGap);
    for (const TemplateEntity& templateEntity : templates) {
        auto* card = new TemplateCardWidget(templateEntity, actions, scheduler, content);
        m_cards.append(card);
        layout->addWidget(card);
    }
    layout->addStretch(1);
    setWidget(content);
}

} // namespace tovrin
