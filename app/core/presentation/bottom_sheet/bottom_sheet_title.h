#pragma once

#include "core/presentation/widgets/buttons/cross_button.h"

#include <QString>
#include <QWidget>

namespace tovrin {

// The header of a sheet: its title centred on one line (cut with an ellipsis when too long) and, at
// the right end, an x button that closes the sheet the header sits in.
class BottomSheetTitle final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 48;

    explicit BottomSheetTitle(const QString& title, QWidget* parent = nullptr);

    QString title() const { return m_title; }
    // The title as it is drawn at the current width.
    QString displayedTitle() const;
    CrossButton* closeButton() const { return m_closeButton; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    // The x button was pressed (the enclosing sheet, if any, is already closing).
    void closeRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QRect titleRect() const;

    QString m_title;
    CrossButton* m_closeButton = nullptr;
};

} // namespace tovrin
