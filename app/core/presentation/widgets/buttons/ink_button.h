#pragma once

#include <QAbstractButton>
#include <QColor>

#include <functional>
#include <optional>

namespace tovrin {

class CircularProgressIndicator;
class InkRipple;

struct InkButtonBorder {
    QColor color;
    qreal width = 1;
};

// The standard full-width button: a filled rectangle (corner radius 10) with an optional border and
// a press ripple, holding a bold centred label or a custom child. While loading it shows a spinner in
// the content colour instead and ignores presses, keeping its size.
class InkButton : public QAbstractButton {
    Q_OBJECT
public:
    InkButton(const QString& label, std::function<void()> onTap, QWidget* parent = nullptr);

    const QString& label() const { return m_label; }
    void setLabel(const QString& label);
    void setOnTap(std::function<void()> onTap);
    // Default: textPrimary.
    void setFillColor(std::optional<QColor> color);
    // Default: onPrimary. Used by the label and the spinner.
    void setContentColor(std::optional<QColor> color);
    void setBorder(std::optional<InkButtonBorder> border);
    // Replaces the label by a child widget (owned by the button; it does not take presses).
    void setChild(QWidget* child);
    void setLoading(bool loading);

    QColor fillColor() const;
    QColor contentColor() const;
    const std::optional<InkButtonBorder>& border() const { return m_border; }
    QWidget* child() const { return m_child; }
    bool isLoading() const { return m_loading; }
    CircularProgressIndicator* spinner() const { return m_spinner; }
    // The focus ring shows: the focus came by the keyboard or was put here for it, not by a click.
    bool showsFocusRing() const { return hasFocus() && m_keyboardFocus; }

    // Whether focus arriving for `reason` is marked, given whether it was marked before it left.
    static bool showsFocusFor(Qt::FocusReason reason, bool shownBefore);
    // Whether the mark survives the focus leaving for `reason` (the window or a popup takes it for a while).
    static bool keepsFocusMarkOnLeaving(Qt::FocusReason reason);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutContent();
    void setButtonText(const QString& label);

    QString m_label;
    std::function<void()> m_onTap;
    std::optional<QColor> m_fill;
    std::optional<QColor> m_content;
    std::optional<InkButtonBorder> m_border;
    QWidget* m_child = nullptr;
    bool m_loading = false;
    bool m_keyboardFocus = false;
    CircularProgressIndicator* m_spinner;
    InkRipple* m_ripple;
};

} // namespace tovrin
