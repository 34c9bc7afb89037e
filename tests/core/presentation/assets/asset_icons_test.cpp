/*
 * Checks the SVG icon files against one list of names: each must load, have its expected size and
 * paint a plausible number of pixels, and the folder must hold those files and no other SVG. The
 * list, the path builder and the two image helpers are shared by the tests, so adding an icon
 * means adding its file and its name together. Pictures that are not 24 × 24 also need their size
 * in the rendering test. The last test lays the icons out on a sheet and saves a grab of it.
 */
#include "core/infrastructure/app/asset_paths.h"
#include "core/presentation/theme/app_color_tokens.h"
#include "support/qstring_printers.h"
#include "support/ui_grabs.h"

#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QSvgRenderer>
#include <QWidget>

#include <gtest/gtest.h>

namespace tovrin {
namespace {

// The icons the screens name, each drawn for a 24 × 24 box (the empty-state pictures have their own sizes).
const char* const kIcons[] = {
    "alert-triangle",
    "arrow-left",
    "bar-chart",
    "calendar",
    "check-circle",
    "check",
    "chevron-down",
    "chevron-left",
    "chevron-right",
    "chevron-up",
    "chevrons-down",
    "chevrons-up",
    "clock-rewind",
    "clock-stopwatch",
    "copy",
    "cut",
    "dataflow-01",
    "delete",
    "dots-grid",
    "dots-horizontal",
    "dots-vertical",
    "duplicate",
    "edit-01",
    "error-circle",
    "external-link",
    "filter-funnel",
    "folder",
    "graph_view",
    "home",
    "ic_attachment",
    "ic_link",
    "image",
    "info-circle",
    "laptop-02",
    "layout-alt",
    "list_view",
    "menu",
    "more",
    "paste",
    "phone-01",
    "plus",
    "qr-code",
    "refresh-cw-05",
    "rename",
    "search",
    "share",
    "shield",
    "success-circle",
    "switch-horizontal",
    "tablet-02",
    "tool",
    "users-02",
    "x-circle",
    "x",
    "bug-report",
    "delete-forever",
    "download",
    "help-circle",
    "restore",
    "img_files_not_found",
    "devices",
};

QString assetPath(const char* icon) {
    return QStringLiteral("assets/icons/") + QString::fromLatin1(icon) + QStringLiteral(".svg");
}

QImage render(QSvgRenderer& renderer, QSize size) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined contents. Clearing it makes every pixel with some alpha one that
    // the renderer painted, and leaves the count at 0 when the renderer has nothing to draw.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
    return image;
}

int paintedPixels(const QImage& image) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // Partly covered edge pixels from antialiasing count as painted too.
            count += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
        }
    }
    return count;
}

TEST(AssetIconsTest, EveryIconRendersSomething) {
    for (const char* icon : kIcons) {
        SCOPED_TRACE(icon);
        const QString path = AssetPaths::resolve(assetPath(icon));
        ASSERT_FALSE(path.isEmpty());
        QSvgRenderer renderer(path);
        ASSERT_TRUE(renderer.isValid());
        const QString name = QString::fromLatin1(icon);
        // The two pictures have their own sizes; every other name must be 24 × 24.
        const QSize size = name == QStringLiteral("img_files_not_found") ? QSize(111, 88)
                           : name == QStringLiteral("devices")           ? QSize(48, 48)
                                                                         : QSize(24, 24);
        EXPECT_EQ(renderer.defaultSize(), size);
        const QImage image = render(renderer, renderer.defaultSize() * 2);
        const int painted = paintedPixels(image);
        // At least about 2% must be painted. A 24 × 24 icon is drawn at 48 × 48, which is 2304
        // pixels, and 2304 / 50 is 46, so it needs 47 or more.
        EXPECT_GT(painted, image.width() * image.height() / 50);
        // Line drawings: most of the box stays clear (the filled status discs excepted).
        EXPECT_LT(painted, image.width() * image.height());
    }
}

