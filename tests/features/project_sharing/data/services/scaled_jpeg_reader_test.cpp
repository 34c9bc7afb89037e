/*
 * Checks how ScaledJpegReader chooses a reduction, decodes JPEG data to greyscale at that scale
 * and turns down data it cannot or will not decode. The pictures are made in memory: Qt writes a
 * black and white one, which helpers then alter by patching its frame header or repeating its last
 * scan, while libjpeg writes the CMYK one directly. Tables of cases go through scaleEighths() or
 * read() with the same target side and pixel limit, and the status, the announced size and the
 * image are compared. The last test passes the picture that the reader declines on to
 * QrImageDecoder.
 */
#include "features/project_sharing/data/services/qr_code_image.h"
#include "features/project_sharing/data/services/qr_image_decoder.h"
#include "features/project_sharing/data/services/scaled_jpeg_reader.h"
#include "support/qstring_printers.h"

#include <QBuffer>
#include <QImageWriter>
#include <QPainter>
#include <QRandomGenerator>

#include <gtest/gtest.h>
#include <jpeglib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace tovrin {
namespace {

// The decoded larger side may not fall below this unless the picture itself is smaller.
constexpr int kJpegTestLargerSide = 1500;
// 4000 x 3000 is 12 million pixels and passes; 12000 x 9000 is 108 million and is refused.
constexpr qint64 kJpegTestMaxPixels = 100'000'000;

// Black left half, white right half, as JPEG.
QByteArray jpegTestHalves(QSize size, QImage::Format format = QImage::Format_RGB32, bool progressive = false) {
    QImage picture(size, format);
    picture.fill(Qt::white);
    // The painter is a temporary that ends with this statement, so painting is finished before the
    // writer reads the picture.
    QPainter(&picture).fillRect(0, 0, size.width() / 2, size.height(), Qt::black);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "JPG");
    writer.setQuality(90);
    writer.setProgressiveScanWrite(progressive);
    writer.write(picture);
    return bytes;
}

// The same JPEG with the frame header announcing another size.
QByteArray jpegTestAnnouncing(QByteArray jpeg, quint16 width, quint16 height) {
    // Finds the frame marker of a baseline JPEG. A progressive one has another marker, so it would
    // give an empty result here.
    const qsizetype frame = jpeg.indexOf(QByteArray("\xFF\xC0", 2));
    if (frame < 0) {
        return {};
    }
    // Marker, length (2), precision (1), then height and width, big-endian.
    jpeg[frame + 5] = static_cast<char>(height >> 8);
    // For 9000 rows the two height bytes are 0x23 and 0x28; for 12000 columns the width bytes are
    // 0x2E and 0xE0. The pixel data stays as it was, so only the header claims the new size.
    jpeg[frame + 6] = static_cast<char>(height & 0xFF);
    jpeg[frame + 7] = static_cast<char>(width >> 8);
    jpeg[frame + 8] = static_cast<char>(width & 0xFF);
    return jpeg;
}

// A progressive JPEG whose last scan comes the given number of times: each repeat is one more pass.
QByteArray jpegTestScans(int repeats) {
    const QByteArray jpeg = jpegTestHalves(QSize(400, 300), QImage::Format_RGB32, true);
    // Coded data cannot hold this pair of bytes, so the last match is a real scan marker. The
    // copied piece runs from there up to the two-byte end marker, which is put back once after the
    // copies. One repeat therefore gives the original file, and 20 repeats add 19 passes.
    const qsizetype lastScan = jpeg.lastIndexOf(QByteArray("\xFF\xDA", 2));
    const QByteArray scan = jpeg.mid(lastScan, jpeg.size() - 2 - lastScan);
    return jpeg.left(lastScan) + scan.repeated(repeats) + jpeg.right(2);
}

