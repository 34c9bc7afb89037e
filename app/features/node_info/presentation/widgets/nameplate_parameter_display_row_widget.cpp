#include "features/node_info/presentation/widgets/nameplate_parameter_display_row_widget.h"

#include "core/presentation/widgets/buttons/svg_icon_button.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/util/translations.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>

namespace tovrin {
namespace {

QLabel* nameplateRowLabel(const QString& text, bool medium, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    QFont font = label->font();
    font.setPointSize(NameplateParameterDisplayRowWidget::kFontPointSize);
    if (medium) {
        font.setWeight(QFont::Medium);
    }
    label->setFont(font);
    // Ten lines at most; a longer text is cut (the limit of 50 characters keeps real texts well inside).
    label->setMaximumHeight(QFontMetrics(font).lineSpacing() * NameplateParameterDisplayRowWidget::kMaxLines);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    return label;
}

} // namespace

QString NameplateParameterDisplayRowWidget::emptyValueText() {
    return QString(QChar(0x2014));
}

NameplateParameterDisplayRowWidget::NameplateParameterDisplayRowWidget(const GeneralData& row, int index,
                                                                       Actions actions,
                                                                       std::shared_ptr<Scheduler> scheduler,
                                                                       QWidget* parent)
    : QWidget(parent), m_index(index), m_actions(std::move(actions)), m_scheduler(std::move(scheduler)) {
    setObjectName(QStringLiteral("nameplateParameterRow_") + row.id());
    const QString shownValue = row.value().isEmpty() ? emptyValueText() : row.value();
    setAccessibleName(row.key() + QStringLiteral(": ") + shownValue);
    setAccessibleDescription(tovrin::tr(QStringLiteral("nameplate.rowHint")));
    const AppColorTokens& tokens = widgetColorTokens(this);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 10, 4, 10);
    layout->setSpacing(8);
    layout->addWidget(new NameplateDragHandle({}, this), 0, Qt::AlignVCenter);
    m_key = nameplateRowLabel(row.key(), false, tokens.textPrimary, this);
    m_key->setObjectName(QStringLiteral("nameplateParameterKey"));
    m_value = nameplateRowLabel(shownValue, !row.value().isEmpty(),
                                row.value().isEmpty() ? tokens.textTertiary : tokens.textPrimary, this);
    m_value->setObjectName(QStringLiteral("nameplateParameterValue"));
    layout->addWidget(m_key, 1);
    layout->addWidget(m_value, 1);
    m_options =
        new SvgIconButton(16, QStringLiteral("assets/icons/dots-vertical.svg"), {}, tokens.textSecondary, 6, this);
    m_options->setObjectName(QStringLiteral("nameplateParameterOptions"));
    m_options->setAccessibleName(tovrin::tr(QStringLiteral("nameplate.rowOptions")));
    // The menu opens on the press, where the press is.
    m_options->installEventFilter(this);
    layout->addWidget(m_options, 0, Qt::AlignVCenter);
}

bool NameplateParameterDisplayRowWidget::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_options && event->type() == QEvent::MouseButtonPress) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton && m_actions.onOptions) {
            m_actions.onOptions(mouse->globalPosition().toPoint());
        }
    }
    return QWidget::eventFilter(watched, event);
}

void NameplateParameterDisplayRowWidget::mousePressEvent(QMouseEvent* event) {
    event->accept();
    const QPoint global = event->globalPosition().toPoint();
    if (event->button() == Qt::RightButton) {
        if (m_actions.onOptions) {
            m_actions.onOptions(global);
        }
        return;
    }
    if (event->button() != Qt::LeftButton) {
        return;
    }
    m_pressed = true;
    m_dragging = false;
    m_longPress = m_scheduler->singleShot(kLongPress, [this, global] {
        if (!m_pressed) {
            return;
        }
        m_dragging = true;
        if (m_actions.drag.onStart) {
            m_actions.drag.onStart(global);
        }
    });
}

void NameplateParameterDisplayRowWidget::mouseMoveEvent(QMouseEvent* event) {
    if (m_dragging && m_actions.drag.onMove) {
        m_actions.drag.onMove(event->globalPosition().toPoint());
    }
}

void NameplateParameterDisplayRowWidget::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !m_pressed) {
        return;
    }
    m_pressed = false;
    m_longPress.cancel();
    if (m_dragging) {
        m_dragging = false;
        if (m_actions.drag.onEnd) {
            m_actions.drag.onEnd(event->globalPosition().toPoint());
        }
        return;
    }
    if (rect().contains(event->position().toPoint()) && m_actions.onStartEditing) {
        m_actions.onStartEditing();
    }
}

} // namespace tovrin
