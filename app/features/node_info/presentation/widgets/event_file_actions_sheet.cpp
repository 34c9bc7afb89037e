/*
 * Fills a column with a title and one clickable row per action, split by thin lines. The
 * constructor takes the callbacks apart and moves each into the click handler of its row, so the
 * widget itself keeps none of them. The bottom sheet around the content is looked up only at the
 * click, starting from the row, so the widget needs no pointer to it.
 */
#include "features/node_info/presentation/widgets/event_file_actions_sheet.h"

#include "core/presentation/bottom_sheet/bottom_sheet.h"
#include "core/presentation/bottom_sheet/bottom_sheet_title.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/util/translations.h"
#include "features/node_info/presentation/widgets/action_row.h"

#include <QFrame>
#include <QPointer>
#include <QVBoxLayout>

namespace tovrin {

namespace {

constexpr int kSheetSideInset = 16;

// A plain frame line is drawn in the WindowText colour, so that palette entry is what tints it.
// The colour is read from the parent's tokens once, when the line is made.
QFrame* sheetDivider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFixedHeight(1);
    QPalette palette = line->palette();
    palette.setColor(QPalette::WindowText, widgetColorTokens(parent).borderLight);
    line->setPalette(palette);
    return line;
}

} // namespace

EventFileActionsSheet::EventFileActionsSheet(QString absolutePath, EventAttachment attachment, Actions actions,
                                             QWidget* parent)
    : QWidget(parent), m_absolutePath(std::move(absolutePath)), m_attachment(std::move(attachment)) {
    setObjectName(QStringLiteral("eventFileActionsSheet"));
    setAccessibleName(m_attachment.fileName());
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kSheetSideInset, 0, kSheetSideInset, kSheetSideInset);
    column->setSpacing(0);
    // Reads the member, since the parameter has been moved from by now.
    auto* title = new BottomSheetTitle(m_attachment.fileName(), this);
    title->setObjectName(QStringLiteral("eventFileActionsTitle"));
    column->addWidget(title);
    m_openRow = addRow(QStringLiteral("assets/icons/external-link.svg"), QStringLiteral("open"),
                       std::move(actions.open), std::nullopt);
    m_openRow->setObjectName(QStringLiteral("eventFileOpen"));
    column->addWidget(m_openRow);
    column->addWidget(sheetDivider(this));
    m_shareRow = addRow(QStringLiteral("assets/icons/share.svg"), QStringLiteral("share"), std::move(actions.share),
                        std::nullopt);
    m_shareRow->setObjectName(QStringLiteral("eventFileShare"));
    column->addWidget(m_shareRow);
    // The divider is added under the same condition as the row below it, so a sheet without that
    // row does not end in a line.
    if (actions.remove) {
        column->addWidget(sheetDivider(this));
        m_deleteRow = addRow(QStringLiteral("assets/icons/delete.svg"), QStringLiteral("delete"),
                             std::move(actions.remove), widgetColorTokens(this).error);
        m_deleteRow->setObjectName(QStringLiteral("eventFileDelete"));
        column->addWidget(m_deleteRow);
    }
}

// Makes a row owned by this widget and wires its click, but leaves naming it and adding it to the
// column to the constructor.
ActionRow* EventFileActionsSheet::addRow(const QString& icon, const QString& labelKey, std::function<void()> action,
                                         std::optional<QColor> color) {
    auto* row = new ActionRow(icon, tovrin::tr(labelKey), {}, std::move(color), this);
    const QPointer<ActionRow> guard(row);
    // The sheet goes first, so that what the action opens (a dialog, the desktop) is not under it.
    row->connect(row, &QAbstractButton::clicked, row, [guard, action = std::move(action)] {
        if (BottomSheet* sheet = guard.isNull() ? nullptr : BottomSheet::of(guard)) {
            sheet->dismiss();
        }
        // With an empty action the click still closes the sheet, and a row that is in no bottom
        // sheet still runs its action.
        if (action) {
            action();
        }
    });
    return row;
}

} // namespace tovrin
