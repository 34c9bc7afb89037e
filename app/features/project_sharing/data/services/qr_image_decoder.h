#pragma once

#include <QByteArray>
#include <QImage>
#include <QMap>
#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <vector>

namespace tovrin {

class IsolateRunnerInterface;
class TaggedLogger;

// The text of the QR code found in a picture, or none.
struct QrImageDecodeResult {
    std::optional<QString> qrData;

    static QrImageDecodeResult success(QString text) { return QrImageDecodeResult{std::move(text)}; }
    static QrImageDecodeResult failure() { return QrImageDecodeResult{}; }
    bool isSuccess() const { return qrData.has_value(); }

    bool operator==(const QrImageDecodeResult&) const = default;
};

// Why a picture gave no text; only logged.
enum class QrImageDecodeFailure { unsupportedImage, qrNotFound, processingError };

QString qrImageDecodeFailureName(QrImageDecodeFailure failure);

// Reads the QR code in a picture the user picked (a screenshot or a photo of the owner's code). The
// picture is decoded, a fixed series of candidates is built from it (resized, rotated, centre-cropped,
// small pictures enlarged) and each is searched with the hybrid binarizer, then the global-histogram
// one; the first text found wins. All pixel work runs on the background worker.
class QrImageDecoder {
public:
    // Larger files and pictures are refused before any decoding: a picked file of this size is no
    // screenshot or photo of a code, and decoding it would hold hundreds of megabytes.
    static constexpr qint64 kMaxFileBytes = 50LL * 1024 * 1024;
    static constexpr qint64 kMaxImagePixels = 100'000'000;
    // Every candidate is at most this wide and high (before enlargement of small pictures).
    static constexpr int kMaxCandidateSide = 1500;
    // Pictures whose smaller side is below this are also tried enlarged.
    static constexpr int kUpscaleBelowSide = 420;
    static constexpr double kMaxUpscaleFactor = 3.0;
    // Pictures whose smaller side is below this get no centre crops.
    static constexpr int kMinCropSide = 320;

    // "qrData" with the text, or "failure" with a failure's name (and "detail" for a refusal).
    using WorkerResult = QMap<QString, QString>;

    explicit QrImageDecoder(std::shared_ptr<IsolateRunnerInterface> runner);

    // Never fails: every problem gives a failure, logged with its reason. The extension is only logged.
    QCoro::Task<QrImageDecodeResult> decodeFromBytes(QByteArray bytes, QString extension);

    // The steps below are pure and run on the worker; they are public for tests and the benchmark.
    static WorkerResult decodeQrFromBytes(const QByteArray& bytes);
    static std::vector<QImage> buildCandidates(const QImage& image);
    static QImage resizeIfNeeded(const QImage& image);
    // Zero or one image.
    static std::vector<QImage> buildUpscaledCandidates(const QImage& image);
    static std::vector<QImage> buildCenteredCrops(const QImage& image);
    // One 0xAARRGGBB value per pixel, row after row from the top left.
    static std::vector<quint32> extractArgbPixels(const QImage& image);
    // The text of the code found, or none when neither binarizer finds one. Other decoder errors throw.
    static std::optional<QString> tryDecode(int width, int height, const std::vector<quint32>& pixels);
    // The same on the picture's own pixels, without a copy when they are 32-bit already.
    static std::optional<QString> tryDecode(const QImage& image);
    // Candidates in order: the index of the first that decodes and its text, or none.
    struct CandidateHit {
        int index = -1;
        QString text;
    };
    static std::optional<CandidateHit> decodeFirstCandidate(const std::vector<QImage>& candidates);
    static QrImageDecodeFailure parseFailure(const std::optional<QString>& name);
    // Bicubic resampling (Catmull-Rom kernel) of an image to width × height; Qt offers only bilinear.
    static QImage resizeCubic(const QImage& image, int width, int height);

private:
    std::shared_ptr<IsolateRunnerInterface> m_runner;
    std::shared_ptr<TaggedLogger> m_log;
};

} // namespace tovrin
