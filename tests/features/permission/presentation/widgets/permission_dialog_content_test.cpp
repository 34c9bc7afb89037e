/*
 * Checks the two dialog bodies that explain a missing permission, one for a denied request and one
 * that points to the settings. Both are used through their common base, which exposes the title,
 * the description and an optional close button. Text tests compare translation keys or entries set
 * beforehand, while the geometry tests size and show a body first, because label positions are not
 * settled until the layout has run. The last test places both bodies in a frame and saves pictures
 * of them.
 */
#include "core/presentation/theme/app_color_tokens.h"
#include "core/util/translations.h"
#include "features/permission/presentation/widgets/permission_denied_dialog_content.h"
#include "features/permission/presentation/widgets/permission_settings_dialog_content.h"
#include "support/qstring_printers.h"
#include "support/ui_grabs.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

namespace tovrin {
namespace {

// One row of the text table: which body to build for which permission, and the names and texts it
// must then show.
struct BodyCase {
    const char* body;
    AppPermissionType type;
    const char* objectName;
    const char* title;
    const char* description;
};

// Any body text other than "denied" builds the settings body, so a third kind of body needs its
// own branch here or it would be tested as the wrong class.
std::unique_ptr<PermissionDialogContent> build(const BodyCase& c) {
    if (QString::fromLatin1(c.body) == QStringLiteral("denied")) {
        return std::make_unique<PermissionDeniedDialogContent>(c.type);
    }
    return std::make_unique<PermissionSettingsDialogContent>(c.type);
}

// The texts are translation keys, as no entries are set for this table. The title depends on the
// type alone: both camera rows expect cameraAccessRestricted, while their descriptions are
// permissionNeededCamera and cameraAccessRestrictedDescription.
const BodyCase kCases[] = {
    {"denied", AppPermissionType::camera, "permissionDeniedDialogContent", "cameraAccessRestricted",
     "permissionNeededCamera"},
    {"denied", AppPermissionType::photoLibrary, "permissionDeniedDialogContent", "photoLibraryAccessRestricted",
     "permissionNeededPhotoLibrary"},
    {"settings", AppPermissionType::camera, "permissionSettingsDialogContent", "cameraAccessRestricted",
     "cameraAccessRestrictedDescription"},
    {"settings", AppPermissionType::photoLibrary, "permissionSettingsDialogContent", "photoLibraryAccessRestricted",
     "photoLibraryAccessRestrictedDescription"},
};

// Both bodies build for both types; only the descriptions differ between the bodies.
TEST(PermissionDialogContentTest, TextsByBodyAndType) {
    for (const BodyCase& c : kCases) {
        const auto body = build(c);
        // Names the body in a failure message. Two rows share each name, so the type has to be
        // read from the compared values.
        SCOPED_TRACE(c.objectName);
        EXPECT_EQ(body->objectName(), QString::fromLatin1(c.objectName));
        EXPECT_EQ(body->type(), c.type);
        EXPECT_EQ(body->titleLabel()->text(), QString::fromLatin1(c.title));
        EXPECT_EQ(body->descriptionLabel()->text(), QString::fromLatin1(c.description));
        EXPECT_EQ(body->titleLabel()->objectName(), QStringLiteral("permissionDialogTitle"));
        EXPECT_EQ(body->descriptionLabel()->objectName(), QStringLiteral("permissionDialogDescription"));
    }
}

TEST(PermissionDialogContentTest, TitleOverDescriptionCentredEightApart) {
    PermissionDeniedDialogContent body(AppPermissionType::camera);
    // The body has no parent layout, so it is given its preferred size here; showing it then runs
    // its own layout and makes the geometry below valid.
    body.resize(body.sizeHint());
    body.show();

    const QLabel* title = body.titleLabel();
    const QLabel* description = body.descriptionLabel();
    EXPECT_EQ(title->font().pixelSize(), 18);
    EXPECT_EQ(title->font().weight(), QFont::Medium);
    EXPECT_EQ(description->font().pixelSize(), 16);
    EXPECT_EQ(description->font().weight(), QFont::Normal);
    // Tests the flag with a bitwise and, so a vertical alignment flag may be set beside it.
    EXPECT_TRUE(title->alignment() & Qt::AlignHCenter);
    EXPECT_TRUE(description->alignment() & Qt::AlignHCenter);
    // QRect::bottom() is the last row inside the rectangle, hence the extra 1. A title on rows 0
    // to 19 and a description starting at row 28 give 28 - 19 - 1 = 8 free rows.
    EXPECT_EQ(description->geometry().top() - title->geometry().bottom() - 1, PermissionDialogContent::kTitleSpacing);
    EXPECT_EQ(title->palette().color(QPalette::WindowText), AppColorTokens::light().textPrimary);
}

TEST(PermissionDialogContentTest, LongTextsWrapInsteadOfWidening) {
    // The description is 60 words long, 299 characters after trimming, far too wide for one line.
    // The entries must be set before the body is built below.
    Translations::setEntries(
        {{QStringLiteral("cameraAccessRestricted"), QStringLiteral("Camera access is off")},
         {QStringLiteral("permissionNeededCamera"), QStringLiteral("word ").repeated(60).trimmed()}});
    PermissionDeniedDialogContent body(AppPermissionType::camera);

    EXPECT_LE(body.sizeHint().width(), 480);
    // Wrapped text needs more lines at 200 than at 400. Labels that did not wrap would give the
    // same height for both widths and fail here.
    EXPECT_GT(body.heightForWidth(200), body.heightForWidth(400));
}

// A stand-in for the close button, sized like one (24 icon, 8 padding).
QWidget* closeButtonStandIn() {
    // Returned without a parent. setCloseButton makes the body its parent, which the test below
    // confirms, and the body then deletes it.
    auto* button = new QWidget;
    button->setObjectName(QStringLiteral("closeButtonStandIn"));
    button->setFixedSize(40, 40);
    return button;
}

TEST(PermissionDialogContentTest, CloseButtonSitsTenBeyondTheTopRightCorner) {
    PermissionSettingsDialogContent body(AppPermissionType::photoLibrary);
    body.setCloseButton(closeButtonStandIn());
    body.resize(body.sizeHint());
    body.show();

    const QWidget* button = body.closeButton();
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->parentWidget(), &body);
    // The smallest rectangle around both labels, so the corner is that of the wider label on the
    // right and of the title at the top.
    const QRect column = body.titleLabel()->geometry().united(body.descriptionLabel()->geometry());
    // Both sides use the inclusive right edge, so no correction by 1 is needed. With an overhang
    // of 10, a column ending at 299 puts the button's right edge at 309, and its 40 pixels start
    // at 270.
    EXPECT_EQ(button->geometry().right(), column.right() + PermissionDialogContent::kCloseButtonOverhang);
    EXPECT_EQ(button->geometry().top(), column.top() - PermissionDialogContent::kCloseButtonOverhang);
    // The button stays inside the body, so nothing of it is clipped.
    EXPECT_TRUE(body.rect().contains(button->geometry()));

