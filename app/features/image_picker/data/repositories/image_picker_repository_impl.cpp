/*
 * Puts the datasource behind calls that answer with a value or a failure, running each one through
 * a request handler that is given a fallback failure. A pick goes from the datasource to the
 * validator and answers with paths only if no file has a problem; saving and deleting pass their
 * lists straight on. Saving does not validate again, so callers should hand it paths that came
 * from a successful pick.
 */
#include "features/image_picker/data/repositories/image_picker_repository_impl.h"

#include "core/error/handling/repository_request_handler.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"
#include "core/util/translations.h"

namespace tovrin {

namespace {

// Builds a new failure for each request; its text is a fixed constant and is not translated,
// unlike the one used for picking.
Failure saveOrDeleteFallback() {
    return ImagePickerFailure(QString::fromLatin1(ImagePickerRepositoryImpl::kSaveOrDeleteFailedMessage));
}

} // namespace

ImagePickerRepositoryImpl::ImagePickerRepositoryImpl(std::shared_ptr<ImagePickerDatasource> datasource,
                                                     std::shared_ptr<ImageValidator> validator,
                                                     std::shared_ptr<IsolateRunnerInterface> runner)
    : m_datasource(std::move(datasource)), m_validator(std::move(validator)), m_runner(std::move(runner)),
      m_log(AppLogger::tag(QStringLiteral("ImagePickerRepository"))) {}

// A pick can fail in two ways, hence the nested result: the outer level holds what the handler
// made of an exception, the inner one a validation failure returned as an ordinary value. The end
// of the method flattens both into one.
QCoro::Task<FailureOr<QStringList>> ImagePickerRepositoryImpl::pickImages(PictureSource source) {
    m_log->d(QStringLiteral("Picking images"), Json{{"source", pictureSourceName(source)}});
    Failure fallback = ImagePickerFailure(tr(QStringLiteral("failedToPickImage")));
    std::shared_ptr<ImagePickerDatasource> datasource = m_datasource;
    std::shared_ptr<IsolateRunnerInterface> runner = m_runner;
    // The handler lives in this coroutine's frame, so it stays in place until the awaited request
    // has finished.
    RepositoryRequestHandler<FailureOr<QStringList>> handler;
    auto picking =
        handler.call(std::move(fallback), [datasource, runner, source]() -> QCoro::Task<FailureOr<QStringList>> {
            auto task = source == PictureSource::camera ? datasource->pickTempImageFromCamera()
                                                        : datasource->pickTempImagesFromGallery();
            QStringList files = co_await std::move(task);
            // An empty list is a cancelled pick: it succeeds as it is, without starting a worker.
            if (files.isEmpty()) {
                co_return Right(std::move(files));
            }
            // The checks read the files, so they run on a worker. The first invalid file ends the pick;
            // the ones after it are not looked at.
            std::optional<ImageValidator::Check> problem;
            if (runner) {
                // The files are passed without a move because the same list is returned once the
                // check is over.
                auto checking =
                    runner->run([](QStringList picked) { return ImageValidator::firstProblem(picked); }, files);
                problem = co_await std::move(checking);
            } else {
                problem = ImageValidator::firstProblem(files);
            }
            // The message is built here, after the wait, so translation stays off the worker. For
            // a good photo, one of 62,914,560 bytes and one of 10 bytes, the answer concerns the
            // second alone, with its size given as "60.0".
            if (problem) {
                co_return Left(ImageValidationFailure(failureMessage(ImageValidator::resultOf(*problem))
                                                          .value_or(tr(QStringLiteral("invalidImageFormat")))));
            }
            co_return Right(std::move(files));
        });
    FailureOr<FailureOr<QStringList>> outcome = co_await std::move(picking);
    // An outer failure means the request itself threw, so there is no inner result to take.
    if (outcome.isLeft()) {
        co_return Left(outcome.left());
    }
    co_return std::move(outcome).takeRight();
}

QCoro::Task<FailureOr<QStringList>> ImagePickerRepositoryImpl::saveImages(QStringList files) {
    m_log->d(QStringLiteral("Saving images to permanent storage"), Json{{"fileCount", files.size()}});
    std::shared_ptr<ImagePickerDatasource> datasource = m_datasource;
    RepositoryRequestHandler<QStringList> handler;
    // The lambda holds its own copies of the datasource pointer and the list, so the request does
    // not reach back into this repository.
    auto saving = handler.call(saveOrDeleteFallback(), [datasource, files]() -> QCoro::Task<QStringList> {
        auto task = datasource->saveFilesToPermanentStorage(files);
        co_return co_await std::move(task);
    });
    co_return co_await std::move(saving);
}

QCoro::Task<FailureOr<Unit>> ImagePickerRepositoryImpl::deleteImages(QStringList files) {
    m_log->d(QStringLiteral("Deleting images from storage"), Json{{"fileCount", files.size()}});
    std::shared_ptr<ImagePickerDatasource> datasource = m_datasource;
    RepositoryRequestHandler<Unit> handler;
    auto deleting = handler.call(saveOrDeleteFallback(), [datasource, files]() -> QCoro::Task<Unit> {
        auto task = datasource->deleteFilesFromPermanentStorage(files);
        co_await std::move(task);
        // Unit stands for success without a value, since the datasource's delete answers nothing
        // and reports trouble by throwing.
        co_return Unit{};
    });
    co_return co_await std::move(deleting);
}

std::shared_ptr<ImagePickerRepository> createImagePickerRepository(std::shared_ptr<ImagePickerDatasource> datasource,
                                                                   std::shared_ptr<ImageValidator> validator,
                                                                   std::shared_ptr<IsolateRunnerInterface> runner) {
    return std::make_shared<ImagePickerRepositoryImpl>(std::move(datasource), std::move(validator), std::move(runner));
}

} // namespace tovrin
