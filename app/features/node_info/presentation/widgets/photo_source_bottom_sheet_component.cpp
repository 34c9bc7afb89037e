/*
 * Lays out a title, a help line and an area of fixed height that shows one of two pages: the
 * gallery choice or the progress indicator. The picker's state is the single source for what is
 * visible: each stateChanged signal leads to render(), which reads the state afresh and sets the
 * page and the error text. A tap on the button only runs the given callback; the page changes when
 * the picker's state does.
 */
#include "features/node_info/presentation/widgets/photo_source_bottom_sheet_component.h"

#include "core/presentation/bottom_sheet/bottom_sheet_title.h"
#include "core/presentation/widgets/buttons/ink_button.h"
#include "core/presentation/widgets/controls/loading.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/util/translations.h"
#include "core/util/uncaught_error.h"
#include "features/image_picker/presentation/state/image_picker_cubit.h"

#include <QLabel>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace tovrin {

// The picker must not be null, since render() reads its state before the constructor ends. An
// empty gallery callback is allowed and makes the button do nothing.
PhotoSourceBottomSheetComponent::PhotoSourceBottomSheetComponent(std::function<void()> onGallery,
                                                                 std::shared_ptr<ImagePickerCubit> imagePicker,
                                                                 QWidget* parent)
    : QWidget(parent), m_onGallery(std::move(onGallery)), m_imagePicker(std::move(imagePicker)) {
    setObjectName(QStringLiteral("photoSourceSheet"));
    setAccessibleName(tovrin::tr(QStringLiteral("addPhoto")));
    const AppColorTokens& colors = widgetColorTokens(this);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 8, 16, 24);
    column->setSpacing(8);
    m_title = new BottomSheetTitle(tovrin::tr(QStringLiteral("addPhoto")), this);
    column->addWidget(m_title);
    auto* help = new QLabel(tovrin::tr(QStringLiteral("chooseHowYouWantToUploadYourPhotos")), this);
    help->setObjectName(QStringLiteral("photoSourceHelp"));
    help->setTextFormat(Qt::PlainText);
    help->setWordWrap(true);
    help->setAlignment(Qt::AlignHCenter);
    help->setAccessibleName(help->text());
    column->addWidget(help);

    auto* area = new QWidget(this);
    area->setObjectName(QStringLiteral("photoSourceActions"));
    // The fixed height keeps the sheet from jumping when the two pages are swapped or an error
    // appears.
    area->setFixedHeight(kActionAreaHeight);
    m_area = new QStackedLayout(area);

    m_choices = new QWidget(area);
    auto* choices = new QVBoxLayout(m_choices);
    choices->setContentsMargins(0, 0, 0, 0);
    choices->setSpacing(12);
    // This stretch and the one after the button share the spare height, which keeps the message
    // and the button centred as a group.
    choices->addStretch(1);
    m_errorLabel = new QLabel(m_choices);
    m_errorLabel->setObjectName(QStringLiteral("photoSourceError"));
    // The message comes from the picker's state, so it is shown literally and never read as
    // markup.
    m_errorLabel->setTextFormat(Qt::PlainText);
    m_errorLabel->setWordWrap(true);
    m_errorLabel->setAlignment(Qt::AlignHCenter);
    QPalette errorPalette = m_errorLabel->palette();
    errorPalette.setColor(QPalette::WindowText, colors.error);
    m_errorLabel->setPalette(errorPalette);
    m_errorLabel->hide();
    choices->addWidget(m_errorLabel);
    m_galleryButton = new InkButton(
        tovrin::tr(QStringLiteral("addFromGallery")),
        [this] {
            if (m_onGallery) {
                // The action may close and destroy this sheet, and m_onGallery with it; the local
                // copy keeps the callable alive until it returns.
                const std::function<void()> action = m_onGallery;
                runGuarded(QStringLiteral("PhotoSourceBottomSheetComponent"), [&] { action(); });
            }
        },
        m_choices);
    m_galleryButton->setObjectName(QStringLiteral("addFromGalleryButton"));
    m_galleryButton->setAccessibleName(tovrin::tr(QStringLiteral("addFromGallery")));
    m_galleryButton->setFillColor(colors.surface);
    m_galleryButton->setContentColor(colors.primary);
    m_galleryButton->setBorder(InkButtonBorder{colors.border, 1});
    choices->addWidget(m_galleryButton);
    choices->addStretch(1);
    m_area->addWidget(m_choices);

    m_loading = new Loading(area);
    m_loading->setObjectName(QStringLiteral("photoSourceLoading"));
    m_loading->setAccessibleName(tovrin::tr(QStringLiteral("loading")));
    m_area->addWidget(m_loading);
    column->addWidget(area);

    // With this as the context object the connection ends with the sheet, so render() is not
    // called on a destroyed widget even if the picker lives on.
    connect(m_imagePicker.get(), &CubitBase::stateChanged, this, [this] { render(); });
    // The signal reports only later changes, so the state the picker is already in has to be drawn
    // here.
    render();
}

bool PhotoSourceBottomSheetComponent::isShowingLoading() const {
    return m_area->currentWidget() == m_loading;
}

void PhotoSourceBottomSheetComponent::render() {
    const ImagePickerState& state = m_imagePicker->state();
    // The two picked states count as busy too, so the button does not come back between the end of
    // picking and the handling of the photos.
    const bool busy =
        state.is<ImagePickerPicking>() || state.is<ImagePickerPicked>() || state.is<ImagePickerPickedAgain>();
    m_area->setCurrentWidget(busy ? static_cast<QWidget*>(m_loading) : m_choices);
    // A refused file or a failed copy says why, above the button to try again.
    const auto* error = state.as<ImagePickerError>();
    // Any state other than an error clears the text, so an old message does not survive into the
    // next attempt.
    m_errorLabel->setText(error != nullptr ? error->message : QString());
    m_errorLabel->setAccessibleName(m_errorLabel->text());
    // An error without a message still brings the button back but leaves no empty line above it.
    m_errorLabel->setVisible(error != nullptr && !error->message.isEmpty());
}

} // namespace tovrin
