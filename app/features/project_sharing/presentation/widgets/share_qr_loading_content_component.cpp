/*
 * Builds a fixed column with a spinner above a wrapped text, and has no state or updates of its
 * own.
 */
#include "features/project_sharing/presentation/widgets/share_qr_loading_content_component.h"

#include "core/presentation/style/base/text_styles/c_text_style.h"
#include "core/presentation/widgets/controls/circular_progress_indicator.h"
#include "core/util/translations.h"

#include <QLabel>
#include <QVBoxLayout>

namespace tovrin {

ShareQrLoadingContentComponent::ShareQrLoadingContentComponent(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("shareQrLoading"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 48, 0, 48);
    column->setSpacing(16);
    // The alignment keeps the spinner at its own size in the middle, while the label below gets
    // the full width to wrap in.
    column->addWidget(new CircularProgressIndicator(36, 3, std::nullopt, 0, this), 0, Qt::AlignHCenter);
    auto* label = new QLabel(tovrin::tr(QStringLiteral("generatingQr")), this);
    label->setObjectName(QStringLiteral("shareQrGeneratingText"));
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setFont(Font().w400().s14().toFont(label->font()));
    column->addWidget(label);
    // Taken from the label, so assistive tools announce the same translated text that is shown.
    setAccessibleName(label->text());
}

} // namespace tovrin
