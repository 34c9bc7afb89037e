/*
 * Checks that an offer drawn as a QR code can be read back from picture files, and that unusable
 * files fail with the right reason. Helpers build each picture in memory: an offer becomes text,
 * the text an image, and the image may be placed in a synthetic photo, turned and encoded as PNG
 * or JPEG. The static steps of QrImageDecoder are tested first, on plain images, then the whole
 * path through decodeFromBytes(). Failed decodes all give the same result value, so those tests
 * tell them apart by the captured log entries. Some cases also use the runner's job count to show
 * whether the work was started.
 */
#include "core/util/isolate_runner.h"
#include "core/util/json.h"
#include "features/project_sharing/data/services/qr_code_image.h"
#include "features/project_sharing/data/services/qr_image_decoder.h"
#include "features/project_sharing/domain/entities/qr_payload.h"
#include "support/event_loop_helpers.h"
#include "support/inline_isolate_runner.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"

#include <QBuffer>
#include <QPainter>
#include <QRandomGenerator>
#include <QTransform>

#include <gtest/gtest.h>

#include <stdexcept>

namespace tovrin {
namespace {

// All values are fixed, so calls with the same project name give equal offers. The name is the
// only part a test varies.
QrPayload qrDecoderTestOffer(const QString& projectName = QStringLiteral("Plant A")) {
    QrPayload payload;
    payload.ipAddress = QStringLiteral("192.168.1.20");
    payload.candidateIps = {QStringLiteral("192.168.1.20"), QStringLiteral("10.0.0.7")};
    payload.port = 8765;
    payload.projectId = QStringLiteral("3f1c9a52-7d1e-4c55-9a55-5b1d3f0c2e11");
    payload.projectName = projectName;
    payload.accessCode = QStringLiteral("ABC234");
    payload.ownerDeviceId = QStringLiteral("7b8e4d1a-2c3f-4e5a-8b9c-0d1e2f3a4b5c");
    payload.ownerDeviceName = QStringLiteral("Owner PC");
    payload.schemaVersion = 7;
    payload.createdAt = DateTime::utc(2026, 3, 5, 9, 0, 0);
    payload.expiresAt = DateTime::utc(2026, 3, 5, 9, 15, 0);
    return payload;
}

// The quality of 90 applies to JPEG alone and adds slight compression artefacts as a camera would;
// -1 leaves the choice to Qt's default. PNG keeps the pixels exactly.
QByteArray qrDecoderTestEncode(const QImage& image, const char* format = "PNG") {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, qstrcmp(format, "JPG") == 0 ? 90 : -1);
    return bytes;
}

// Positive angles turn clockwise because y grows downwards in an image. The tests use only
// quarter-turn multiples, which leave no empty corners.
QImage qrDecoderTestRotated(const QImage& image, int degrees) {
    return image.transformed(QTransform().rotate(degrees));
}

// A light, unevenly lit background with some noise, like a desk under a lamp.
QImage qrDecoderTestPhotoBackground(int width, int height) {
    QImage photo(width, height, QImage::Format_RGB32);
    // The fixed seed gives the same noise in each run, so a decode cannot pass one time and fail
    // the next.
    QRandomGenerator random(74);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(photo.scanLine(y));
        for (int x = 0; x < width; ++x) {
            // Brightness rises to the right and downwards. At 1600 x 1200 it runs from 150 in the
            // top left to 150 + 59 + 29 = 238 in the bottom right; the noise adds -8 to 7.
            const int light = 150 + (60 * x) / width + (30 * y) / height;
            const int noise = static_cast<int>(random.bounded(16)) - 8;
            const int value = std::clamp(light + noise, 0, 255);
            // Taking 10 from green and 25 from blue gives the grey a warm tint.
            line[x] = qRgb(value, std::clamp(value - 10, 0, 255), std::clamp(value - 25, 0, 255));
        }
    }
    // The dark shapes add edges that do not belong to a code. They scale with the picture: at 1600
    // x 1200 the ellipse's box is 320 x 300 at (160, 150).
    QPainter painter(&photo);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(90, 70, 50));
    painter.drawEllipse(QRect(width / 10, height / 8, width / 5, height / 4));
    painter.setBrush(QColor(40, 60, 110));
    painter.drawRect(QRect(width * 6 / 10, height * 6 / 10, width / 4, height / 6));
    return photo;
}

