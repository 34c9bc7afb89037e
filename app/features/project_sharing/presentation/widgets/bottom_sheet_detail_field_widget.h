#pragma once

#include <QString>
#include <QWidget>

#include <functional>

class QLabel;

namespace tovrin {

class SvgIconButton;

// One connection detail: its label, and below it the value in a bordered box on one line (cut with an
// ellipsis when too long) with a copy icon that runs the copy action.
class BottomSheetDetailFieldWidget final : public QWidget {
    Q_OBJECT
public:
    BottomSheetDetailFieldWidget(const QString& label, const QString& value, std::function<void()> onCopy,
                                 QWidget* parent = nullptr);

    const QString& label() const { return m_label; }
    const QString& value() const { return m_value; }
    // The value as drawn at the current width.
    QString displayedValue() const;
    SvgIconButton* copyButton() const { return m_copy; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void elide();

    QString m_label;
    QString m_value;
    QWidget* m_box = nullptr;
    QLabel* m_valueLabel = nullptr;
    SvgIconButton* m_copy = nullptr;
};

} // namespace tovrin
