#pragma once

#include "features/template/presentation/widgets/template_card_widget.h"

#include <QList>
#include <QScrollArea>

namespace tovrin {

// The templates as cards, in the list's order (newest first), with room under the last card so the
// floating button does not cover it.
class TemplatesListWidget final : public QScrollArea {
    Q_OBJECT
public:
    static constexpr int kCardGap = 12;
    static constexpr int kBottomRoom = 88;

    TemplatesListWidget(const QList<TemplateEntity>& templates, TemplateCardActions actions,
                        std::shared_ptr<Scheduler> scheduler = nullptr, QWidget* parent = nullptr);

    const QList<TemplateCardWidget*>& cards() const { return m_cards; }

private:
    QList<TemplateCardWidget*> m_cards;
};

} // namespace tovrin