    // It follows the corner when the body grows.
    body.resize(body.width() + 50, body.heightForWidth(body.width() + 50));
    // The last pixel column of a body of width w is w - 1, so the button must touch the right edge
    // exactly after the resize; a button left at its old place would be 50 short.
    EXPECT_EQ(button->geometry().right(), body.width() - 1);
}

// Pictures of both bodies as a dialog would frame them, with a close button stand-in drawn as an x.
TEST(PermissionDialogContentTest, Grabs) {
    // Set before the bodies are created below, so that the pictures show sentences instead of
    // keys.
    Translations::setEntries(
        {{QStringLiteral("cameraAccessRestricted"), QStringLiteral("Camera access is off")},
         {QStringLiteral("permissionNeededCamera"),
          QStringLiteral("Tovrin needs the camera to take photos for your nodes and events.")},
         {QStringLiteral("photoLibraryAccessRestricted"), QStringLiteral("Photo access is off")},
         {QStringLiteral("photoLibraryAccessRestrictedDescription"),
          QStringLiteral(
              "Photo access was turned off for Tovrin. Turn it on in the system settings to choose photos.")}});

    class Cross final : public QWidget {
    public:
        Cross() { setFixedSize(40, 40); }

    protected:
        void paintEvent(QPaintEvent*) override {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(QPen(AppColorTokens::light().textPrimary, 1.75, Qt::SolidLine, Qt::RoundCap));
            // The strokes run from 14 to 26 on both axes, a 12 pixel cross centred on 20, the
            // middle of the 40 pixel square.
            painter.drawLine(QPointF(14, 14), QPointF(26, 26));
            painter.drawLine(QPointF(26, 14), QPointF(14, 26));
        }
    };

    // The unique pointers own the bodies for the whole test, although each body is lent to a frame
    // for one turn of the loop.
    const std::pair<std::unique_ptr<PermissionDialogContent>, QString> bodies[] = {
        {std::make_unique<PermissionDeniedDialogContent>(AppPermissionType::camera),
         QStringLiteral("permission_denied_dialog_content")},
        {std::make_unique<PermissionSettingsDialogContent>(AppPermissionType::photoLibrary),
         QStringLiteral("permission_settings_dialog_content")},
    };
    for (const auto& [body, name] : bodies) {
        QWidget frame;
        frame.setAutoFillBackground(true);
        QPalette palette = frame.palette();
        palette.setColor(QPalette::Window, AppColorTokens::light().surface);
        frame.setPalette(palette);
        auto* layout = new QVBoxLayout(&frame);
        layout->setContentsMargins(24, 24, 24, 24);
        // The body becomes the parent of the new button, so the button lives and dies with the
        // body, not with the frame.
        body->setCloseButton(new Cross);
        layout->addWidget(body.get());
        // The body's height depends on its width, so the frame asks for the height that fits 420.
        // With margins of 24 on both sides the body gets 420 - 48 = 372.
        frame.resize(420, frame.heightForWidth(420));
        frame.show();
        EXPECT_GT(body->height(), 0);
        // The body must get exactly the height its text needs at its final width, neither cut off
        // nor stretched.
        EXPECT_EQ(body->height(), body->heightForWidth(body->width()));
        test::saveGrab(&frame, name);
        layout->removeWidget(body.get());
        // Adding the body to the layout made the frame its parent, and the frame deletes its
        // children at the end of this turn. Without letting go here, the body would be deleted a
        // second time by its unique pointer.
        body->setParent(nullptr);
    }
}

} // namespace
} // namespace tovrin
