/*
 * Cuts long state texts down by trying patterns in a fixed order, the first match deciding the
 * summary.
 */
#include "core/presentation/state/observers/state_formatter.h"

#include <QRegularExpression>

namespace tovrin {

QString StateFormatter::format(const std::optional<StateDescription>& state) {
    return state ? format(*state) : format(nullptr);
}

QString StateFormatter::format(const StateDescription& state) {
    const QString& text = state.text;
    if (text.size() < kSummaryThreshold) {
        return text;
    }
    const QString& type = state.typeName;

    // Searches the whole text, so a status nested deep inside also matches. The pattern is
    // constant and compiled once.
    static const QRegularExpression statusValue(QStringLiteral(R"((\w+Status\.\w+))"));
    if (const auto match = statusValue.match(text); match.hasMatch()) {
        return type + QLatin1Char('(') + match.captured(1) + QLatin1Char(')');
    }

    // Built on each call because it contains the type name, escaped so that its special characters
    // match literally.
    const QRegularExpression enumAfterType(QRegularExpression::escape(type) + QStringLiteral(R"(\((\w+\.\w+))"));
    if (const auto match = enumAfterType.match(text); match.hasMatch()) {
        return type + QLatin1Char('(') + match.captured(1) + QLatin1Char(')');
    }

    static const QRegularExpression braceGroup(QStringLiteral(R"(\{([^}]+)\})"));
    if (const auto match = braceGroup.match(text); match.hasMatch()) {
        const qsizetype commas = match.captured(1).count(QLatin1Char(','));
        if (commas > 0) {
            // Items are commas plus one: "{a, b, c}" gives 3. A group without commas falls through
            // to the line below.
            return type + QStringLiteral("(items: ") + QString::number(commas + 1) + QLatin1Char(')');
        }
    }

    return type + QStringLiteral("(...)");
}

} // namespace tovrin
