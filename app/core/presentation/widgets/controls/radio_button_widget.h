#pragma once

#include <QWidget>

namespace tovrin {

// The radio mark: a ring that is filled with a dot when selected. It takes no input; the row that
// holds it handles the tap. A checkable button holding the mark as a direct child is exposed to
// assistive technology as a radio button (checked when chosen; toggling it chooses it, as a click does).
class RadioButtonWidget final : public QWidget {
    Q_OBJECT
public:
    explicit RadioButtonWidget(bool selected, int diameter = 20, QWidget* parent = nullptr);

    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);
    int diameter() const { return m_diameter; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_selected;
    int m_diameter;
};

} // namespace tovrin