// The code printed on paper and photographed: the offer's image drawn in the middle of the photo.
QImage qrDecoderTestPhotoOf(const QImage& code, int width, int height, double share = 0.5) {
    QImage photo = qrDecoderTestPhotoBackground(width, height);
    QPainter painter(&photo);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The shorter side decides, so the square code fits for any share up to 1. For 4000 x 3000 and
    // 0.5 the side is 1500 and the code starts at (1250, 750).
    const int side = static_cast<int>(std::min(width, height) * share);
    // Drawn after the background, so the code covers whatever lies beneath it. At 4000 x 3000 the
    // rectangle starts at (2400, 1800), inside the code's area, and would hide modules if the
    // order were reversed.
    painter.drawImage(QRect((width - side) / 2, (height - side) / 2, side, side), code);
    return photo;
}

// The expected sizes are compared in order, so a case fixes the sequence of the candidates as well
// as their number.
struct QrDecoderCandidateCase {
    const char* label;
    QSize picture;
    std::vector<QSize> expected;
};

TEST(QrImageDecoderCandidatesTest, BuildsTheFixedSeriesForEachPictureSize) {
    const std::vector<QrDecoderCandidateCase> cases = {
        {"large photo: reduced, not enlarged",
         QSize(4000, 3000),
         {QSize(1500, 1125), QSize(1125, 1500), QSize(1500, 1125), QSize(1125, 1500), QSize(1069, 1069),
          QSize(956, 956)}},
        {"small picture: enlarged threefold, crops only of the enlarged copy",
         QSize(300, 200),
         {QSize(300, 200), QSize(200, 300), QSize(300, 200), QSize(200, 300), QSize(900, 600), QSize(600, 900),
          QSize(900, 600), QSize(600, 900), QSize(570, 570), QSize(510, 510)}},
        {"square picture: its own crops and an enlarged copy limited to 3x with its crops",
         QSize(400, 400),
         {QSize(400, 400), QSize(400, 400), QSize(400, 400), QSize(400, 400), QSize(380, 380), QSize(340, 340),
          QSize(1200, 1200), QSize(1200, 1200), QSize(1200, 1200), QSize(1200, 1200), QSize(1140, 1140),
          QSize(1020, 1020)}},
        {"enlargement of at most 1 %% is skipped",
         QSize(1490, 400),
         {QSize(1490, 400), QSize(400, 1490), QSize(1490, 400), QSize(400, 1490), QSize(380, 380), QSize(340, 340)}},
        {"a long thin picture keeps one pixel",
         QSize(20000, 2),
         {QSize(1500, 1), QSize(1, 1500), QSize(1500, 1), QSize(1, 1500)}},
    };
    for (const QrDecoderCandidateCase& c : cases) {
        SCOPED_TRACE(c.label);
        QImage picture(c.picture, QImage::Format_RGB32);
        // A new QImage has uninitialised pixels, so it is filled before use.
        picture.fill(Qt::white);
        std::vector<QSize> sizes;
        for (const QImage& candidate : QrImageDecoder::buildCandidates(picture)) {
            sizes.push_back(candidate.size());
        }
        EXPECT_EQ(sizes, c.expected);
    }
}

