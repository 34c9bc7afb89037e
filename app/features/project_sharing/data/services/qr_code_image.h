#pragma once

#include <QImage>
#include <QString>

namespace tovrin {

// The white margin around a drawn QR code, on every side, in pixels.
constexpr int kQrCodeImageMargin = 16;

// The QR code of `text` (UTF-8) black on a white square, each module `modulePixels` square, with the
// white margin on every side, whatever the theme. Null when the text does not fit in a QR code or the
// module size is not positive.
QImage renderQrCodeImage(const QString& text, int modulePixels);

// The same code at the largest whole module size whose code area is at most `maxCodeSide` pixels wide
// (at least one pixel per module).
QImage renderQrCodeImageFitting(const QString& text, int maxCodeSide);

} // namespace tovrin
