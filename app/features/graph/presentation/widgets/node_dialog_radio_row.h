#pragma once

#include <QAbstractButton>

class QLabel;

namespace tovrin {

class RadioButtonWidget;

// One choice of a node dialog: a radio mark before its text, the whole row taking the tap. The dialog
// that holds the rows keeps exactly one of them selected.
class NodeDialogRadioRow final : public QAbstractButton {
    Q_OBJECT
public:
    NodeDialogRadioRow(const QString& text, bool selected, QWidget* parent = nullptr);

    bool isSelected() const;
    void setSelected(bool selected);
    QLabel* label() const { return m_label; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    RadioButtonWidget* m_mark = nullptr;
    QLabel* m_label = nullptr;
    bool m_keyboardFocus = false;
};

} // namespace tovrin
