#include "features/project_sharing/data/services/scaled_jpeg_reader.h"

#include <QScopeGuard>

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdio>
// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

namespace tovrin {

namespace {

// libjpeg reports a fatal error through error_exit, which must not return. It jumps back to the setjmp
// of the step below that called into the library; those steps are plain functions holding no object
// with a destructor, and the decompressor is destroyed by the caller afterwards as after any error.
struct ScaledJpegErrorManager {
    // First, so that libjpeg's pointer to it is a pointer to the whole.
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

[[noreturn]] void scaledJpegErrorExit(j_common_ptr info) {
    std::longjmp(reinterpret_cast<ScaledJpegErrorManager*>(info->err)->jump, 1);
}

// Warnings about recoverable damage are ignored, except data ending early: libjpeg would paint the
// rest of the picture grey, and a picture cut short is refused like any other broken one.
void scaledJpegEmitMessage(j_common_ptr info, int level) {
    if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF) {
        scaledJpegErrorExit(info);
    }
}

void scaledJpegOutputMessage(j_common_ptr) {}

// Each scan of a progressive picture is a pass over all its coefficients, so a small file of many
// tiny scans would hold the worker for minutes. Real pictures have about ten.
void scaledJpegProgress(j_common_ptr info) {
    if (info->is_decompressor &&
        reinterpret_cast<j_decompress_ptr>(info)->input_scan_number > ScaledJpegReader::kMaxScans) {
        scaledJpegErrorExit(info);
    }
}

bool scaledJpegReadHeader(jpeg_decompress_struct* info, ScaledJpegErrorManager* error, const unsigned char* data,
                          unsigned long size) {
    if (setjmp(error->jump) != 0) {
        return false;
    }
    jpeg_create_decompress(info);
    jpeg_mem_src(info, data, size);
    jpeg_read_header(info, TRUE);
    return true;
}

bool scaledJpegStart(jpeg_decompress_struct* info, ScaledJpegErrorManager* error, unsigned int eighths,
                     long maxWorkBytes) {
    if (setjmp(error->jump) != 0) {
        return false;
    }
    info->scale_num = eighths;
    info->scale_denom = 8;
    info->out_color_space = JCS_GRAYSCALE;
    // A code is black and white: the fast transform loses nothing that matters.
    info->dct_method = JDCT_IFAST;
    info->do_fancy_upsampling = FALSE;
    // A progressive picture keeps all its coefficients at full size; with no backing store, going over
    // this bound is an error rather than an allocation of gigabytes.
    info->mem->max_memory_to_use = maxWorkBytes;
    jpeg_start_decompress(info);
    return true;
}

bool scaledJpegReadRows(jpeg_decompress_struct* info, ScaledJpegErrorManager* error, unsigned char* bits,
                        long bytesPerLine) {
    if (setjmp(error->jump) != 0) {
        return false;
    }
    constexpr unsigned int kRowsPerCall = 8;
    while (info->output_scanline < info->output_height) {
        JSAMPROW rows[kRowsPerCall];
        const unsigned int first = info->output_scanline;
        const unsigned int count = std::min(kRowsPerCall, info->output_height - first);
        for (unsigned int i = 0; i < count; ++i) {
            rows[i] = bits + static_cast<long>(first + i) * bytesPerLine;
        }
        jpeg_read_scanlines(info, rows, count);
    }
    // Every row is read: whatever follows the last scan (a missing end marker, trailing bytes) changes
    // nothing, so the decompressor is not finished but destroyed.
    return true;
}

} // namespace

bool ScaledJpegReader::looksLikeJpeg(const QByteArray& bytes) {
    return bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
           static_cast<unsigned char>(bytes[1]) == 0xD8 && static_cast<unsigned char>(bytes[2]) == 0xFF;
}

int ScaledJpegReader::scaleEighths(int largerSide, int minLargerSide) {
    for (int eighths = 1; eighths < 8; ++eighths) {
        // libjpeg rounds a scaled side up.
        if ((static_cast<qint64>(largerSide) * eighths + 7) / 8 >= minLargerSide) {
            return eighths;
        }
    }
    return 8;
}

ScaledJpegImage ScaledJpegReader::read(const QByteArray& bytes, int minLargerSide, qint64 maxPixels) {
    using Status = ScaledJpegImage::Status;
    ScaledJpegImage result;
    jpeg_decompress_struct info{};
    ScaledJpegErrorManager error{};
    jpeg_progress_mgr progress{};
    progress.progress_monitor = scaledJpegProgress;
    info.err = jpeg_std_error(&error.base);
    error.base.error_exit = scaledJpegErrorExit;
    error.base.emit_message = scaledJpegEmitMessage;
    error.base.output_message = scaledJpegOutputMessage;
    // Safe also when creation failed: destroying frees only what was allocated.
    const auto destroy = qScopeGuard([&info] { jpeg_destroy_decompress(&info); });

    if (!scaledJpegReadHeader(&info, &error, reinterpret_cast<const unsigned char*>(bytes.constData()),
                              static_cast<unsigned long>(bytes.size()))) {
        result.status = Status::corrupt;
        return result;
    }
    info.progress = &progress;
    result.announcedSize = QSize(static_cast<int>(info.image_width), static_cast<int>(info.image_height));
    if (static_cast<qint64>(info.image_width) * info.image_height > maxPixels) {
        result.status = Status::tooLarge;
        return result;
    }
    if (info.jpeg_color_space != JCS_GRAYSCALE && info.jpeg_color_space != JCS_YCbCr &&
        info.jpeg_color_space != JCS_RGB) {
        result.status = Status::unsupportedColours;
        return result;
    }
    const int eighths = scaleEighths(static_cast<int>(std::max(info.image_width, info.image_height)), minLargerSide);
    // Bounded like a decoded picture of the largest size allowed, four bytes a pixel.
    const long maxWorkBytes = static_cast<long>(std::min<qint64>(maxPixels * 4, LONG_MAX));
    if (!scaledJpegStart(&info, &error, static_cast<unsigned int>(eighths), maxWorkBytes)) {
        result.status = Status::corrupt;
        return result;
    }
    QImage image(static_cast<int>(info.output_width), static_cast<int>(info.output_height), QImage::Format_Grayscale8);
    if (info.output_components != 1) {
        result.status = Status::corrupt;
        return result;
    }
    if (image.isNull()) {
        result.status = Status::outOfMemory;
        return result;
    }
    if (!scaledJpegReadRows(&info, &error, image.bits(), static_cast<long>(image.bytesPerLine()))) {
        result.status = Status::corrupt;
        return result;
    }
    result.status = Status::decoded;
    result.image = std::move(image);
    return result;
}

} // namespace tovrin
