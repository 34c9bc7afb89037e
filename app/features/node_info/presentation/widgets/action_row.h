#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QString>

#include <functional>
#include <optional>

namespace tovrin {

// One row of an action sheet: the 20-point icon, 12 apart from the 16-point label, both in the given
// colour (the normal text colour without one), 14 above and below; a tap anywhere on the row runs the
// action.
class ActionRow final : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int kIconSize = 20;
    static constexpr int kGap = 12;
    static constexpr int kVerticalPadding = 14;
    static constexpr int kLabelPointSize = 16;

    ActionRow(QString iconAsset, QString label, std::function<void()> onTap, std::optional<QColor> color = std::nullopt,
              QWidget* parent = nullptr);

    const QString& iconAsset() const { return m_iconAsset; }
    const std::optional<QColor>& color() const { return m_color; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_iconAsset;
    std::optional<QColor> m_color;
    std::function<void()> m_onTap;
};

} // namespace tovrin
