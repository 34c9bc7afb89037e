// Reading the owner's QR code from a picked photo: a 4000 x 3000 JPEG photo of the code turned upside
// down, decoded the whole way (image decoding, reduction to 1500 px, the candidate series on the
// background worker), against the baseline of one library call on the reduced picture's pixels, in the
// same run. Counters: "ratio" (the whole decode over the one call, target at most 8) and
// "longest_stall_ms", the longest gap of a 1 ms timer on the event loop while the decode runs (target
// at most 50 ms).

#include "bench_support.h"
#include "core/util/isolate_runner.h"
#include "features/project_sharing/data/services/qr_code_image.h"
#include "features/project_sharing/data/services/qr_image_decoder.h"
#include "features/project_sharing/domain/entities/qr_payload.h"
#include "loop_hold_meter.h"
#include "qt_benchmark_main.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <QRandomGenerator>
#include <QTransform>

// Must stand before the ZXing headers: with it Result::text() gives a UTF-8 std::string, which
// QString::fromStdString takes below; without it the headers would declare a wide string there.
#define ZX_USE_UTF8 1
#include <ZXing/DecodeHints.h>
#include <ZXing/ReadBarcode.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <stdexcept>

namespace {

using namespace tovrin;

QString qrBenchOfferText() {
    // All fields are constants, both dates included, so separate runs of the program encode the
    // same offer.
    QrPayload offer;
    offer.ipAddress = QStringLiteral("192.168.1.20");
    offer.candidateIps = {QStringLiteral("192.168.1.20"), QStringLiteral("10.0.0.7")};
    offer.port = 8765;
    offer.projectId = QStringLiteral("3f1c9a52-7d1e-4c55-9a55-5b1d3f0c2e11");
    offer.projectName = QStringLiteral("Pump station north");
    offer.accessCode = QStringLiteral("ABC234");
    offer.ownerDeviceId = QStringLiteral("7b8e4d1a-2c3f-4e5a-8b9c-0d1e2f3a4b5c");
    offer.ownerDeviceName = QStringLiteral("Owner PC");
    offer.schemaVersion = 7;
    offer.createdAt = DateTime::utc(2026, 3, 5, 9, 0, 0);
    offer.expiresAt = DateTime::utc(2026, 3, 5, 9, 15, 0);
    return offer.toQrString();
}

// A photo of the code on a desk: unevenly lit, noisy, the code in the middle, the camera upside down.
QByteArray qrBenchPhotoJpeg(const QString& text) {
    QImage photo(4000, 3000, QImage::Format_RGB32);
    QRandomGenerator random(7);
    for (int y = 0; y < photo.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(photo.scanLine(y));
        for (int x = 0; x < photo.width(); ++x) {
            // Light grows by up to 69 to the right and up to 29 downwards, with noise from -10 to
            // 9 on top, so values lie between 130 and 247 and the blue channel, 20 lower, never
            // drops below 110.
            const int value =
                std::clamp(140 + (70 * x) / 4000 + (30 * y) / 3000 + static_cast<int>(random.bounded(20)) - 10, 0, 255);
            line[x] = qRgb(value, value - 8, value - 20);
        }
    }
    {
        // The block ends the painter before the photo is turned. The code's square shares the
        // photo's centre: 1250 + 750 = 2000 and 750 + 750 = 1500.
        QPainter painter(&photo);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRect(1250, 750, 1500, 1500), renderQrCodeImage(text, 6));
    }
    const QImage upsideDown = photo.transformed(QTransform().rotate(180));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!upsideDown.save(&buffer, "JPG", 90)) {
        throw std::runtime_error("cannot write the JPEG photo");
    }
    return bytes;
}

struct QrBenchInput {
    QString text = qrBenchOfferText();
    // Built from text, which has to stay declared above it, since members are initialised in
    // declaration order.
    QByteArray jpeg = qrBenchPhotoJpeg(text);
    QImage reduced;
    std::vector<quint32> reducedPixels;

