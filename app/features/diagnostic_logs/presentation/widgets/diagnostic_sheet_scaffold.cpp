/*
 * Supplies the pieces that sheets of the log screens share: a header row with a close button, a
 * guarded way to dismiss the enclosing sheet, and a section heading. The header falls back on that
 * dismissal when its caller gives no close action. The layout and label are returned without a
 * parent, so the caller must add them to its own layout.
 */
#include "features/diagnostic_logs/presentation/widgets/diagnostic_sheet_scaffold.h"

#include "core/presentation/bottom_sheet/bottom_sheet.h"
#include "core/presentation/widgets/buttons/svg_icon_button.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/util/translations.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>

namespace tovrin {

QHBoxLayout* diagnosticsSheetHeader(QWidget* sheetContent, const QString& title, const QString& closeName,
                                    std::function<void()> onClose, bool centred) {
    const AppColorTokens& tokens = widgetColorTokens(sheetContent);
    auto* header = new QHBoxLayout();
    // The leading gap of 32 matches the close button, 20 for the icon and 6 on either side, so the
    // title is centred on the whole row.
    if (centred) {
        header->addSpacing(32);
    }
    auto* label = new QLabel(title);
    if (centred) {
        label->setAlignment(Qt::AlignCenter);
    }
    QFont font = label->font();
    font.setPixelSize(17);
    font.setBold(true);
    label->setFont(font);
    header->addWidget(label, 1);
    if (!onClose) {
        // The button's callback may outlive the content, so it holds a guarded pointer that turns
        // null once the widget is destroyed.
        const QPointer<QWidget> content(sheetContent);
        onClose = [content] {
            if (!content.isNull()) {
                dismissDiagnosticsSheet(content);
            }
        };
    }
    auto* close =
        new SvgIconButton(20, QStringLiteral("assets/icons/x.svg"), std::move(onClose), tokens.textPrimary, 6);
    close->setObjectName(closeName);
    close->setAccessibleName(tovrin::tr(QStringLiteral("close")));
    close->setToolTip(close->accessibleName());
    header->addWidget(close);
    return header;
}

void dismissDiagnosticsSheet(QWidget* sheetContent) {
    // Content outside a bottom sheet is left alone, and a second request during the closing is
    // ignored.
    if (BottomSheet* sheet = BottomSheet::of(sheetContent); sheet != nullptr && !sheet->isClosing()) {
        sheet->dismiss();
    }
}

QLabel* diagnosticsSheetSection(const QString& text, const QColor& color) {
    auto* label = new QLabel(text.toUpper());
    QFont font = label->font();
    font.setPixelSize(11);
    font.setBold(true);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 1);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

} // namespace tovrin
