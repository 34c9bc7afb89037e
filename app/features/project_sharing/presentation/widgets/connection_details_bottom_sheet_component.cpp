/*
 * Shows an offer's connection data in a bottom sheet, with one copyable field per value and a
 * button that copies everything and closes. The static show() looks up the desktop services,
 * builds the widget and waits on the sheet's task, while the constructor lays out the rows from
 * detailFields(). Both ways of copying meet in copy(), and both ways of closing in closeSheet().
 * The offer is held as a copy and does not change while the sheet is open.
 */
#include "features/project_sharing/presentation/widgets/connection_details_bottom_sheet_component.h"

#include "core/infrastructure/app/service_locator.h"
#include "core/infrastructure/desktop/desktop_services.h"
#include "core/presentation/bottom_sheet/bottom_sheet.h"
#include "core/presentation/bottom_sheet/bottom_sheet_service.h"
#include "core/presentation/style/base/text_styles/c_text_style.h"
#include "core/presentation/toast/app_toast.h"
#include "core/presentation/widgets/buttons/ink_button.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/util/translations.h"
#include "features/project_sharing/presentation/widgets/bottom_sheet_detail_field_widget.h"
#include "features/project_sharing/presentation/widgets/bottom_sheet_header_widget.h"
#include "features/project_sharing/presentation/widgets/bottom_sheet_warning_banner_widget.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QVBoxLayout>

namespace tovrin {

// The offer is taken by value because a coroutine keeps its parameters across the await, whereas a
// reference could outlive the caller's object.
QCoro::Task<void> ConnectionDetailsBottomSheetComponent::show(QWidget* context, QrPayload offer) {
    ServiceLocator& registry = sl();
    // The service is optional: without a registration the pointer is null and copy() uses Qt's
    // clipboard.
    std::shared_ptr<DesktopServices> desktop =
        registry.isRegistered<DesktopServices>() ? registry.get<DesktopServices>() : nullptr;
    auto* content = new ConnectionDetailsBottomSheetComponent(std::move(offer), std::move(desktop));
    auto showing = BottomSheetService::showCustomBottomSheet(context, content);
    co_await std::move(showing);
}

// Fixes both the order of the rows and their keys. Each key serves twice, as the translation key
// of the caption and as the start of the field's object name, so renaming one changes both. The
// row keyed "projectIdOptional" shows the project's name, not its id.
QList<QPair<QString, QString>> ConnectionDetailsBottomSheetComponent::detailFields(const QrPayload& offer) {
    return {
        {QStringLiteral("ipAddress"), offer.ipAddress},
        {QStringLiteral("port"), QString::number(offer.port)},
        {QStringLiteral("projectIdOptional"), offer.projectName},
        {QStringLiteral("oneTimeAccessCodeOtp"), offer.accessCode},
    };
}

ConnectionDetailsBottomSheetComponent::ConnectionDetailsBottomSheetComponent(QrPayload offer,
                                                                             std::shared_ptr<DesktopServices> desktop,
                                                                             QWidget* parent)
    : QWidget(parent), m_offer(std::move(offer)), m_desktop(std::move(desktop)) {
    setObjectName(QStringLiteral("connectionDetailsSheet"));
    setAccessibleName(tovrin::tr(QStringLiteral("connectionDetails")));
    const AppColorTokens& tokens = widgetColorTokens(this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 12, 20, 20);
    column->setSpacing(0);

    m_header = new BottomSheetHeaderWidget(
        tovrin::tr(QStringLiteral("connectionDetails")), [this] { closeSheet(); }, this);
    column->addWidget(m_header);
    column->addSpacing(12);

    for (const auto& [labelKey, value] : detailFields(m_offer)) {
        // The copy gives the lambda a plain variable to capture by value; the list behind the loop
        // is a temporary that is gone when the button is pressed.
        const QString shown = value;
        // The copied value itself is also the toast's message here, while the copy-all button
        // passes the sheet's title.
        auto* field = new BottomSheetDetailFieldWidget(
            tovrin::tr(labelKey), shown, [this, shown] { copy(shown, shown); }, this);
        // Gives names such as "portField", by which a single field can be found.
        field->setObjectName(labelKey + QStringLiteral("Field"));
        m_fields.append(field);
        column->addWidget(field);
        column->addSpacing(12);
    }

    auto* note = new QLabel(tovrin::tr(QStringLiteral("otpRegeneratesEvery")), this);
    note->setObjectName(QStringLiteral("otpRegeneratesEvery"));
    note->setWordWrap(true);
    note->setFont(Font().w400().s12().toFont(note->font()));
    // A changed copy of the label's own palette, so only the text colour differs and the other
    // roles stay.
    QPalette palette = note->palette();
    palette.setColor(QPalette::WindowText, tokens.textSecondary);
    note->setPalette(palette);
    column->addWidget(note);
    column->addSpacing(12);

    column->addWidget(new BottomSheetWarningBannerWidget(this));
    column->addSpacing(16);

    m_copyAll = new InkButton(tovrin::tr(QStringLiteral("copyAll")), {}, this);
    m_copyAll->setObjectName(QStringLiteral("connectionDetailsCopyAll"));
    m_copyAll->setOnTap([this] {
        // Copies first and closes second, because copy() uses this widget as the toast's context.
        copy(connectionDetailsText(m_offer), tovrin::tr(QStringLiteral("connectionDetails")));
        closeSheet();
    });
    column->addWidget(m_copyAll);
}

// The desktop service has priority, and the application's clipboard is used only when there is
// none.
void ConnectionDetailsBottomSheetComponent::copy(const QString& text, const QString& toastMessage) {
    if (m_desktop) {
        m_desktop->setClipboardText(text);
    } else if (QClipboard* clipboard = QGuiApplication::clipboard()) {
        clipboard->setText(text);
    }
    AppToast::show(this, toastMessage, tovrin::tr(QStringLiteral("copiedToClipboard")), ToastType::success);
}

void ConnectionDetailsBottomSheetComponent::closeSheet() {
    // Finds the sheet from this widget at the time of closing, so no pointer to it is stored.
    // Outside a sheet the lookup gives null and nothing happens.
    if (BottomSheet* sheet = BottomSheet::of(this)) {
        sheet->dismiss();
    }
}

} // namespace tovrin
