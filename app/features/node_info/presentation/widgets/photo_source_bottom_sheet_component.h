#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QStackedLayout;

namespace tovrin {

class BottomSheetTitle;
class ImagePickerCubit;
class InkButton;
class Loading;

// The body of the sheet that adds photos: the title, a line of help and, below them, either a progress
// indicator (while the picker is open or the picked photos are handled) or the gallery button, with the
// message of a failed pick or copy above it. Follows the picker's state.
class PhotoSourceBottomSheetComponent final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kActionAreaHeight = 166;

    PhotoSourceBottomSheetComponent(std::function<void()> onGallery, std::shared_ptr<ImagePickerCubit> imagePicker,
                                    QWidget* parent = nullptr);

    BottomSheetTitle* title() const { return m_title; }
    InkButton* galleryButton() const { return m_galleryButton; }
    Loading* loading() const { return m_loading; }
    QLabel* errorLabel() const { return m_errorLabel; }
    bool isShowingLoading() const;

private:
    void render();

    std::function<void()> m_onGallery;
    std::shared_ptr<ImagePickerCubit> m_imagePicker;
    BottomSheetTitle* m_title = nullptr;
    QStackedLayout* m_area = nullptr;
    QWidget* m_choices = nullptr;
    InkButton* m_galleryButton = nullptr;
    QLabel* m_errorLabel = nullptr;
    Loading* m_loading = nullptr;
};

} // namespace tovrin
