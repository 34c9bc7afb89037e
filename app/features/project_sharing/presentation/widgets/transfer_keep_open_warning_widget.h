#pragma once

#include <QWidget>

class QLabel;

namespace tovrin {

// The notice above a running transfer: closing the application now would cut the project off halfway.
class TransferKeepOpenWarningWidget final : public QWidget {
    Q_OBJECT
public:
    explicit TransferKeepOpenWarningWidget(QWidget* parent = nullptr);

    QLabel* textLabel() const { return m_text; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* m_text = nullptr;
};

} // namespace tovrin