// Single coloured pixels act as markers: red in the corner shows where each rotation moves it,
// blue shows where the crop begins. The crop is 400 x 0.95 = 380 wide, which leaves (400 - 380) /
// 2 = 10 pixels on each side.
TEST(QrImageDecoderCandidatesTest, CropsAreCentredAndRotationsTurnClockwise) {
    QImage picture(400, 400, QImage::Format_RGB32);
    picture.fill(Qt::white);
    picture.setPixel(0, 0, qRgb(255, 0, 0));
    picture.setPixel(10, 10, qRgb(0, 0, 255));
    const std::vector<QImage> candidates = QrImageDecoder::buildCandidates(picture);
    // Four rotations and two crops, for the picture itself and again for its threefold copy. The
    // check also guards the indexing below.
    ASSERT_EQ(candidates.size(), 12u);
    EXPECT_EQ(candidates[1].pixel(399, 0), qRgb(255, 0, 0));   // 90°: top left goes to top right
    EXPECT_EQ(candidates[2].pixel(399, 399), qRgb(255, 0, 0)); // 180°
    EXPECT_EQ(candidates[3].pixel(0, 399), qRgb(255, 0, 0));   // 270°
    // The 0.95 crop starts at (10, 10): the blue pixel is its top left.
    EXPECT_EQ(candidates[4].pixel(0, 0), qRgb(0, 0, 255));
}

// Cubic interpolation can overshoot next to a sharp edge, and a value below 0 or above 255 would
// wrap to a wrong colour if it were not limited.
TEST(QrImageDecoderCandidatesTest, CubicEnlargementKeepsFlatAreasAndStepsWithinRange) {
    QImage picture(10, 10, QImage::Format_RGB32);
    picture.fill(qRgb(40, 120, 200));
    const QImage flat = QrImageDecoder::resizeCubic(picture, 30, 30);
    ASSERT_EQ(flat.size(), QSize(30, 30));
    // At the two corners the interpolation needs neighbours outside the picture, so the edge
    // handling is tested together with the middle.
    for (const QPoint point : {QPoint(0, 0), QPoint(15, 15), QPoint(29, 29)}) {
        EXPECT_EQ(flat.pixel(point), qRgb(40, 120, 200));
    }
    // Black left half, white right half: the far parts keep their colours, the edge lies between.
    QImage step(10, 10, QImage::Format_RGB32);
    step.fill(Qt::white);
    // The temporary painter ends with this statement, so the drawing is finished before the image
    // is read.
    QPainter(&step).fillRect(0, 0, 5, 10, Qt::black);
    const QImage enlarged = QrImageDecoder::resizeCubic(step, 30, 30);
    EXPECT_EQ(enlarged.pixel(2, 15), qRgb(0, 0, 0));
    EXPECT_EQ(enlarged.pixel(27, 15), qRgb(255, 255, 255));
    // Source column 5 begins at enlarged column 15, so 14 and 15 lie on either side of the edge
    // and must still rise from dark to light.
    EXPECT_LT(qGray(enlarged.pixel(14, 15)), qGray(enlarged.pixel(15, 15)));
}

TEST(QrImageDecoderCandidatesTest, LuminanceIsReducedLikeColour) {
    // A decoded JPEG of 4032 x 3024 comes out of the reader at 1512 x 1134, in luminance only.
    QImage picture(1512, 1134, QImage::Format_Grayscale8);
    picture.fill(255);
    QPainter(&picture).fillRect(0, 0, 756, 1134, Qt::black);
    // The scale is 1500 / 1512, and 1134 x 1500 / 1512 is exactly 1125. The black half then ends
    // near column 750, so columns 100 and 1400 are far from the blended edge.
    const QImage reduced = QrImageDecoder::resizeIfNeeded(picture);
    ASSERT_EQ(reduced.size(), QSize(1500, 1125));
    EXPECT_EQ(qGray(reduced.pixel(100, 500)), 0);
    EXPECT_EQ(qGray(reduced.pixel(1400, 500)), 255);
    // A picture whose longer side is exactly 1500 is within the limit and has to keep its
    // one-channel format.
    EXPECT_EQ(QrImageDecoder::resizeIfNeeded(picture.copy(0, 0, 1500, 1125)).format(), QImage::Format_Grayscale8);
}

