#include "features/template/presentation/widgets/templates_list_widget.h"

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
