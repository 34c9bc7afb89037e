/*
 * Reads the QR code in the bytes of a picture file. decodeFromBytes checks the byte count and
 * passes the bytes to the runner, where decodeQrFromBytes reads the picture under a pixel limit
 * and tries variants of it, one by one, until ZXing reads a code. The answer comes back as a map
 * of strings, holding either the text or the name of a failure, which decodeFromBytes logs and
 * turns into a result. The reason for a failure goes to the log only; the result is the same
 * failure() for each.
 */
#include "features/project_sharing/data/services/qr_image_decoder.h"

#include "core/shared/logger/app_logger.h"
#include "core/shared/logger/tagged_logger.h"
#include "core/util/isolate_runner_interface.h"
#include "core/util/json.h"
#include "features/project_sharing/data/services/scaled_jpeg_reader.h"

#include <QBuffer>
#include <QImageReader>
#include <QTransform>
#include <QtEndian>

#define ZX_USE_UTF8 1
#include <ZXing/DecodeHints.h>
#include <ZXing/ReadBarcode.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <variant>

namespace tovrin {

namespace {

// Keys of the map that decodeQrFromBytes returns. The presence of this first one alone marks
// success; the failure key is looked up only when it is absent.
const QString kQrDataKey = QStringLiteral("qrData");
const QString kFailureKey = QStringLiteral("failure");
const QString kDetailKey = QStringLiteral("detail");
const QString kCandidateKey = QStringLiteral("candidate");
const QString kCandidatesKey = QStringLiteral("candidates");

// Shares of the shorter side that the centre crops keep, tried in this order.
constexpr std::array<double, 2> kQrDecoderCropFractions{0.95, 0.85};

int qrDecoderRound(double value) {
    // Halves round away from zero: 2.5 gives 3.
    return static_cast<int>(std::lround(value));
}

// The Catmull-Rom member of the cubic convolution family (a = -0.5): sharp edges without ringing
// strong enough to merge a code's modules.
double qrDecoderCubicWeight(double distance) {
    constexpr double a = -0.5;
    const double x = std::abs(distance);
    if (x < 1.0) {
        // The inner two pixels: at distance 0 the weight is 1, at 0.5 it is (0.75 - 2.5) * 0.25 +
        // 1 = 0.5625.
        return ((a + 2.0) * x - (a + 3.0)) * x * x + 1.0;
    }
    if (x < 2.0) {
        // The outer two pixels get a small negative weight, -0.0625 at distance 1.5. Halfway
        // between two pixels the four weights are thus -0.0625, 0.5625, 0.5625 and -0.0625, which
        // add up to 1.
        return ((a * x - 5.0 * a) * x + 8.0 * a) * x - 4.0 * a;
    }
    return 0.0;
}

// For each target position, the four source positions (clamped to the edge) and their weights.
struct QrDecoderCubicTaps {
    std::vector<std::array<int, 4>> index;
    std::vector<std::array<double, 4>> weight;
};

// Both lengths must be positive, which resizeCubic checks first. The four taps do not widen with
// the scale, so this suits enlarging; a strong reduction would skip source pixels.
QrDecoderCubicTaps qrDecoderCubicTaps(int sourceLength, int targetLength) {
    QrDecoderCubicTaps taps;
    taps.index.resize(static_cast<size_t>(targetLength));
    taps.weight.resize(static_cast<size_t>(targetLength));
    const double scale = static_cast<double>(sourceLength) / targetLength;
    for (int t = 0; t < targetLength; ++t) {
        // Lines up pixel centres rather than edges, so the picture does not shift. From 100 to 200
        // pixels the scale is 0.5: target 1 lands on 1.5 * 0.5 - 0.5 = 0.25, so base is 0 and the
        // taps are -1, 0, 1 and 2, the first clamped to 0.
        const double center = (t + 0.5) * scale - 0.5;
        const int base = static_cast<int>(std::floor(center));
        double sum = 0.0;
        for (int k = 0; k < 4; ++k) {
            const int source = base - 1 + k;
            taps.index[static_cast<size_t>(t)][static_cast<size_t>(k)] = std::clamp(source, 0, sourceLength - 1);
            // The weight comes from the unclamped position: beyond the border the edge pixel is
            // repeated, each time with the weight of the place it stands in for.
            const double weight = qrDecoderCubicWeight(center - source);
            taps.weight[static_cast<size_t>(t)][static_cast<size_t>(k)] = weight;
            sum += weight;
        }
        for (double& weight : taps.weight[static_cast<size_t>(t)]) {
            // Weights that add up to exactly 1, but for rounding, keep an even area at its
            // brightness.
            weight /= sum;
        }
    }
    return taps;
}

std::optional<QString> qrDecoderRead(const ZXing::ImageView& view, ZXing::Binarizer binarizer) {
    ZXing::DecodeHints hints;
    hints.setTryHarder(true);
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    hints.setBinarizer(binarizer);
    const ZXing::Result result = ZXing::ReadBarcode(view, hints);
    // A symbol that was located but failed its error correction is not valid either, so the search
    // goes on to the next candidate instead of returning damaged text.
    if (!result.isValid()) {
        return std::nullopt;
    }
    return QString::fromStdString(result.text());
}

// Hands each candidate to visit, in order, until visit returns true; whether one did. Sources are the
// reduced picture and, for a small one, its enlarged copy; each gives itself, its three quarter turns
// and its centre crops.
template <typename Visit>
bool qrDecoderVisitCandidates(const QImage& image, Visit&& visit) {
    // The order fixes the candidate numbers seen in the log. When the reduced picture is large
    // enough for crops, 0 is the picture, 1 to 3 its turns, 4 and 5 its crops, and 6 the enlarged
    // copy, if there is one. Two sources of six make twelve candidates at most.
    const auto visitSource = [&visit](const QImage& source) {
        if (visit(source)) {
            return true;
        }
        for (const int degrees : {90, 180, 270}) {
            if (visit(source.transformed(QTransform().rotate(degrees)))) {
                return true;
            }
        }
        for (const QImage& crop : QrImageDecoder::buildCenteredCrops(source)) {
            if (visit(crop)) {
                return true;
            }
        }
        return false;
    };
    const QImage base = QrImageDecoder::resizeIfNeeded(image);
    if (visitSource(base)) {
        return true;
    }
    // The enlarged copy is made only after each form of the base has failed, so a picture that
    // reads early never pays for the cubic scaling.
    for (const QImage& upscaled : QrImageDecoder::buildUpscaledCandidates(base)) {
        if (visitSource(upscaled)) {
            return true;
        }
    }
    return false;
}

} // namespace

// These names also carry the reason through the string map: decodeQrFromBytes writes them and
// parseFailure compares against them. They must stay distinct, or parseFailure would return the
// first that matches.
QString qrImageDecodeFailureName(QrImageDecodeFailure failure) {
    switch (failure) {
    case QrImageDecodeFailure::unsupportedImage:
        return QStringLiteral("unsupportedImage");
    case QrImageDecodeFailure::qrNotFound:
        return QStringLiteral("qrNotFound");
    case QrImageDecodeFailure::processingError:
        return QStringLiteral("processingError");
    }
    // Reached only by a value outside the enumerators; parseFailure falls back to the same reason.
    return QStringLiteral("qrNotFound");
}

QrImageDecoder::QrImageDecoder(std::shared_ptr<IsolateRunnerInterface> runner)
    : m_runner(std::move(runner)), m_log(AppLogger::tag(QStringLiteral("QrImageDecoder"))) {}

// The parameters are taken by value so that they live in the coroutine's frame across the wait.
// The decoder itself must outlive the task, because m_log is used after the wait. The extension is
// only logged; the format is found from the content.
QCoro::Task<QrImageDecodeResult> QrImageDecoder::decodeFromBytes(QByteArray bytes, QString extension) {
    m_log->d(QStringLiteral("Decoding QR from bytes"), Json{{"extension", extension}, {"sizeBytes", bytes.size()}});
    if (bytes.isEmpty()) {
        m_log->w(QStringLiteral("QR decode skipped: selected image has no bytes"));
        co_return QrImageDecodeResult::failure();
    }
    // A file of exactly kMaxFileBytes is still accepted. Both checks come before the runner is
    // given any work.
    if (bytes.size() > kMaxFileBytes) {
        m_log->w(QStringLiteral("QR decode skipped: selected image is too large"),
                 Json{{"sizeBytes", bytes.size()}, {"maxBytes", kMaxFileBytes}});
        co_return QrImageDecodeResult::failure();
    }
    try {
        // The lambda captures nothing and calls a static function, so the work shares no state
        // with this object. The bytes are moved away here and must not be used below.
        auto decoding = m_runner->run([](QByteArray input) { return decodeQrFromBytes(input); }, std::move(bytes));
        // An exception that surfaces at this wait is caught below and ends as a failure result,
        // not as an exception for the caller.
        const WorkerResult result = co_await std::move(decoding);
        const auto text = result.constFind(kQrDataKey);
        if (text == result.constEnd()) {
            const auto failure = result.constFind(kFailureKey);
            // A map with neither text nor failure name counts as qrNotFound.
            const QrImageDecodeFailure reason =
                parseFailure(failure == result.constEnd() ? std::nullopt : std::optional<QString>(*failure));
            Json data{{"reason", qrImageDecodeFailureName(reason)}};
            if (result.contains(kDetailKey)) {
                data["detail"] = result.value(kDetailKey);
            }
            if (result.contains(kCandidatesKey)) {
                // Neither binarizer found a code in any candidate: the picture holds no decodable code.
                data["candidatesTried"] = result.value(kCandidatesKey).toInt();
            }
            m_log->w(QStringLiteral("QR decode failed"), data);
            co_return QrImageDecodeResult::failure();
        }
        m_log->d(QStringLiteral("QR code found"), Json{{"candidate", result.value(kCandidateKey).toInt()}});
        co_return QrImageDecodeResult::success(*text);
    } catch (...) {
        m_log->w(QStringLiteral("QR decode failed"), Json(nullptr), LogError(std::current_exception()));
        co_return QrImageDecodeResult::failure();
    }
}

namespace {

QString qrDecoderTooLargeDetail(QSize size) {
    return QStringLiteral("image of %1 x %2 pixels is over the limit of %3")
        .arg(size.width())
        .arg(size.height())
        .arg(QrImageDecoder::kMaxImagePixels);
}

// Decodes the picture, refusing one over the size limit before its pixels are decoded: the image, or
// the failure to return.
std::variant<QImage, QrImageDecoder::WorkerResult> qrDecoderReadImage(const QByteArray& bytes) {
    const QString unsupported = qrImageDecodeFailureName(QrImageDecodeFailure::unsupportedImage);
    if (ScaledJpegReader::looksLikeJpeg(bytes)) {
        // A photo is reduced by libjpeg while it decodes (see ScaledJpegReader); the linear reduction
        // of the candidates does the rest, if anything.
        ScaledJpegImage jpeg =
            ScaledJpegReader::read(bytes, QrImageDecoder::kMaxCandidateSide, QrImageDecoder::kMaxImagePixels);
        // Only unsupportedColours leaves this switch without returning; the bytes are then read
        // again from the start by Qt's reader below.
        switch (jpeg.status) {
        case ScaledJpegImage::Status::decoded:
            return std::move(jpeg.image);
        case ScaledJpegImage::Status::tooLarge:
            return QrImageDecoder::WorkerResult{{kFailureKey, unsupported},
                                                {kDetailKey, qrDecoderTooLargeDetail(jpeg.announcedSize)}};
        case ScaledJpegImage::Status::corrupt:
            return QrImageDecoder::WorkerResult{{kFailureKey, unsupported}};
        case ScaledJpegImage::Status::outOfMemory:
            return QrImageDecoder::WorkerResult{
                {kFailureKey, qrImageDecodeFailureName(QrImageDecodeFailure::processingError)},
                {kDetailKey, QStringLiteral("no memory for an image of %1 x %2 pixels")
                                 .arg(jpeg.announcedSize.width())
                                 .arg(jpeg.announcedSize.height())}};
        case ScaledJpegImage::Status::unsupportedColours:
            // Qt's reader converts CMYK pictures.
            break;
        }
    }
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly)) {
        return QrImageDecoder::WorkerResult{{kFailureKey, unsupported}};
    }
    // The reader holds a pointer to the buffer, which therefore has to be declared first and
    // outlive it.
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    // Refuse a picture whose header announces too many pixels before its pixels are decoded; a
    // format that announces no size is held to the same bound by the reader's allocation limit.
    const QSize announced = reader.size();
    // The product is taken in 64 bits: 60000 x 60000 is 3.6 billion and would overflow an int.
    if (announced.isValid() &&
        static_cast<qint64>(announced.width()) * announced.height() > QrImageDecoder::kMaxImagePixels) {
        return QrImageDecoder::WorkerResult{{kFailureKey, unsupported},
                                            {kDetailKey, qrDecoderTooLargeDetail(announced)}};
    }
    // The limit is in whole mebibytes at 4 bytes per pixel, and the 1 makes up for the fraction
    // cut off. A limit of 50,000,000 pixels, for example, is 190.7 MiB and gives 191.
    reader.setAllocationLimit(static_cast<int>(QrImageDecoder::kMaxImagePixels * 4 / (1024 * 1024) + 1));
    QImage image = reader.read();
    if (image.isNull()) {
        return QrImageDecoder::WorkerResult{{kFailureKey, unsupported}};
    }
    // The exact check, on the real size: the header may have announced none, and the rounded-up
    // allocation limit lets slightly more than kMaxImagePixels through.
    if (static_cast<qint64>(image.width()) * image.height() > QrImageDecoder::kMaxImagePixels) {
        return QrImageDecoder::WorkerResult{{kFailureKey, unsupported},
                                            {kDetailKey, qrDecoderTooLargeDetail(image.size())}};
    }
    return image;
}

} // namespace

