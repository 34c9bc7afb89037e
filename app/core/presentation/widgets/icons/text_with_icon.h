#pragma once

#include <QWidget>

class QLabel;

namespace tovrin {

class CIcon;

// A centred row of a bold white text and an icon after it; the content of a filled InkButton.
class TextWithIcon final : public QWidget {
    Q_OBJECT
public:
    TextWithIcon(const QString& text, const QString& assetPath, qreal iconSize = 20, QWidget* parent = nullptr);

    QLabel* label() const { return m_label; }
    CIcon* icon() const { return m_icon; }

private:
    QLabel* m_label;
    CIcon* m_icon;
};

} // namespace tovrin
