/*
 * Works out the name of a template's next copy in two steps. extractBaseName strips the copy
 * suffixes from the given name, then computeNextCopyName searches the existing names for numbered
 * copies of that base and goes one above the highest. The suffix patterns are function-local
 * statics, built on first use and shared by later calls.
 */
#include "features/template/data/operations/template_copy_name.h"

#include <QRegularExpression>

#include <limits>
#include <stdexcept>

namespace tovrin {

namespace {

// \s and \d without Unicode properties: white space as the regex class has it, ASCII digits only.
const QRegularExpression& numberedCopySuffix() {
    static const QRegularExpression pattern(QStringLiteral(R"(\s*\(Copy \d+\)\z)"));
    return pattern;
}

const QRegularExpression& plainCopySuffixes() {
    static const QRegularExpression pattern(QStringLiteral(R"((\s*\(Copy\))+\z)"));
    return pattern;
}

QString removeSuffix(const QString& text, const QRegularExpression& suffix) {
    const QRegularExpressionMatch match = suffix.match(text);
    return match.hasMatch() ? text.left(match.capturedStart()) : text;
}

} // namespace

// The order matters: "Plan (Copy) (Copy 3)" first loses "(Copy 3)" and then "(Copy)", giving
// "Plan". A name that is nothing but "(Copy 2)" would end up empty, so it is kept.
QString TemplateCopyName::extractBaseName(const QString& name) {
    const QString withoutNumbered = removeSuffix(name, numberedCopySuffix());
    const QString base = removeSuffix(withoutNumbered, plainCopySuffixes()).trimmed();
    return base.isEmpty() ? name.trimmed() : base;
}

QString TemplateCopyName::computeNextCopyName(const QString& name, const QStringList& existingNames) {
    const QString base = extractBaseName(name);
    // The base is escaped, so characters like "+", "(" or "." in it match only themselves.
    const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QRegularExpression::escape(base) + QStringLiteral(R"(\s*\(Copy (\d+)\))")));
    qint64 highest = 0;
    // "Plan (Copy 1)" and "Plan (Copy 4)" lead to "Plan (Copy 5)": gaps are not filled, and
    // without numbered copies the result is number 1.
    for (const QString& existing : existingNames) {
        const QRegularExpressionMatch match = pattern.match(existing);
        if (!match.hasMatch()) {
            continue;
        }
        bool ok = false;
        const qint64 number = match.captured(1).toLongLong(&ok);
        if (!ok) {
            throw std::overflow_error("Copy number does not fit a 64-bit integer");
        }
        highest = std::max(highest, number);
    }
    // Tested before the addition below, because signed overflow is undefined behaviour.
    if (highest == std::numeric_limits<qint64>::max()) {
        throw std::overflow_error("No copy number left after the highest one");
    }
    return base + QStringLiteral(" (Copy ") + QString::number(highest + 1) + QLatin1Char(')');
}

} // namespace tovrin