QrImageDecoder::WorkerResult QrImageDecoder::decodeQrFromBytes(const QByteArray& bytes) {
    std::variant<QImage, WorkerResult> read = qrDecoderReadImage(bytes);
    // The variant holds either the picture or a finished failure map, which is passed on
    // unchanged.
    if (auto* failure = std::get_if<WorkerResult>(&read)) {
        return std::move(*failure);
    }
    const QImage image = std::get<QImage>(std::move(read));
    int tried = 0;
    std::optional<QString> found;
    // Candidates are made one at a time: most pictures decode in the first, and the rotated copies of
    // a reduced photo cost more than reading it.
    qrDecoderVisitCandidates(image, [&](const QImage& candidate) {
        // Counted before the attempt, so on a hit the candidate's number is tried - 1: a code
        // found in the untouched first candidate is reported as 0. With no hit, tried is the
        // number of candidates made.
        ++tried;
        found = tryDecode(candidate);
        return found.has_value();
    });
    if (found) {
        return {{kQrDataKey, *found}, {kCandidateKey, QString::number(tried - 1)}};
    }
    return {{kFailureKey, qrImageDecodeFailureName(QrImageDecodeFailure::qrNotFound)},
            {kCandidatesKey, QString::number(tried)}};
}

// The same search over a ready list. Given the list from buildCandidates, the index matches the
// candidate number that decodeQrFromBytes reports for that picture.
std::optional<QrImageDecoder::CandidateHit>
QrImageDecoder::decodeFirstCandidate(const std::vector<QImage>& candidates) {
    for (size_t i = 0; i < candidates.size(); ++i) {
        const QImage& candidate = candidates[i];
        if (std::optional<QString> text = tryDecode(candidate)) {
            return CandidateHit{static_cast<int>(i), std::move(*text)};
        }
    }
    return std::nullopt;
}

