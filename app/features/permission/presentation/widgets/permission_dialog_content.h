#pragma once

#include "features/permission/domain/entities/app_permission_type.h"

#include <QPointer>
#include <QWidget>

class QLabel;

namespace tovrin {

// The body shared by the permission dialogs: a centred title over a centred description, 8 apart.
// A close button handed to setCloseButton sits over the top right corner of the text, 10 beyond it
// both ways; the body keeps that margin so the button is not clipped, and the title keeps clear of it.
class PermissionDialogContent : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTitleSpacing = 8;
    static constexpr int kCloseButtonOverhang = 10;

    AppPermissionType type() const { return m_type; }
    QLabel* titleLabel() const { return m_title; }
    QLabel* descriptionLabel() const { return m_description; }

    // Takes the button over as a child and keeps it at the top right corner.
    void setCloseButton(QWidget* button);
    QWidget* closeButton() const { return m_closeButton; }

    QSize sizeHint() const override;

protected:
    PermissionDialogContent(AppPermissionType type, const QString& titleKey, const QString& descriptionKey,
                            QWidget* parent);

    void resizeEvent(QResizeEvent* event) override;

private:
    void placeCloseButton();

    AppPermissionType m_type;
    QLabel* m_title = nullptr;
    QLabel* m_description = nullptr;
    QPointer<QWidget> m_closeButton;
};

} // namespace tovrin
