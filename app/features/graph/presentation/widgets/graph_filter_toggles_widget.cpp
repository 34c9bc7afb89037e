/*
 * Turns one filter type into a column of on/off rows and reports switch presses as a type and a
 * value. A press goes from the switch through the row's callback to the owner; neither the row nor
 * the menu updates its stored state then. The new filter comes back through setFilterType, which
 * works out each row again from the row's type. The menu paints the line between the markers, and
 * the rows, as its children, paint over it.
 */
#include "features/graph/presentation/widgets/graph_filter_toggles_widget.h"

#include "core/presentation/extensions/node_type_presentation.h"
#include "core/presentation/style/base/text_styles/c_text_style.h"
#include "core/presentation/widgets/buttons/svg_icon_button.h"
#include "core/presentation/widgets/controls/filter_switch.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/util/translations.h"
#include "core/util/uncaught_error.h"
#include "features/graph/presentation/widgets/graph_semantics_ids.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace tovrin {

namespace {

constexpr int kMarkerSize = 10;
constexpr int kSwatchSize = 14;
constexpr int kToggleRowHeight = 48;
constexpr int kMarkerLeft = 4;

int typeIndex(NodeType type) {
    return static_cast<int>(type);
}

} // namespace

// Compares the numeric values of the enum, so the order of the types in NodeType decides the
// result. With system, subsystem, item and part in ascending order, a filter of item shows the
// first three and hides part.
bool isTypeShownByFilter(NodeType type, NodeType filterType) {
    return typeIndex(type) <= typeIndex(filterType);
}

// ---- row ----