// The colours must come out as stored, not multiplied by alpha: the half-transparent pixel keeps
// 4, 5, 6 under alpha 0x80, and the fully transparent one keeps its colour too.
TEST(QrImageDecoderCandidatesTest, PixelBufferPacksAlphaRedGreenBlueRowByRow) {
    QImage picture(2, 2, QImage::Format_ARGB32);
    picture.setPixel(0, 0, qRgba(1, 2, 3, 255));
    picture.setPixel(1, 0, qRgba(4, 5, 6, 128));
    picture.setPixel(0, 1, qRgba(7, 8, 9, 255));
    picture.setPixel(1, 1, qRgba(10, 11, 12, 0));
    EXPECT_EQ(QrImageDecoder::extractArgbPixels(picture),
              (std::vector<quint32>{0xFF010203u, 0x80040506u, 0xFF070809u, 0x000A0B0Cu}));
}

// A missing name and an unknown one share the same fallback, so callers get a valid failure for
// any input.
TEST(QrImageDecoderCandidatesTest, FailureNamesReadBackAndUnknownOnesMeanNotFound) {
    using F = QrImageDecodeFailure;
    EXPECT_EQ(QrImageDecoder::parseFailure(std::nullopt), F::qrNotFound);
    EXPECT_EQ(QrImageDecoder::parseFailure(QStringLiteral("unsupportedImage")), F::unsupportedImage);
    EXPECT_EQ(QrImageDecoder::parseFailure(QStringLiteral("qrNotFound")), F::qrNotFound);
    EXPECT_EQ(QrImageDecoder::parseFailure(QStringLiteral("processingError")), F::processingError);
    EXPECT_EQ(QrImageDecoder::parseFailure(QStringLiteral("somethingElse")), F::qrNotFound);
}

TEST(QrCodeImageTest, BlackOnWhiteWithTheMarginAndReadsBack) {
    const QString text = qrDecoderTestOffer().toQrString();
    const QImage image = renderQrCodeImage(text, 4);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.width(), image.height());
    // Once both margins are taken off, the rest must be a whole number of 4-pixel modules; a
    // remainder would mean modules of uneven width.
    EXPECT_EQ((image.width() - 2 * kQrCodeImageMargin) % 4, 0);
    // Samples the left margin at mid-height and the right one along a diagonal from the top
    // corner, so the full depth of the margin is covered on both sides.
    for (int i = 0; i < kQrCodeImageMargin; ++i) {
        EXPECT_EQ(image.pixel(i, image.height() / 2), qRgb(255, 255, 255));
        EXPECT_EQ(image.pixel(image.width() - 1 - i, i), qRgb(255, 255, 255));
    }
    // The finder pattern's corner module is black.
    EXPECT_EQ(image.pixel(kQrCodeImageMargin, kQrCodeImageMargin), qRgb(0, 0, 0));
    const std::vector<quint32> pixels = QrImageDecoder::extractArgbPixels(image);
    EXPECT_EQ(QrImageDecoder::tryDecode(image.width(), image.height(), pixels), text);

    const QImage fitting = renderQrCodeImageFitting(text, 240);
    ASSERT_FALSE(fitting.isNull());
    // Whole-pixel modules seldom fill the limit exactly. The largest module size that fits leaves
    // the code above half of it: 65 modules, for example, would get 3 pixels each, 195 in all. The
    // margin is not counted in the 240.
    EXPECT_LE(fitting.width() - 2 * kQrCodeImageMargin, 240);
    EXPECT_GT(fitting.width() - 2 * kQrCodeImageMargin, 120);
    // 5000 characters are more than the largest QR code can hold, and a module size of 0 gives
    // nothing to draw. Both must yield a null image.
    EXPECT_TRUE(renderQrCodeImage(QString(5000, QLatin1Char('x')), 4).isNull());
    EXPECT_TRUE(renderQrCodeImage(text, 0).isNull());
}

