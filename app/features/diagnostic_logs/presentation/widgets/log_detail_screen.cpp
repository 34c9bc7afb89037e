/*
 * Lays out one log record as a full page, built once in the constructor and left unchanged
 * afterwards. The constructor stacks a badge box, key-value rows and labelled blocks into a
 * scrolling column under an app bar, leaving out optional parts the record lacks. addRow and
 * addBlock supply the frame around a value, while valueLabel makes the selectable label and names
 * it with its translation key, which is how field() finds it later. The screen holds its own
 * record, so copying reads the data that was shown, and going back is only signalled for the owner
 * to handle.
 */
#include "features/diagnostic_logs/presentation/widgets/log_detail_screen.h"

#include "core/infrastructure/desktop/desktop_services.h"
#include "core/presentation/toast/app_toast.h"
#include "core/presentation/widgets/bars/base_app_bar.h"
#include "core/presentation/widgets/buttons/svg_icon_button.h"
#include "core/util/translations.h"
#include "features/diagnostic_logs/presentation/state/log_viewer_helpers.h"

#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tovrin {

namespace {

// The colour is taken by value, so the caller's keeps its own alpha. Alpha runs from 0 to 255, so
// 128 is about half opacity.
QColor logDetailAlpha(QColor color, int alpha) {
    color.setAlpha(alpha);
    return color;
}

QFrame* logDetailBox(const QColor& color) {
    auto* box = new QFrame();
    box->setObjectName(QStringLiteral("logDetailBox"));
    // The selector names this one frame because QLabel derives from QFrame: a bare QFrame rule
    // would also give the labels inside the box a background and rounded corners. HexArgb keeps
    // the alpha channel in the colour text.
    box->setStyleSheet(QStringLiteral("QFrame#logDetailBox { background: %1; border-radius: 10px; }")
                           .arg(color.name(QColor::HexArgb)));
    return box;
}

QLabel* logDetailBadge(const QString& text, const QColor& color) {
    auto* badge = new QLabel(text);
    // One colour gives all three parts: as passed in for the text, at alpha 26 of 255 (about 10%)
    // for the fill and at 77 (about 30%) for the border.
    badge->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border: 1px solid %3; border-radius: 6px;"
                                        " padding: 2px 8px; font-weight: 600; }")
                             .arg(color.name(QColor::HexArgb), logDetailAlpha(color, 26).name(QColor::HexArgb),
                                  logDetailAlpha(color, 77).name(QColor::HexArgb)));
    return badge;
}

} // namespace

