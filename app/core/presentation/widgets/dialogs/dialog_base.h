#pragma once

#include <QWidget>

class QVBoxLayout;

namespace tovrin {

// The frame of the application's dialogs: a surface box with rounded corners, as high as its
// content, holding the content, then the confirming button, then the cancelling one, one under the
// other. Any of the three may be null.
class DialogBase final : public QWidget {
    Q_OBJECT
public:
    DialogBase(QWidget* confirm, QWidget* cancel, QWidget* content, QWidget* parent = nullptr);

    QWidget* confirm() const { return m_confirm; }
    QWidget* cancel() const { return m_cancel; }
    QWidget* content() const { return m_content; }

    static constexpr qreal kCornerRadius = 12;
    static constexpr int kPadding = 24;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* m_confirm;
    QWidget* m_cancel;
    QWidget* m_content;
};

} // namespace tovrin
