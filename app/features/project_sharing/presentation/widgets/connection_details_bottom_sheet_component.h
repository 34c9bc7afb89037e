#pragma once

#include "features/project_sharing/domain/entities/qr_payload.h"

#include <QList>
#include <QPair>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <memory>

namespace tovrin {

class BottomSheetDetailFieldWidget;
class BottomSheetHeaderWidget;
class DesktopServices;
class InkButton;

// The connection details of one offer, for typing them in by hand on the joining device: address,
// port, project name and access code, each with a copy icon, and "copyAll" for the four lines at once.
// It shows the offer it was opened with, also after a newer offer replaced it.
class ConnectionDetailsBottomSheetComponent final : public QWidget {
    Q_OBJECT
public:
    // Opens the sheet from the bottom of the window of `context`; completes once it has closed.
    static QCoro::Task<void> show(QWidget* context, QrPayload offer);

    ConnectionDetailsBottomSheetComponent(QrPayload offer, std::shared_ptr<DesktopServices> desktop,
                                          QWidget* parent = nullptr);

    // (label key, value) of the four fields, in the order shown.
    static QList<QPair<QString, QString>> detailFields(const QrPayload& offer);

    const QrPayload& offer() const { return m_offer; }
    BottomSheetHeaderWidget* header() const { return m_header; }
    const QList<BottomSheetDetailFieldWidget*>& fields() const { return m_fields; }
    InkButton* copyAllButton() const { return m_copyAll; }

private:
    void copy(const QString& text, const QString& toastMessage);
    void closeSheet();

    QrPayload m_offer;
    std::shared_ptr<DesktopServices> m_desktop;
    BottomSheetHeaderWidget* m_header = nullptr;
    QList<BottomSheetDetailFieldWidget*> m_fields;
    InkButton* m_copyAll = nullptr;
};

} // namespace tovrin