LogDetailScreen::LogDetailScreen(HistoryLogRecord record, LogHistoryViewTheme theme,
                                 std::shared_ptr<DesktopServices> desktop, QWidget* parent)
    : QWidget(parent), m_record(std::move(record)), m_theme(std::move(theme)), m_desktop(std::move(desktop)) {
    setObjectName(QStringLiteral("diagnosticLogs.logDetail"));
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, m_theme.backgroundColor);
    setPalette(palette);
    // A plain child widget does not paint its palette's window colour unless this is set; the
    // scrolled content below needs the same treatment.
    setAutoFillBackground(true);

    m_back = new SvgIconButton(
        24, QStringLiteral("assets/icons/arrow-left.svg"), [this] { Q_EMIT backRequested(); }, m_theme.textColor, 6);
    m_back->setObjectName(QStringLiteral("diagnosticLogs.logDetail.back"));
    m_back->setAccessibleName(tovrin::tr(QStringLiteral("back")));
    m_back->setToolTip(m_back->accessibleName());
    m_copy = new SvgIconButton(
        22, QStringLiteral("assets/icons/copy.svg"), [this] { copyRawLog(); }, m_theme.textColor, 8);
    m_copy->setObjectName(QStringLiteral("diagnosticLogs.copyRawLog"));
    m_copy->setAccessibleName(tovrin::tr(QStringLiteral("diagnosticLogs.copyRawLog")));
    m_copy->setToolTip(m_copy->accessibleName());
    auto* title = new QLabel(tovrin::tr(QStringLiteral("diagnosticLogs.logDetail")));
    QFont titleFont = title->font();
    titleFont.setPixelSize(18);
    titleFont.setBold(true);
    title->setFont(titleFont);
    BaseAppBar::Options options;
    options.leading = m_back;
    options.title = title;
    options.action = m_copy;
    options.background = m_theme.backgroundColor;
    options.showDrawerButton = false;
    options.toolbarHeight = 56;
    options.leadingWidth = 56;
    options.titleSpacing = 0;
    auto* appBar = new BaseAppBar(options, this);

    auto* content = new QWidget();
    content->setObjectName(QStringLiteral("diagnosticLogs.logDetail.content"));
    content->setAutoFillBackground(true);
    content->setPalette(palette);
    auto* body = new QVBoxLayout(content);
    body->setContentsMargins(16, 12, 16, 32);
    body->setSpacing(12);

    const QColor category = m_theme.colorFor(m_record.key());
    const QColor level = logLevelColor(m_record, m_theme);
    const QString levelText = historyLevelName(m_record).toUpper();

    QFrame* badges = logDetailBox(m_theme.cardColor);
    auto* badgeRow = new QHBoxLayout(badges);
    badgeRow->setContentsMargins(12, 12, 12, 12);
    auto* categoryBadge = logDetailBadge(m_record.key(), category);
    categoryBadge->setObjectName(QStringLiteral("diagnosticLogs.logDetail.categoryBadge"));
    auto* levelBadge = logDetailBadge(levelText, level);
    levelBadge->setObjectName(QStringLiteral("diagnosticLogs.logDetail.levelBadge"));
    badgeRow->addWidget(categoryBadge);
    badgeRow->addWidget(levelBadge);
    badgeRow->addStretch();
    body->addWidget(badges);

    QFrame* rows = logDetailBox(m_theme.cardColor);
    auto* rowsLayout = new QVBoxLayout(rows);
    rowsLayout->setContentsMargins(12, 12, 12, 12);
    // Category and level appear both as badge and as row. The badges carry their own object names,
    // so field("diagnosticLogs.category") finds the row value.
    addRow(rowsLayout, QStringLiteral("diagnosticLogs.timestamp"), fullLogTimestamp(m_record.time), m_theme.textColor,
           false);
    addRow(rowsLayout, QStringLiteral("diagnosticLogs.category"), m_record.key(), category, false);
    addRow(rowsLayout, QStringLiteral("diagnosticLogs.level"), levelText, level, false);
    // An empty tag counts as no tag, so field("diagnosticLogs.source") is null in both cases.
    if (m_record.tag && !m_record.tag->isEmpty()) {
        addRow(rowsLayout, QStringLiteral("diagnosticLogs.source"), *m_record.tag, m_theme.textColor, false);
    }
    body->addWidget(rows);

    addBlock(body, QStringLiteral("diagnosticLogs.message"),
             valueLabel(QStringLiteral("diagnosticLogs.message"), m_record.message, m_theme.textColor, false,
                        QFont::DemiBold));
    // The table needs named members, and it.key() below is meaningful only for an object, so other
    // kinds of data get no block.
    if (m_record.data && m_record.data->is_object() && !m_record.data->empty()) {
        auto* table = new QWidget();
        auto* grid = new QGridLayout(table);
        grid->setContentsMargins(0, 0, 0, 0);
        grid->setColumnMinimumWidth(0, 120);
        grid->setColumnStretch(1, 1);
        int row = 0;
        for (auto it = m_record.data->begin(); it != m_record.data->end(); ++it, ++row) {
            const QString key = QString::fromStdString(it.key());
            // The empty key leaves this label unnamed, so a lookup by name reaches the value
            // beside it and not the caption.
            QLabel* keyLabel = valueLabel(QString(), key, logDetailAlpha(m_theme.textColor, 128), true, QFont::Normal);
            keyLabel->setFixedWidth(120);
            grid->addWidget(keyLabel, row, 0, Qt::AlignTop);
            // A data key such as "userId" gives the name "diagnosticLogs.data.userId", which
            // field() accepts like the fixed keys.
            QLabel* value = valueLabel(QStringLiteral("diagnosticLogs.data.") + key, formatLogValue(key, it.value()),
                                       m_theme.textColor, isMonospaceKey(key), QFont::Normal);
            grid->addWidget(value, row, 1);
        }
        addBlock(body, QStringLiteral("diagnosticLogs.data"), table);
    }
    const QColor error = m_theme.colorFor(QStringLiteral("error"));
    // Unlike the stack trace below, an error that is present but empty still gets its block.
    if (m_record.error) {
        addBlock(body, QStringLiteral("diagnosticLogs.exception"),
                 valueLabel(QStringLiteral("diagnosticLogs.exception"), *m_record.error, error, true, QFont::Normal));
    }
    if (m_record.stackTrace && !m_record.stackTrace->isEmpty()) {
        addBlock(
            body, QStringLiteral("diagnosticLogs.stackTrace"),
            valueLabel(QStringLiteral("diagnosticLogs.stackTrace"), *m_record.stackTrace, error, true, QFont::Normal));
    }
    // Uses the same toText() call as copyRawLog(), so the page shows the text that is put on the
    // clipboard.
    addBlock(body, QStringLiteral("diagnosticLogs.raw"),
             valueLabel(QStringLiteral("diagnosticLogs.raw"), m_record.toText(), logDetailAlpha(m_theme.textColor, 179),
                        true, QFont::Normal));
    // Takes up spare height so a short record stays packed at the top.
    body->addStretch();

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("diagnosticLogs.logDetail.scroll"));
    // Makes the content follow the viewport's width, which lets the wrapping labels break their
    // lines instead of running off to the side.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(content);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(appBar);
    layout->addWidget(scroll, 1);
}