std::vector<QImage> QrImageDecoder::buildCandidates(const QImage& image) {
    std::vector<QImage> candidates;
    qrDecoderVisitCandidates(image, [&candidates](const QImage& candidate) {
        candidates.push_back(candidate);
        // Never stopping the visit makes it build the whole series, all held in memory at once,
        // unlike decodeQrFromBytes, which drops each candidate before making the next.
        return false;
    });
    return candidates;
}

QImage QrImageDecoder::resizeIfNeeded(const QImage& image) {
    const int width = image.width();
    const int height = image.height();
    if (width <= kMaxCandidateSide && height <= kMaxCandidateSide) {
        return image;
    }
    // The longer side lands on the limit and the other follows. With a limit of 1000, a 4000 x
    // 3000 picture gets the scale 0.25 and becomes 1000 x 750.
    const double scale = static_cast<double>(kMaxCandidateSide) / std::max(width, height);
    // A very long, thin picture keeps at least one pixel on its short side.
    const int targetWidth = std::max(1, qrDecoderRound(width * scale));
    const int targetHeight = std::max(1, qrDecoderRound(height * scale));
    // Qt's smooth scaling is fast for 32-bit pixels only: scaling luminance as it is takes about ten
    // times as long as converting it to them first.
    const QImage source =
        image.format() == QImage::Format_Grayscale8 ? image.convertToFormat(QImage::Format_RGB32) : image;
    // Both sides are already in proportion, so Qt is told to take them as they are.
    return source.scaled(targetWidth, targetHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

std::vector<QImage> QrImageDecoder::buildUpscaledCandidates(const QImage& image) {
    const int width = image.width();
    const int height = image.height();
    if (std::min(width, height) >= kUpscaleBelowSide) {
        return {};
    }
    // The smaller of two caps wins: the largest allowed enlargement, and the one that brings the
    // longer side to kMaxCandidateSide. With caps of 3 and 1000 pixels, a 200 x 400 picture gets
    // 2.5 and becomes 500 x 1000.
    const double factor = std::min(kMaxUpscaleFactor, static_cast<double>(kMaxCandidateSide) / std::max(width, height));
    // A gain of one percent or less would only repeat nearly the same picture. This also drops a
    // long, thin one whose longer side is already at the limit.
    if (factor <= 1.01) {
        return {};
    }
    return {resizeCubic(image, qrDecoderRound(width * factor), qrDecoderRound(height * factor))};
}

std::vector<QImage> QrImageDecoder::buildCenteredCrops(const QImage& image) {
    const int width = image.width();
    const int height = image.height();
    const int smaller = std::min(width, height);
    if (smaller < kMinCropSide) {
        return {};
    }
    std::vector<QImage> crops;
    for (const double fraction : kQrDecoderCropFractions) {
        // Each crop is a square measured on the shorter side, so a wide picture loses most at its
        // left and right. For 1000 x 600 the first has side 570 at (215, 15), the second side 510
        // at (245, 45).
        const int side = qrDecoderRound(smaller * fraction);
        const int left = qrDecoderRound((width - side) / 2.0);
        const int top = qrDecoderRound((height - side) / 2.0);
        crops.push_back(image.copy(left, top, side, side));
    }
    return crops;
}

std::vector<quint32> QrImageDecoder::extractArgbPixels(const QImage& image) {
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    const int width = argb.width();
    std::vector<quint32> pixels(static_cast<size_t>(width) * static_cast<size_t>(argb.height()));
    for (int y = 0; y < argb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        // Copied row by row, so the pixel at (x, y) is at y * width + x with no gaps between rows,
        // the layout the vector overload of tryDecode expects.
        std::copy(line, line + width, pixels.begin() + static_cast<std::ptrdiff_t>(y) * width);
    }
    return pixels;
}

namespace {

// Packed 32-bit pixels in memory: blue, green, red, alpha on a little-endian machine.
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
constexpr ZXing::ImageFormat kQrDecoderPackedFormat = ZXing::ImageFormat::BGRX;
#else
// On a big-endian machine the same 32-bit value has its alpha byte first, so the ignored byte
// leads.
constexpr ZXing::ImageFormat kQrDecoderPackedFormat = ZXing::ImageFormat::XRGB;
#endif

// The second binarizer runs only when the first finds nothing, so a candidate without a code costs
// two full reads.
std::optional<QString> qrDecoderReadEither(const ZXing::ImageView& view) {
    if (std::optional<QString> text = qrDecoderRead(view, ZXing::Binarizer::LocalAverage)) {
        return text;
    }
    // The hybrid binarizer found no code; a global threshold reads evenly lit, low-contrast pictures
    // the local one misses.
    return qrDecoderRead(view, ZXing::Binarizer::GlobalHistogram);
}

} // namespace

std::optional<QString> QrImageDecoder::tryDecode(const QImage& image) {
    if (image.isNull()) {
        return std::nullopt;
    }
    const QImage::Format format = image.format();
    // A decoded JPEG is luminance only, which the library reads as it is.
    if (format == QImage::Format_Grayscale8) {
        // Qt pads each row to a multiple of 4 bytes, so the row length is passed along: 101
        // luminance pixels take 104 bytes. Without it, each row would be read from a place further
        // off.
        const ZXing::ImageView view(image.constBits(), image.width(), image.height(), ZXing::ImageFormat::Lum,
                                    static_cast<int>(image.bytesPerLine()));
        return qrDecoderReadEither(view);
    }
    // The alpha byte is not read, so these three formats are read in place.
    const bool packed = format == QImage::Format_RGB32 || format == QImage::Format_ARGB32 ||
                        format == QImage::Format_ARGB32_Premultiplied;
    // The view only points at the pixels. This named image keeps them alive, whether shared or
    // converted, until the read is done.
    const QImage pixels = packed ? image : image.convertToFormat(QImage::Format_RGB32);
    const ZXing::ImageView view(pixels.constBits(), pixels.width(), pixels.height(), kQrDecoderPackedFormat,
                                static_cast<int>(pixels.bytesPerLine()));
    return qrDecoderReadEither(view);
}

std::optional<QString> QrImageDecoder::tryDecode(int width, int height, const std::vector<quint32>& pixels) {
    // The product is taken in size_t to avoid int overflow. A longer vector is accepted and its
    // extra pixels are ignored; a shorter one would be read past its end.
    if (width <= 0 || height <= 0 || pixels.size() < static_cast<size_t>(width) * static_cast<size_t>(height)) {
        return std::nullopt;
    }
    const ZXing::ImageView view(reinterpret_cast<const uint8_t*>(pixels.data()), width, height, kQrDecoderPackedFormat);
    return qrDecoderReadEither(view);
}

// The reverse of qrImageDecodeFailureName. A missing or unknown name gives qrNotFound.
QrImageDecodeFailure QrImageDecoder::parseFailure(const std::optional<QString>& name) {
    if (!name) {
        return QrImageDecodeFailure::qrNotFound;
    }
    for (const QrImageDecodeFailure failure : {QrImageDecodeFailure::unsupportedImage, QrImageDecodeFailure::qrNotFound,
                                               QrImageDecodeFailure::processingError}) {
        if (qrImageDecodeFailureName(failure) == *name) {
            return failure;
        }
    }
    return QrImageDecodeFailure::qrNotFound;
}

QImage QrImageDecoder::resizeCubic(const QImage& image, int width, int height) {
    if (image.isNull() || width <= 0 || height <= 0) {
        return {};
    }
    // Colours not multiplied by alpha, so the four channels can be interpolated independently.
    const QImage source = image.convertToFormat(QImage::Format_ARGB32);
    const int sourceWidth = source.width();
    const int sourceHeight = source.height();
    // The taps depend only on the column or the row, so each table is computed once and used for
    // the whole picture.
    const QrDecoderCubicTaps columns = qrDecoderCubicTaps(sourceWidth, width);
    const QrDecoderCubicTaps rows = qrDecoderCubicTaps(sourceHeight, height);

    // Horizontal pass into a float buffer of four channels, then the vertical pass into the result.
    std::vector<float> horizontal(static_cast<size_t>(sourceHeight) * static_cast<size_t>(width) * 4);
    // Each source row is stretched to the target width while the height stays that of the source.
    // Two passes read 4 + 4 pixels per result pixel instead of 16.
    for (int y = 0; y < sourceHeight; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(source.constScanLine(y));
        float* out = horizontal.data() + static_cast<size_t>(y) * static_cast<size_t>(width) * 4;
        for (int x = 0; x < width; ++x) {
            double a = 0;
            double r = 0;
            double g = 0;
            double b = 0;
            for (size_t k = 0; k < 4; ++k) {
                const QRgb pixel = line[columns.index[static_cast<size_t>(x)][k]];
                const double weight = columns.weight[static_cast<size_t>(x)][k];
                a += weight * qAlpha(pixel);
                r += weight * qRed(pixel);
                g += weight * qGreen(pixel);
                b += weight * qBlue(pixel);
            }
            // The order alpha, red, green, blue must match the order in which sums is read in the
            // vertical pass.
            out[x * 4 + 0] = static_cast<float>(a);
            out[x * 4 + 1] = static_cast<float>(r);
            out[x * 4 + 2] = static_cast<float>(g);
            out[x * 4 + 3] = static_cast<float>(b);
        }
    }
    QImage result(width, height, QImage::Format_ARGB32);
    // Rounding and clamping happen once, at the end, since the float buffer keeps fractions and
    // overshoot. The negative weights do overshoot at sharp edges: halfway between pixels, 0, 255,
    // 255, 255 gives 1.0625 * 255, about 271, which is cut to 255.
    const auto channel = [](double value) { return std::clamp(qrDecoderRound(value), 0, 255); };
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(result.scanLine(y));
        const auto& index = rows.index[static_cast<size_t>(y)];
        const auto& weight = rows.weight[static_cast<size_t>(y)];
        for (int x = 0; x < width; ++x) {
            double sums[4] = {0, 0, 0, 0};
            for (size_t k = 0; k < 4; ++k) {
                // Rows of the buffer are width pixels of four floats; index[k] picks the source
                // row and x the column, which is already in target coordinates.
                const float* in =
                    horizontal.data() + (static_cast<size_t>(index[k]) * static_cast<size_t>(width) + x) * 4;
                for (int c = 0; c < 4; ++c) {
                    sums[c] += weight[k] * in[c];
                }
            }
            line[x] = qRgba(channel(sums[1]), channel(sums[2]), channel(sums[3]), channel(sums[0]));
        }
    }
    return result;
}

} // namespace tovrin