// Gives each test its own log capture, runner and decoder, so job counts and log entries start
// fresh. The runner must be declared before the decoder, which is constructed from it.
struct QrImageDecoderFixture : ::testing::Test {
    test::LogCapture logs;
    std::shared_ptr<test::InlineIsolateRunner> runner = std::make_shared<test::InlineIsolateRunner>();
    QrImageDecoder decoder{runner};

    // Waits for the task and returns its result, so the tests can stay synchronous. The extension
    // matters only to tests that pass a different one.
    QrImageDecodeResult decode(QByteArray bytes, QString extension = QStringLiteral("png")) {
        return test::await(decoder.decodeFromBytes(std::move(bytes), std::move(extension)));
    }

    // Returns the reason of the single failure entry. If there is none, more than one, or no
    // reason in it, a marker text comes back, so the comparison in the test fails readably.
    QString loggedReason() const {
        const QList<LogEntry> failed = logs.withMessage(QStringLiteral("QR decode failed"));
        // The order of the conditions matters: first() needs a non-empty list, and the optional
        // data must be present before it is searched.
        if (failed.size() != 1 || !failed.first().data || !failed.first().data->contains("reason")) {
            return QStringLiteral("<no single failure entry>");
        }
        return QString::fromStdString(failed.first().data->at("reason").get<std::string>());
    }
};

// The picture is a function rather than ready bytes, so the large photo is built only while its
// own case runs.
struct QrDecoderPictureCase {
    const char* label;
    std::function<QByteArray(const QImage& code)> picture;
};

TEST_F(QrImageDecoderFixture, ReadsTheOfferFromTransformedPicturesOfIt) {
    const QString text = qrDecoderTestOffer().toQrString();
    const QImage code = renderQrCodeImage(text, 6);
    ASSERT_FALSE(code.isNull());
    const std::vector<QrDecoderPictureCase> cases = {
        {"the dialog's PNG as it is", [](const QImage& c) { return qrDecoderTestEncode(c); }},
        {"the dialog's PNG turned 90 degrees and shrunk to 350 px",
         [](const QImage& c) {
             // Turning comes before shrinking, so the smoothing blurs module edges as a rescaled
             // screenshot would.
             return qrDecoderTestEncode(
                 qrDecoderTestRotated(c, 90).scaled(350, 350, Qt::KeepAspectRatio, Qt::SmoothTransformation));
         }},
        {"a 4000 x 3000 photo upside down, as JPEG",
         [](const QImage& c) {
             // Combines three difficulties: a half turn, JPEG artefacts and a reduction by 1500 /
             // 4000, which brings the code from 1500 pixels to about 562.
             return qrDecoderTestEncode(qrDecoderTestRotated(qrDecoderTestPhotoOf(c, 4000, 3000), 180), "JPG");
         }},
        {"a small 300 x 200 photo",
         [](const QImage& c) { return qrDecoderTestEncode(qrDecoderTestPhotoOf(c, 300, 200, 0.95)); }},
    };
    for (const QrDecoderPictureCase& c : cases) {
        SCOPED_TRACE(c.label);
        // Entries of an earlier case would otherwise count against this one.
        logs.clear();
        EXPECT_EQ(decode(c.picture(code)), QrImageDecodeResult::success(text));
        EXPECT_TRUE(logs.withMessage(QStringLiteral("QR decode failed")).isEmpty());
    }
}

