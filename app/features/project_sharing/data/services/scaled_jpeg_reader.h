#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>

namespace tovrin {

// What reading a JPEG at a reduced scale gave.
struct ScaledJpegImage {
    enum class Status {
        decoded,
        // The header announces more pixels than allowed; nothing was decoded.
        tooLarge,
        // The data is no complete JPEG picture (bad header or markers, data ending early, too many
        // scans).
        corrupt,
        // CMYK and YCCK pictures are not converted to luminance here.
        unsupportedColours,
        // The picture's pixels could not be allocated.
        outOfMemory,
    };

    Status status = Status::corrupt;
    // Luminance only (Format_Grayscale8), when decoded.
    QImage image;
    // The picture's full size as its header gives it, when the header could be read.
    QSize announcedSize;
};

// Reads a JPEG with libjpeg, letting its scaled inverse transform reduce the picture while it decodes:
// at the smallest scale of n/8 at which the larger side is still at least the requested length. Qt's
// reader offers only 1/2, 1/4 and 1/8, so a 4000 px photo would come out at 2000 px and still need a
// costly reduction; at 3/8 it comes out at exactly 1500 px, and decoding far fewer pixels is also faster.
// Only the luminance is produced: the chroma of the picture is never transformed.
class ScaledJpegReader {
public:
    // A picture of more scans is refused as corrupt.
    static constexpr int kMaxScans = 500;

    static bool looksLikeJpeg(const QByteArray& bytes);

    // Pictures larger than maxPixels are refused after reading the header. A picture of at most
    // minLargerSide pixels on its larger side is decoded at full size; none is enlarged.
    static ScaledJpegImage read(const QByteArray& bytes, int minLargerSide, qint64 maxPixels);

    // The numerator n (1 to 8) of the scale n/8 read uses for a picture with this larger side.
    static int scaleEighths(int largerSide, int minLargerSide);
};

} // namespace tovrin