QLabel* LogDetailScreen::field(const QString& key) const {
    return findChild<QLabel*>(key);
}

QLabel* LogDetailScreen::valueLabel(const QString& key, const QString& text, const QColor& color, bool mono,
                                    int weight) {
    auto* label = new QLabel(text);
    if (!key.isEmpty()) {
        label->setObjectName(key);
        // Keeps the first two dot-separated parts, so "diagnosticLogs.data.userId" is announced
        // with the translation of "diagnosticLogs.data".
        label->setAccessibleName(tovrin::tr(key.section(u'.', 0, 1)));
    }
    // Log text may hold angle-bracket tags, which QLabel's automatic format detection could render
    // as rich text instead of showing them as written.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Selecting by keyboard needs focus, and this lets both Tab and a click give it.
    label->setFocusPolicy(Qt::StrongFocus);
    QFont font = mono ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : label->font();
    font.setWeight(static_cast<QFont::Weight>(weight));
    label->setFont(font);
    label->setProperty("monospace", mono);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

// The key serves twice: translated it is the caption, and untranslated it becomes the value
// label's object name. The fixed caption width lines up the values of successive rows.
void LogDetailScreen::addRow(QVBoxLayout* layout, const QString& key, const QString& value, const QColor& color,
                             bool mono) {
    auto* row = new QHBoxLayout();
    auto* label = new QLabel(tovrin::tr(key));
    label->setFixedWidth(90);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, logDetailAlpha(m_theme.textColor, 128));
    label->setPalette(palette);
    row->addWidget(label, 0, Qt::AlignTop);
    row->addWidget(valueLabel(key, value, color, mono, QFont::Normal), 1);
    layout->addLayout(row);
}

// Appends a heading and a box to the layout. The content should come without a parent: adding it
// to the box's layout hands it to the box, which then deletes it.
void LogDetailScreen::addBlock(QVBoxLayout* layout, const QString& key, QWidget* content) {
    auto* heading = new QLabel(tovrin::tr(key).toUpper());
    QFont font = heading->font();
    font.setPixelSize(11);
    font.setBold(true);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 1);
    heading->setFont(font);
    QPalette palette = heading->palette();
    palette.setColor(QPalette::WindowText, logDetailAlpha(m_theme.textColor, 102));
    heading->setPalette(palette);
    layout->addWidget(heading);
    QFrame* box = logDetailBox(m_theme.cardColor);
    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(12, 12, 12, 12);
    boxLayout->addWidget(content);
    layout->addWidget(box);
}

void LogDetailScreen::copyRawLog() {
    if (m_desktop) {
        m_desktop->setClipboardText(m_record.toText());
    }
    AppToast::show(this, tovrin::tr(QStringLiteral("diagnosticLogs.copiedToClipboard")),
                   tovrin::tr(QStringLiteral("copiedToClipboard")), ToastType::success);
}

} // namespace tovrin