// A CMYK JPEG of a grey picture, stored inverted as Adobe applications write it (Qt reads it so).
QByteArray jpegTestCmyk(const QImage& picture) {
    const QImage grey = picture.convertToFormat(QImage::Format_Grayscale8);
    jpeg_compress_struct info{};
    jpeg_error_mgr error{};
    // The error manager has to be in place before jpeg_create_compress, which may already report
    // errors through it. The standard one ends the process on a fatal error.
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    // Starting from null and zero makes jpeg_mem_dest allocate the buffer itself; it then belongs
    // to the caller and is released with free() below.
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = static_cast<JDIMENSION>(grey.width());
    info.image_height = static_cast<JDIMENSION>(grey.height());
    info.input_components = 4;
    info.in_color_space = JCS_CMYK;
    // The defaults depend on the colour space, so that is set first. Quality comes after, as the
    // defaults would replace its tables.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 90, TRUE);
    jpeg_start_compress(&info, TRUE);
    std::vector<unsigned char> row(static_cast<size_t>(grey.width()) * 4);
    // jpeg_write_scanlines advances next_scanline, which is what ends this loop.
    while (info.next_scanline < info.image_height) {
        const uchar* line = grey.constScanLine(static_cast<int>(info.next_scanline));
        for (int x = 0; x < grey.width(); ++x) {
            // The grey value goes unchanged into all four channels. White becomes 255 four times,
            // which means no ink in the inverted reading, although plain CMYK would take it as
            // full ink.
            std::fill_n(row.begin() + x * 4, 4, line[x]);
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    // The pointer and the size are final only after jpeg_finish_compress, and the bytes are copied
    // before the buffer is freed.
    QByteArray bytes(reinterpret_cast<const char*>(out), static_cast<qsizetype>(size));
    std::free(out);
    return bytes;
}

// The result n is the smallest for which largerSide * n / 8, rounded up, still reaches 1500, and 8
// if none does. For 3990, 3/8 gives 1496.25, rounded up to 1497 and too small, so 4/8 with 1995 is
// taken.
TEST(ScaledJpegReaderTest, ChoosesTheSmallestEighthThatKeepsTheLargerSide) {
    struct Case {
        int largerSide;
        int eighths;
    };
    const std::vector<Case> cases = {
        {4000, 3},  // exactly 1500
        {4032, 3},  // 1512, the linear reduction does the rest
        {3999, 3},  // 1499.6, rounded up to 1500
        {3990, 4},  // 3/8 would give 1497
        {3000, 4},  // exactly 1500
        {2000, 6},  // exactly 1500
        {12000, 1}, // exactly 1500
        {24000, 1}, // no smaller scale exists
        {1600, 8},  // 7/8 would be 1400
        {1500, 8},  // already the size
        {300, 8},   // never enlarged
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.largerSide);
        EXPECT_EQ(ScaledJpegReader::scaleEighths(c.largerSide, kJpegTestLargerSide), c.eighths);
    }
}

// Both sides are rounded up: 2001 * 3 / 8 is 750.375 and becomes 751. At 3200 the scale 3/8 gives
// just 1200, so 4/8 is used and the image stays 1600 wide; read() does not reduce it further to
// 1500.
TEST(ScaledJpegReaderTest, DecodesLuminanceAlreadyReducedWhileDecoding) {
    struct Case {
        const char* label;
        QSize picture;
        QImage::Format format;
        QSize decoded;
        bool progressive = false;
    };
    const std::vector<Case> cases = {
        {"a 4000 x 3000 photo: exactly the candidate size", QSize(4000, 3000), QImage::Format_RGB32, QSize(1500, 1125)},
        {"upright: the larger side is the height", QSize(3000, 4000), QImage::Format_RGB32, QSize(1125, 1500)},
        {"a side that 3/8 makes 1499.6: rounded up", QSize(3999, 2001), QImage::Format_RGB32, QSize(1500, 751)},
        {"between two scales: the larger one", QSize(3200, 1800), QImage::Format_RGB32, QSize(1600, 900)},
        {"progressive: all scans are read first", QSize(4000, 3000), QImage::Format_RGB32, QSize(1500, 1125), true},
        {"a grey picture", QSize(4000, 3000), QImage::Format_Grayscale8, QSize(1500, 1125)},
        {"small: its own size", QSize(640, 480), QImage::Format_RGB32, QSize(640, 480)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const QByteArray jpeg = jpegTestHalves(c.picture, c.format, c.progressive);
        // A progressive frame starts with its own marker; coded data never holds 0xFF but before 0x00.
        EXPECT_EQ(jpeg.contains(QByteArray("\xFF\xC2", 2)), c.progressive);
        const ScaledJpegImage read = ScaledJpegReader::read(jpeg, kJpegTestLargerSide, kJpegTestMaxPixels);
        ASSERT_EQ(read.status, ScaledJpegImage::Status::decoded);
        // The announced size is the one in the header, before any reduction.
        EXPECT_EQ(read.announcedSize, c.picture);
        EXPECT_EQ(read.image.size(), c.decoded);
        EXPECT_EQ(read.image.format(), QImage::Format_Grayscale8);
        // The black half stays black and the white half white, away from the edge.
        const int middle = c.decoded.height() / 2;
        // Samples are taken at one eighth and seven eighths of the width, columns 187 and 1312 of
        // 1500, far from the edge at 750 where compression and scaling mix the two halves.
        EXPECT_LT(qGray(read.image.pixel(c.decoded.width() / 8, middle)), 16);
        EXPECT_GT(qGray(read.image.pixel(c.decoded.width() * 7 / 8, middle)), 240);
    }
}

TEST(ScaledJpegReaderTest, BrokenDataIsCorruptAndAHugePictureIsRefusedFromItsHeader) {
    const QByteArray jpeg = jpegTestHalves(QSize(800, 600));
    const qsizetype scan = jpeg.indexOf(QByteArray("\xFF\xDA", 2));
    // Makes sure that the cut after 120 bytes below falls into the header and not into the pixel
    // data.
    ASSERT_GT(scan, 120);
    // Keeps three real bytes so that the noise still passes looksLikeJpeg(). The fixed seed gives
    // the same noise on each run.
    QByteArray garbage = jpeg.left(3);
    QRandomGenerator random(74);
    for (int i = 0; i < 4000; ++i) {
        garbage.append(static_cast<char>(random.bounded(256)));
    }
    struct Case {
        const char* label;
        QByteArray bytes;
        ScaledJpegImage::Status status;
        // Stays empty where the header could not be read or is invalid; once it has been read, the
        // size is reported even if the picture is then refused.
        QSize announced;
    };
    // The cut in the middle lies halfway between the scan marker and the end, so the header is
    // whole and its size known. In the case of too many scans, the kMaxScans copies come on top of
    // the earlier scans, which puts the total above the limit.
    const std::vector<Case> cases = {
        {"only the start marker", jpeg.left(3), ScaledJpegImage::Status::corrupt, QSize()},
        {"the header cut short", jpeg.left(120), ScaledJpegImage::Status::corrupt, QSize()},
        {"the pixel data cut in the middle", jpeg.left((scan + jpeg.size()) / 2), ScaledJpegImage::Status::corrupt,
         QSize(800, 600)},
        {"noise after the start marker", garbage, ScaledJpegImage::Status::corrupt, QSize()},
        {"a header announcing 12000 x 9000", jpegTestAnnouncing(jpeg, 12000, 9000), ScaledJpegImage::Status::tooLarge,
         QSize(12000, 9000)},
        {"a progressive picture of too many scans", jpegTestScans(ScaledJpegReader::kMaxScans),
         ScaledJpegImage::Status::corrupt, QSize(400, 300)},
        {"a header announcing no rows", jpegTestAnnouncing(jpeg, 800, 0), ScaledJpegImage::Status::corrupt, QSize()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // All cases pass the signature check, so the refusal has to come from read() itself.
        ASSERT_TRUE(ScaledJpegReader::looksLikeJpeg(c.bytes));
        const ScaledJpegImage read = ScaledJpegReader::read(c.bytes, kJpegTestLargerSide, kJpegTestMaxPixels);
        EXPECT_EQ(read.status, c.status);
        EXPECT_EQ(read.announcedSize, c.announced);
        // No partly decoded picture may come back, not even where some rows were readable.
        EXPECT_TRUE(read.image.isNull());
    }
    // A repeated scan is only a warning; what is refused above is the number of scans.
    EXPECT_EQ(ScaledJpegReader::read(jpegTestScans(20), kJpegTestLargerSide, kJpegTestMaxPixels).status,
              ScaledJpegImage::Status::decoded);
    EXPECT_FALSE(ScaledJpegReader::looksLikeJpeg(QByteArray("\x89PNG\r\n\x1a\n", 8)));
    // Two bytes of start marker are not enough, while the three kept in the cases above are.
    EXPECT_FALSE(ScaledJpegReader::looksLikeJpeg(QByteArray("\xFF\xD8", 2)));
}

TEST(ScaledJpegReaderTest, ACmykPictureIsLeftToQtsReader) {
    const QString text = QStringLiteral("cmyk picture of a code");
    const QImage code = renderQrCodeImage(text, 6);
    ASSERT_FALSE(code.isNull());
    const QByteArray cmyk = jpegTestCmyk(code);
    const ScaledJpegImage read = ScaledJpegReader::read(cmyk, kJpegTestLargerSide, kJpegTestMaxPixels);
    // Colours the reader does not handle have their own status, apart from corrupt, and the size
    // is still reported.
    EXPECT_EQ(read.status, ScaledJpegImage::Status::unsupportedColours);
    EXPECT_EQ(read.announcedSize, code.size());
    // The text comes out of the very bytes the reader has just declined, so unsupportedColours
    // must not be treated as a broken picture.
    EXPECT_EQ(QrImageDecoder::decodeQrFromBytes(cmyk).value(QStringLiteral("qrData")), text);
}

} // namespace
} // namespace tovrin
