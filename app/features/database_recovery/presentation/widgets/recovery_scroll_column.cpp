/*
 * Builds a vertical scroll area whose page takes the theme background and centres one
 * width-limited column, which callers fill through its layout.
 */
#include "features/database_recovery/presentation/widgets/recovery_scroll_column.h"

#include "core/presentation/widgets/widget_color_tokens.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace tovrin {

RecoveryScrollColumn::RecoveryScrollColumn(QWidget* parent) : QScrollArea(parent) {
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* page = new QWidget(this);
    page->setAutoFillBackground(true);
    QPalette palette = page->palette();
    palette.setColor(QPalette::Window, widgetColorTokens(parent).background);
    page->setPalette(palette);
    auto* row = new QHBoxLayout(page);
    row->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    row->setSpacing(0);
    m_column = new QWidget(page);
    m_column->setMaximumWidth(kMaxWidth);
    m_layout = new QVBoxLayout(m_column);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(16);
    row->addStretch(1);
    // With stretch 100 against 1 and 1 the column takes nearly all the width until its maximum
    // stops it. On a 1048-wide page 1000 remain inside the margins: 640 for the column, 180 on
    // each side.
    row->addWidget(m_column, 100);
    row->addStretch(1);
    setWidget(page);
}

} // namespace tovrin
