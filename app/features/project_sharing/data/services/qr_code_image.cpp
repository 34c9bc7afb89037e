/*
 * Turns text into a QR code picture in two steps: ZXing encodes it into a grid of modules, then
 * QPainter paints each dark module as a black square on white. Both public functions share these
 * steps and differ only in the module size, which is given or worked out from a width limit. A
 * failed encoding ends as a null QImage.
 */
#include "features/project_sharing/data/services/qr_code_image.h"

#include <QPainter>

#define ZX_USE_UTF8 1
#include <ZXing/BitMatrix.h>
#include <ZXing/CharacterSet.h>
#include <ZXing/MultiFormatWriter.h>

#include <algorithm>
#include <optional>

namespace tovrin {

namespace {

std::optional<ZXing::BitMatrix> qrCodeImageModules(const QString& text) {
    try {
        // UTF-8 with its ECI marker, so a project name in any script reads back as it was written.
        ZXing::MultiFormatWriter writer(ZXing::BarcodeFormat::QRCode);
        // ZXing adds no margin of its own here and, asked for 0 by 0, gives one cell per module,
        // so width() counts modules.
        writer.setEncoding(ZXing::CharacterSet::UTF8).setMargin(0);
        return writer.encode(text.toStdString(), 0, 0);
    } catch (const std::exception&) {
        // Too long for the largest QR version.
        return std::nullopt;
    }
}

QImage qrCodeImageDraw(const ZXing::BitMatrix& modules, int modulePixels) {
    const int codeSide = modules.width() * modulePixels;
    // 25 modules at 4 pixels give 100, plus 16 on both sides: 132.
    const int side = codeSide + 2 * kQrCodeImageMargin;
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    for (int y = 0; y < modules.height(); ++y) {
        for (int x = 0; x < modules.width(); ++x) {
            if (modules.get(x, y)) {
                painter.fillRect(kQrCodeImageMargin + x * modulePixels, kQrCodeImageMargin + y * modulePixels,
                                 modulePixels, modulePixels, Qt::black);
            }
        }
    }
    return image;
}

} // namespace

QImage renderQrCodeImage(const QString& text, int modulePixels) {
    if (modulePixels <= 0) {
        return {};
    }
    const std::optional<ZXing::BitMatrix> modules = qrCodeImageModules(text);
    if (!modules || modules->width() <= 0) {
        return {};
    }
    return qrCodeImageDraw(*modules, modulePixels);
}

QImage renderQrCodeImageFitting(const QString& text, int maxCodeSide) {
    const std::optional<ZXing::BitMatrix> modules = qrCodeImageModules(text);
    if (!modules || modules->width() <= 0) {
        return {};
    }
    // Integer division rounds down: 200 pixels for 33 modules give 6, a code 198 wide.
    return qrCodeImageDraw(*modules, std::max(1, maxCodeSide / modules->width()));
}

} // namespace tovrin