TEST_F(QrImageDecoderFixture, UpsideDownCodeIsReadUprightInTheHalfTurnCandidate) {
    const QString text = qrDecoderTestOffer().toQrString();
    const QImage upright = qrDecoderTestPhotoOf(renderQrCodeImage(text, 6), 4000, 3000);
    const std::vector<QImage> candidates = QrImageDecoder::buildCandidates(qrDecoderTestRotated(upright, 180));
    // Six candidates mean the photo was only reduced, so index 2 is its half turn. Turning the
    // upside-down photo by another 180 degrees makes it upright.
    ASSERT_EQ(candidates.size(), 6u);
    // The half-turn candidate is the upright picture again (reduced like it) and holds the offer.
    const QImage reducedUpright = QrImageDecoder::resizeIfNeeded(upright).convertToFormat(QImage::Format_RGB32);
    const QImage halfTurn = candidates[2].convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(halfTurn.size(), reducedUpright.size());
    int differing = 0;
    // Each seventh pixel both ways gives 215 x 161 = 34615 samples at 1500 x 1125. Fewer than 50
    // may differ by more than 24 grey levels, which leaves room for small resampling differences
    // but not for a wrong orientation.
    for (int y = 0; y < halfTurn.height(); y += 7) {
        for (int x = 0; x < halfTurn.width(); x += 7) {
            differing += std::abs(qGray(halfTurn.pixel(x, y)) - qGray(reducedUpright.pixel(x, y))) > 24 ? 1 : 0;
        }
    }
    EXPECT_LT(differing, 50);
    EXPECT_EQ(
        QrImageDecoder::tryDecode(halfTurn.width(), halfTurn.height(), QrImageDecoder::extractArgbPixels(halfTurn)),
        text);
    // The list is searched as a whole here; the text must be right whichever candidate is the
    // first to give a hit.
    const std::optional<QrImageDecoder::CandidateHit> hit = QrImageDecoder::decodeFirstCandidate(candidates);
    ASSERT_TRUE(hit.has_value());
    EXPECT_EQ(hit->text, text);
}

// No single-byte character set holds all these letters, so the name would come back changed if
// writer and reader disagreed on the text encoding.
TEST_F(QrImageDecoderFixture, ProjectNameInAnyScriptReadsBackAsWritten) {
    const QString text = qrDecoderTestOffer(QStringLiteral("Pumpe Süd — насос 泵")).toQrString();
    EXPECT_EQ(decode(qrDecoderTestEncode(renderQrCodeImage(text, 5))), QrImageDecodeResult::success(text));
}

