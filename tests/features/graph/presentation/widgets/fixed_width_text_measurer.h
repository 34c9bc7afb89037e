#pragma once

#include "features/graph/presentation/widgets/text_measurer.h"

#include <QFont>
#include <QHash>
#include <QList>
#include <QString>

namespace tovrin::test {

// Measures every character as perCharacter wide, or a text as the width given for it, so node sizes
// come out exactly. Records the fonts it was asked to measure in.
class FixedWidthTextMeasurer final : public TextMeasurer {
public:
    explicit FixedWidthTextMeasurer(qreal perCharacter = 10, QHash<QString, qreal> widths = {})
        : m_perCharacter(perCharacter), m_widths(std::move(widths)) {}

    qreal width(const QString& text, const QFont& font) const override {
        m_fonts.append(font);
        const auto found = m_widths.constFind(text);
        return found != m_widths.constEnd() ? *found : text.size() * m_perCharacter;
    }

    const QList<QFont>& fonts() const { return m_fonts; }

private:
    qreal m_perCharacter;
    QHash<QString, qreal> m_widths;
    mutable QList<QFont> m_fonts;
};

} // namespace tovrin::test