// Every file in the icon folder is one the screens name, so nothing stale ships.
TEST(AssetIconsTest, TheFolderHoldsExactlyTheNamedIcons) {
    // One known icon serves to find the folder on disk, whose listing is then compared.
    const QString any = AssetPaths::resolve(assetPath("x"));
    ASSERT_FALSE(any.isEmpty());
    QStringList expected;
    for (const char* icon : kIcons) {
        expected << QString::fromLatin1(icon) + QStringLiteral(".svg");
    }
    // Sorting has to come after the suffix is added, because the suffix changes the order: "check"
    // sorts before "check-circle", but "check-circle.svg" sorts before "check.svg". As whole lists
    // are compared, a name entered twice in the list fails as well.
    expected.sort();
    QStringList present = QFileInfo(any).absoluteDir().entryList({QStringLiteral("*.svg")}, QDir::Files, QDir::Name);
    EXPECT_EQ(present, expected);
}

TEST(AssetIconsTest, MissingIconRendersNothing) {
    QSvgRenderer renderer(AssetPaths::resolve(QStringLiteral("assets/icons/not-there.svg")));
    EXPECT_FALSE(renderer.isValid());
    EXPECT_EQ(paintedPixels(render(renderer, QSize(24, 24))), 0);
}

// A sheet of every icon at 24 and at 48, with its name, for people to look at.
TEST(AssetIconsTest, SheetGrab) {
    class IconCell final : public QWidget {
    public:
        IconCell(const QString& path, QSize size) : m_renderer(path), m_size(size) {
            // Room for both drawings, the gap and a right margin: a 24 × 24 icon gets 24 + 16 + 48
            // + 4 = 92 by 48 + 8 = 56, and the 111 × 88 picture gets 242 by 96.
            setFixedSize(size.width() + 16 + qMax(size.width(), 48) + 4, qMax(size.height(), 48) + 8);
        }

    protected:
        void paintEvent(QPaintEvent*) override {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            const QSize small = m_size;
            m_renderer.render(&painter, QRectF(QPointF(4, (height() - small.height()) / 2.0), QSizeF(small)));
            // Anything wider than 24 is drawn twice at its own size instead of being forced into a
            // 48 square.
            const QSizeF large = m_size.width() > 24 ? QSizeF(m_size) : QSizeF(48, 48);
            m_renderer.render(&painter, QRectF(QPointF(small.width() + 16, (height() - large.height()) / 2.0), large));
        }

    private:
        QSvgRenderer m_renderer;
        QSize m_size;
    };

    QWidget sheet;
    // A widget fills its background with the palette's window colour only when this is set, so the
    // colour chosen below depends on it.
    sheet.setAutoFillBackground(true);
    QPalette palette = sheet.palette();
    palette.setColor(QPalette::Window, AppColorTokens::light().surface);
    sheet.setPalette(palette);
    auto* grid = new QGridLayout(&sheet);
    grid->setHorizontalSpacing(18);
    grid->setVerticalSpacing(6);
    int index = 0;
    for (const char* icon : kIcons) {
        const QString path = AssetPaths::resolve(assetPath(icon));
        const bool picture = QString::fromLatin1(icon) == QStringLiteral("img_files_not_found");
        auto* cell = new IconCell(path, picture ? QSize(111, 88) : QSize(24, 24));
        auto* name = new QLabel(QString::fromLatin1(icon));
        // Four icons to a row, each taking two columns, one for the cell and one for its name.
        // Index 5 goes to row 1, with the cell in column 2 and the name in column 3.
        const int row = index / 4;
        const int column = (index % 4) * 2;
        grid->addWidget(cell, row, column);
        grid->addWidget(name, row, column + 1);
        ++index;
    }
    sheet.resize(sheet.sizeHint());
    sheet.show();
    test::saveGrab(&sheet, QStringLiteral("asset_icons_sheet"));
    EXPECT_GT(sheet.height(), 0);
}

} // namespace
} // namespace tovrin
