#pragma once

#include <QFont>
#include <QString>

#include <memory>

namespace tovrin {

// Measures text as the graph draws it, so node sizes can be checked with a fake of fixed widths.
class TextMeasurer {
public:
    virtual ~TextMeasurer() = default;
    // The width of the text laid out on one line, left to right, with no width limit, in the font.
    virtual qreal width(const QString& text, const QFont& font) const = 0;
};

// Measures with the font's own metrics, the font the boxes are painted in.
class FontTextMeasurer final : public TextMeasurer {
public:
    qreal width(const QString& text, const QFont& font) const override;

    static std::shared_ptr<const TextMeasurer> shared();
};

} // namespace tovrin