FilterToggleWidget::FilterToggleWidget(NodeType type, bool isOn, std::function<void(NodeType, bool)> onChanged,
                                       QWidget* parent)
    : QWidget(parent), m_type(type), m_on(isOn) {
    setObjectName(GraphSemanticsIds::filterToggle(type));
    setAccessibleName(localizedName(type));
    setFixedHeight(kToggleRowHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    const AppColorTokens& tokens = widgetColorTokens(parent);

    auto* layout = new QHBoxLayout(this);
    // Room for the marker and the swatch, which the row paints itself.
    layout->setContentsMargins(kMarkerLeft + kMarkerSize + 12 + kSwatchSize + 10, 0, 0, 0);
    layout->setSpacing(8);
    m_name = new QLabel(localizedName(type), this);
    m_name->setObjectName(QStringLiteral("filterToggleName"));
    m_name->setFont(Font().w600().s14().toFont());
    QPalette palette = m_name->palette();
    palette.setColor(QPalette::WindowText, tokens.textPrimary);
    m_name->setPalette(palette);
    layout->addWidget(m_name, 1);

    m_switch = new FilterSwitch(isOn, {}, this);
    m_switch->setObjectName(GraphSemanticsIds::filterSwitch(type));
    m_switch->setAccessibleName(localizedName(type));
    // Only reports the press: m_on, and with it the marker, stays as it is until setOn is called.
    // The type is captured by value, so the callback needs nothing from the row.
    m_switch->setOnChanged([type, onChanged = std::move(onChanged)](bool value) {
        if (onChanged) {
            runGuarded(QStringLiteral("FilterToggleWidget"), [&] { onChanged(type, value); });
        }
    });
    layout->addWidget(m_switch, 0, Qt::AlignVCenter);
}

void FilterToggleWidget::setOn(bool on) {
    // Set even when m_on already matches, because a press does not touch m_on and the switch may
    // therefore show another value.
    m_switch->setValue(on);
    if (m_on != on) {
        m_on = on;
        update();
    }
}

// At the fixed height of 48 this is (9, 24): 4 of margin plus half of the 10-wide marker, and half
// the height.
QPointF FilterToggleWidget::markerCentre() const {
    return {kMarkerLeft + kMarkerSize / 2.0, height() / 2.0};
}

QSize FilterToggleWidget::sizeHint() const {
    return {300, kToggleRowHeight};
}

void FilterToggleWidget::paintEvent(QPaintEvent*) {
    const AppColorTokens& tokens = widgetColorTokens(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre = markerCentre();
    painter.setPen(QPen(m_on ? tokens.accent : tokens.controlInactive, 1.5));
    // The off marker is filled with the surface colour rather than left hollow, so the menu's line
    // does not show through it.
    painter.setBrush(m_on ? tokens.accent : tokens.surface);
    painter.drawEllipse(centre, kMarkerSize / 2.0, kMarkerSize / 2.0);
    // Spans x 26 to 40 (4 + 10 + 12, then 14 wide), which leaves 10 before the name at the
    // layout's left margin of 50. A change to these numbers has to be made in the constructor's
    // margin too.
    const QRectF swatch(kMarkerLeft + kMarkerSize + 12, (height() - kSwatchSize) / 2.0, kSwatchSize, kSwatchSize);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color(m_type));
    painter.drawRoundedRect(swatch, 3, 3);
}

// ---- menu ----

QList<NodeType> GraphFilterTogglesWidget::filterableTypes() {
    return {NodeType::system, NodeType::subsystem, NodeType::item, NodeType::part};
}

GraphFilterTogglesWidget::GraphFilterTogglesWidget(NodeType filterType,
                                                   std::function<void(NodeType, bool)> onFilterTypeChanged,
                                                   std::function<void()> onClose, QWidget* parent)
    : QWidget(parent), m_filterType(filterType) {
    setObjectName(QString::fromLatin1(GraphSemanticsIds::kFilterMenu));
    setAccessibleName(tovrin::tr(QStringLiteral("graphList.filterMenu")));
    setMaximumSize(kMaxWidth, kMaxHeight);
    const AppColorTokens& tokens = widgetColorTokens(parent);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 8, 16, 12);
    layout->setSpacing(0);

    auto* header = new QWidget(this);
    auto* headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(0, 0, 0, 0);
    auto* closeText = new QLabel(tovrin::tr(QStringLiteral("close")), header);
    closeText->setObjectName(QStringLiteral("graphFilterTogglesCloseText"));
    closeText->setFont(Font().w600().s14().toFont());
    QPalette palette = closeText->palette();
    palette.setColor(QPalette::WindowText, tokens.textSecondary);
    closeText->setPalette(palette);
    headerLayout->addStretch(1);
    headerLayout->addWidget(closeText);
    m_closeButton = new SvgIconButton(
        20, QStringLiteral("assets/icons/x.svg"),
        [onClose = std::move(onClose)] {
            if (onClose) {
                onClose();
            }
        },
        tokens.textSecondary, 6, header);
    m_closeButton->setObjectName(QString::fromLatin1(GraphSemanticsIds::kFilterMenuClose));
    m_closeButton->setAccessibleName(tovrin::tr(QStringLiteral("close")));
    m_closeButton->setToolTip(tovrin::tr(QStringLiteral("close")));
    headerLayout->addWidget(m_closeButton);
    layout->addWidget(header);

    // Each row gets its own copy of the callback; moving it in the loop would leave the rows after
    // the first with a moved-from one.
    for (NodeType type : filterableTypes()) {
        auto* row = new FilterToggleWidget(type, isTypeShownByFilter(type, filterType), onFilterTypeChanged, this);
        m_rows.append(row);
        layout->addWidget(row);
    }
}

void GraphFilterTogglesWidget::setFilterType(NodeType filterType) {
    m_filterType = filterType;
    for (FilterToggleWidget* row : m_rows) {
        row->setOn(isTypeShownByFilter(row->type(), filterType));
    }
    update();
}

// Keeps the width between 300 and 400 and the height at 290 or less: a wanted width of 250 becomes
// 300, one of 450 becomes 400. The four rows take 192 and the vertical margins 20, so 78 is left
// for the header before the cap cuts in.
QSize GraphFilterTogglesWidget::sizeHint() const {
    const QSize wanted = layout()->sizeHint();
    return {std::min(kMaxWidth, std::max(wanted.width(), 300)), std::min(kMaxHeight, wanted.height())};
}

void GraphFilterTogglesWidget::paintEvent(QPaintEvent*) {
    const AppColorTokens& tokens = widgetColorTokens(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(tokens.surface);
    painter.drawRoundedRect(QRectF(rect()), 12, 12);
    // A line needs two different ends, and first() and last() must not be called on an empty list.
    if (m_rows.size() < 2) {
        return;
    }
    // The line from the first marker to the last runs behind the rows' own markers.
    const QPointF top = m_rows.first()->mapTo(this, m_rows.first()->markerCentre().toPoint());
    const QPointF bottom = m_rows.last()->mapTo(this, m_rows.last()->markerCentre().toPoint());
    painter.setPen(QPen(tokens.controlInactive, 1));
    painter.drawLine(top, bottom);
}

} // namespace tovrin
