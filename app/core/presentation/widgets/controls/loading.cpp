/*
 * Centres a 50-pixel spinner with a 3-pixel stroke in the space it gets; the layout makes this
 * widget the spinner's parent.
 */
#include "core/presentation/widgets/controls/loading.h"

#include "core/presentation/widgets/controls/circular_progress_indicator.h"

#include <QGridLayout>

namespace tovrin {

Loading::Loading(QWidget* parent) : QWidget(parent), m_indicator(new CircularProgressIndicator(50, 3)) {
    setObjectName(QStringLiteral("loading"));
    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_indicator, 0, 0, Qt::AlignCenter);
}

} // namespace tovrin