TEST_F(QrImageDecoderFixture, PicturesWithoutACodeFailWithTheirReason) {
    struct Case {
        const char* label;
        QByteArray bytes;
        const char* reason;
    };
    // The first 40 bytes of the PNG still hold its 8-byte signature and 25-byte header chunk, so
    // that file is recognisable but has no usable pixel data. The photo is a valid picture and
    // must therefore fail for the other reason.
    const std::vector<Case> cases = {
        {"a text file", QByteArrayLiteral("ip: 192.168.1.20\nport: 8765\ncode: ABC234\n"), "unsupportedImage"},
        {"a truncated PNG", qrDecoderTestEncode(renderQrCodeImage(QStringLiteral("x"), 4)).left(40),
         "unsupportedImage"},
        {"a photo without a code", qrDecoderTestEncode(qrDecoderTestPhotoBackground(1600, 1200), "JPG"), "qrNotFound"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        logs.clear();
        // The extension is wrong for the photo as well, yet it must reach the search for a code:
        // the content decides, not the file name.
        EXPECT_EQ(decode(c.bytes, QStringLiteral("txt")), QrImageDecodeResult::failure());
        EXPECT_EQ(loggedReason(), QString::fromLatin1(c.reason));
    }
    // The photo without a code went through all six candidates of a reduced picture.
    const QList<LogEntry> failed = logs.withMessage(QStringLiteral("QR decode failed"));
    // The loop clears the log at the start of each case, so the entry of the last one, the photo,
    // is still here.
    ASSERT_EQ(failed.size(), 1);
    EXPECT_EQ(failed.first().data->value("candidatesTried", 0), 6);
}

TEST_F(QrImageDecoderFixture, EmptyAndOversizedFilesFailWithoutStartingTheWorker) {
    EXPECT_EQ(decode(QByteArray()), QrImageDecodeResult::failure());
    EXPECT_EQ(logs.withMessage(QStringLiteral("QR decode skipped: selected image has no bytes")).size(), 1);
    // One byte over the limit, so the check is tested right at its boundary.
    QByteArray huge(static_cast<qsizetype>(QrImageDecoder::kMaxFileBytes + 1), '\0');
    EXPECT_EQ(decode(std::move(huge)), QrImageDecodeResult::failure());
    EXPECT_EQ(logs.withMessage(QStringLiteral("QR decode skipped: selected image is too large")).size(), 1);
    // Covers both calls above: each must be turned away before a job is handed to the runner.
    EXPECT_EQ(runner->jobsRun(), 0);
}

// A PNG whose header announces width x height; its pixel data is far too short.
QByteArray qrDecoderTestPngHeader(quint32 width, quint32 height) {
    // PNG chunks end with a CRC-32. With a wrong one the reader would reject the header as
    // damaged, and the test would never reach the size limit.
    const auto crc32 = [](const QByteArray& data) {
        quint32 crc = 0xFFFFFFFFu;
        for (const char byte : data) {
            crc ^= static_cast<quint8>(byte);
            for (int bit = 0; bit < 8; ++bit) {
                // 0 - (crc & 1) is all ones when the lowest bit is set and zero otherwise, so the
                // polynomial is applied only for a set bit, without a branch.
                crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
            }
        }
        return crc ^ 0xFFFFFFFFu;
    };
    // PNG stores numbers with the highest byte first: 12000 is 0x2EE0 and becomes 00 00 2E E0.
    const auto be32 = [](quint32 value) {
        QByteArray out(4, '\0');
        for (int i = 0; i < 4; ++i) {
            out[i] = static_cast<char>((value >> (24 - 8 * i)) & 0xFF);
        }
        return out;
    };
    // The length counts the data alone, while the checksum covers type and data. For the header
    // chunk that is 4 + 4 + 5 = 13 bytes. The binary literals below are passed with explicit
    // lengths because they contain zero bytes, at which a plain C string would end.
    const auto chunk = [&](const QByteArray& type, const QByteArray& data) {
        const QByteArray body = type + data;
        return be32(static_cast<quint32>(data.size())) + body + be32(crc32(body));
    };
    // The header, a first data chunk (the reader stops there to report the size) and the end.
    return QByteArray("\x89PNG\r\n\x1a\n", 8) +
           chunk(QByteArrayLiteral("IHDR"), be32(width) + be32(height) + QByteArray("\x08\x02\x00\x00\x00", 5)) +
           chunk(QByteArrayLiteral("IDAT"), QByteArray("\x78\x9c\x03\x00\x00\x00\x00\x01", 8)) +
           chunk(QByteArrayLiteral("IEND"), QByteArray());
}

// 12000 x 9000 is 108000000 pixels, above the limit of 100000000. A small file can announce such a
// size, so the limit on file bytes does not catch it.
TEST_F(QrImageDecoderFixture, PictureOverOneHundredMegapixelsIsRefusedBeforeDecoding) {
    EXPECT_EQ(decode(qrDecoderTestPngHeader(12000, 9000)), QrImageDecodeResult::failure());
    const QList<LogEntry> failed = logs.withMessage(QStringLiteral("QR decode failed"));
    ASSERT_EQ(failed.size(), 1);
    EXPECT_EQ(failed.first().data->at("reason"), "unsupportedImage");
    EXPECT_EQ(failed.first().data->at("detail"), "image of 12000 x 9000 pixels is over the limit of 100000000");
    // Unlike the checks on empty and oversized files, this one happens inside the job, since the
    // header has to be read first.
    EXPECT_EQ(runner->jobsRun(), 1);
}

TEST_F(QrImageDecoderFixture, BrokenJpegsAreUnsupportedAndAHugeOneIsRefusedFromItsHeader) {
    const QString text = qrDecoderTestOffer().toQrString();
    const QByteArray photo = qrDecoderTestEncode(qrDecoderTestPhotoOf(renderQrCodeImage(text, 6), 1600, 1200), "JPG");
    // QByteArray shares its data until written to, so the replacement below changes this copy and
    // leaves photo intact for the other cases.
    QByteArray huge = photo;
    // The frame header's height and width: 9000 and 12000.
    const qsizetype frame = huge.indexOf(QByteArray("\xFF\xC0", 2));
    // Without the marker the index would be -1 and the replacement would hit unrelated bytes, so
    // the test stops here.
    ASSERT_GE(frame, 0);
    // The marker and the segment length take two bytes each and the sample precision one, so the
    // height starts at offset 5 with the width right after it. Four bytes replace four, which
    // keeps the rest of the file in place.
    huge.replace(frame + 5, 4, QByteArray("\x23\x28\x2E\xE0", 4));
    struct Case {
        const char* label;
        QByteArray bytes;
        QString detail;
    };
    // The file cut to two thirds keeps its header and part of its pixels; a half-read picture must
    // still count as unsupported. An empty detail means that the entry has no detail text to
    // compare.
    const std::vector<Case> cases = {
        {"cut in its pixel data", photo.left(photo.size() * 2 / 3), QString()},
        {"noise after the start marker", photo.left(3) + QByteArray(2000, '\x5A'), QString()},
        {"announcing 12000 x 9000", huge,
         QStringLiteral("image of 12000 x 9000 pixels is over the limit of 100000000")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        logs.clear();
        EXPECT_EQ(decode(c.bytes, QStringLiteral("jpg")), QrImageDecodeResult::failure());
        const QList<LogEntry> failed = logs.withMessage(QStringLiteral("QR decode failed"));
        ASSERT_EQ(failed.size(), 1);
        EXPECT_EQ(failed.first().data->at("reason"), "unsupportedImage");
        // The empty default lets entries without a detail field be compared in the same way.
        EXPECT_EQ(QString::fromStdString(failed.first().data->value("detail", std::string())), c.detail);
    }
}

// A runner that fails by itself, without ever calling the job it was given.
class QrDecoderThrowingRunner final : public IsolateRunnerInterface {
protected:
    QCoro::Task<void> runJob(std::function<void()>) override {
        throw std::runtime_error("worker lost");
        // Never reached, but it makes the function a coroutine: the exception is then stored in
        // the task and surfaces when the task is awaited, not at the call.
        co_return;
    }
};

TEST(QrImageDecoderWorkerTest, AnErrorOfTheWorkerIsAFailureThatIsLogged) {
    test::LogCapture logs;
    QrImageDecoder decoder(std::make_shared<QrDecoderThrowingRunner>());
    // The bytes are neither empty nor too many, so the decoder gets as far as the runner. Its
    // exception must become an ordinary failure and not reach the caller.
    EXPECT_EQ(test::await(decoder.decodeFromBytes(QByteArrayLiteral("bytes"), QStringLiteral("png"))),
              QrImageDecodeResult::failure());
    const QList<LogEntry> failed = logs.withMessage(QStringLiteral("QR decode failed"));
    ASSERT_EQ(failed.size(), 1);
    EXPECT_TRUE(failed.first().exception.value_or(QString()).contains(QStringLiteral("worker lost")));
}

// Repeats the plain success case with the IsolateRunner itself, so the decoder is also shown to
// work without the test runner.
TEST(QrImageDecoderWorkerTest, DecodesOnARealWorkerThread) {
    const QString text = qrDecoderTestOffer().toQrString();
    QrImageDecoder decoder(std::make_shared<IsolateRunner>());
    EXPECT_EQ(
        test::await(decoder.decodeFromBytes(qrDecoderTestEncode(renderQrCodeImage(text, 6)), QStringLiteral("png"))),
        QrImageDecodeResult::success(text));
}

} // namespace
} // namespace tovrin