    QrBenchInput() {
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        // The decoder's own reduction runs here, once, so the baseline reads pixels reduced by the
        // same function while its time holds neither JPEG decoding nor scaling.
        reduced = QrImageDecoder::resizeIfNeeded(reader.read());
        reducedPixels = QrImageDecoder::extractArgbPixels(reduced);
    }
};

const QrBenchInput& qrBenchInput() {
    // Built by the first benchmark that asks, ahead of its timed loop, then shared by both.
    static const QrBenchInput input;
    return input;
}

// Mean seconds of one library call, written by the baseline benchmark and read by the decode
// benchmark, which must therefore be registered after it. Stays 0 when the baseline is filtered
// out.
double g_qrBenchBaselineSeconds = 0;

void BM_OneLibraryCallOnTheReducedPicture(benchmark::State& state) {
    const QrBenchInput& input = qrBenchInput();
    ZXing::DecodeHints hints;
    hints.setTryHarder(true);
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
    // A pixel is one 32-bit number with alpha on top: 0xFF102030 lies in memory as 30 20 10 FF on
    // a little-endian machine, hence blue first and the last byte ignored. Big-endian machines
    // store it the other way round.
    constexpr ZXing::ImageFormat kFormat = ZXing::ImageFormat::BGRX;
#else
    constexpr ZXing::ImageFormat kFormat = ZXing::ImageFormat::XRGB;
#endif
    // The view only points at the pixels; the static input keeps them alive. No row stride is
    // given, so rows must be packed without padding.
    const ZXing::ImageView view(reinterpret_cast<const uint8_t*>(input.reducedPixels.data()), input.reduced.width(),
                                input.reduced.height(), kFormat);
    double total = 0;
    for (auto _ : state) {
        const auto start = bench::StopWatch::now();
        const ZXing::Result result = ZXing::ReadBarcode(view, hints);
        total += bench::seconds(bench::StopWatch::now() - start);
        // Checked after the clock stops, so the comparison does not enter the baseline mean.
        if (!result.isValid() || QString::fromStdString(result.text()) != input.text) {
            state.SkipWithError("the library did not read the reduced picture");
            return;
        }
    }
    g_qrBenchBaselineSeconds = total / static_cast<double>(state.iterations());
}
BENCHMARK(BM_OneLibraryCallOnTheReducedPicture)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DecodeUpsideDownPhoto(benchmark::State& state) {
    const QrBenchInput& input = qrBenchInput();
    QrImageDecoder decoder(std::make_shared<IsolateRunner>());
    double total = 0;
    bench::LoopHoldMeter stalls(std::chrono::milliseconds(1));
    for (auto _ : state) {
        stalls.start();
        const auto start = bench::StopWatch::now();
        const QrImageDecodeResult result = bench::await(decoder.decodeFromBytes(input.jpeg, QStringLiteral("jpg")));
        total += bench::seconds(bench::StopWatch::now() - start);
        stalls.stop();
        // Both benchmarks must read the same text, so the ratio compares equal results.
        if (result.qrData != input.text) {
            state.SkipWithError("the decoder did not read the photo");
            return;
        }
    }
    const double perDecode = total / static_cast<double>(state.iterations());
    state.counters["decode_ms"] = perDecode * 1000;
    state.counters["baseline_ms"] = g_qrBenchBaselineSeconds * 1000;
    // For example, 400 ms for the whole decode over 80 ms for the one call gives 5. Without a
    // baseline the ratio is reported as 0 instead of dividing by zero.
    state.counters["ratio"] = g_qrBenchBaselineSeconds > 0 ? perDecode / g_qrBenchBaselineSeconds : 0;
    state.counters["longest_stall_ms"] = stalls.longestMs();
}
// Wall time matters here: the candidate series runs on a worker, which the main thread's CPU time
// would miss.
BENCHMARK(BM_DecodeUpsideDownPhoto)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    return tovrin::bench::runBenchmarks(argc, argv);
}
