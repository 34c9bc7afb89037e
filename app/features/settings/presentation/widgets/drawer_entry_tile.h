#pragma once

#include <QAbstractButton>

#include <functional>

class QLabel;

namespace tovrin {

// One entry of the navigation drawer: an icon and a label on a full-width row; the whole row takes
// the tap and lights up under the pointer.
class DrawerEntryTile final : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int kHeight = 48;
    static constexpr int kIconSize = 20;

    // Takes ownership of icon, which does not take presses.
    DrawerEntryTile(QWidget* icon, const QString& label, std::function<void()> onTap, QWidget* parent = nullptr);

    QString label() const;
    QWidget* icon() const { return m_icon; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    QWidget* m_icon;
    QLabel* m_label;
    std::function<void()> m_onTap;
    bool m_keyboardFocus = false;
};

} // namespace tovrin
