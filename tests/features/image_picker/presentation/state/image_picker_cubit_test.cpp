/*
 * Drives the picker holder over fake repositories and checks which state each call leaves it in.
 * The usual path asks for the photo permission, then picks, then saves or deletes, and the fakes'
 * records show whether a step reached the repository at all. Tests about overlapping or closed
 * holders hold the pick at a gate, let the event loop run up to it, act, and then release it. Each
 * test makes its own stack, so no answers or records leak between them.
 */
#include "features/image_picker/image_picker_cubit_stack.h"
#include "support/event_loop_helpers.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace tovrin {
namespace {

// The states a holder emits, as text, in order.
struct StateTrail {
    // The slot captures this trail but is bound to the cubit's lifetime, so the trail must stay in
    // place and alive while the cubit can still emit. States emitted before it is attached are not
    // listed.
    explicit StateTrail(ImagePickerCubit& cubit) {
        QObject::connect(&cubit, &CubitBase::stateChanged, &cubit,
                         [this, &cubit] { states << cubit.state().toString(); });
    }
    QStringList states;
};

// The argument, not the holder's history, tells a first pick (true) from a later one (false). Both
// passes go through the picking state and end with the same files, so only the final state's type
// differs.
TEST(ImagePickerCubitTest, APickEndsAsPickedOnTheFirstPickAndPickedAgainOnLaterOnes) {
    test::ImagePickerCubitStack stack;
    const QStringList files{QStringLiteral("/photos/a.jpg"), QStringLiteral("/photos/b.png")};
    stack.images->pickAnswers = {Right(files), Right(files)};
    const auto cubit = stack.makeCubit();
    StateTrail trail(*cubit);

    test::await(cubit->pickImage(true));
    test::await(cubit->pickImage(false));

    EXPECT_EQ(trail.states,
              (QStringList{QStringLiteral("ImagePickerPicking()"),
                           QStringLiteral("ImagePickerPicked(files: [/photos/a.jpg, /photos/b.png])"),
                           QStringLiteral("ImagePickerPicking()"),
                           QStringLiteral("ImagePickerPickedAgain(files: [/photos/a.jpg, /photos/b.png])")}));
    // The 2 is a count, not an element: an int does not convert to the enum, so this is a list of
    // two photoLibrary entries, one request per pick.
    EXPECT_EQ(stack.permissions->requested, (QList<AppPermissionType>{2, AppPermissionType::photoLibrary}));
}

// An empty list from the repository is a success there, yet the holder reports it as canceled and
// not as picked with no files.
TEST(ImagePickerCubitTest, NothingPickedIsCanceledAndAFailedPickCarriesItsMessage) {
    test::ImagePickerCubitStack stack;
    stack.images->pickAnswers = {Right(QStringList{}), Left(Failure(QStringLiteral("The image is too small")))};
    const auto cubit = stack.makeCubit();

    test::await(cubit->pickImage(true));
    EXPECT_TRUE(cubit->state().is<ImagePickerCanceled>());
    test::await(cubit->pickImage(true));
    ASSERT_TRUE(cubit->state().is<ImagePickerError>());
    EXPECT_EQ(cubit->state().as<ImagePickerError>()->message, QStringLiteral("The image is too small"));
}

TEST(ImagePickerCubitTest, ARefusedPermissionStopsBeforeThePicker) {
    struct Case {
        AppPermissionStatus status;
        QString state;
        QString line;
    };
    // Restricted shares its state and log line with permanently denied, so three statuses lead to
    // two outcomes.
    const QList<Case> cases{
        {AppPermissionStatus::denied,
         QStringLiteral("ImagePickerPermissionDenied(permissionType: "
                        "AppPermissionType.photoLibrary)"),
         QStringLiteral("permissionDenied")},
        {AppPermissionStatus::permanentlyDenied,
         QStringLiteral("ImagePickerPermissionPermanentlyDenied(permissionType: AppPermissionType.photoLibrary)"),
         QStringLiteral("permissionPermanentlyDenied")},
        {AppPermissionStatus::restricted,
         QStringLiteral("ImagePickerPermissionPermanentlyDenied(permissionType: AppPermissionType.photoLibrary)"),
         QStringLiteral("permissionPermanentlyDenied")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(appPermissionStatusName(c.status).toStdString());
        // A fresh capture for each case keeps the count of one line below from including earlier
        // cases.
        test::LogCapture logs;
        test::ImagePickerCubitStack stack;
        stack.permissions->status = c.status;
        const auto cubit = stack.makeCubit();

        test::await(cubit->pickImage(true));

        EXPECT_EQ(cubit->state().toString(), c.state);
        // Zero picks shows that the refusal ended the call before the repository was asked.
        EXPECT_EQ(stack.images->picks, 0);
        const QList<LogEntry> lines = logs.withMessage(c.line);
        ASSERT_EQ(lines.size(), 1);
        EXPECT_EQ(lines.first().data, (Json{{"permissionType", "photoLibrary"}}));
    }
}

TEST(ImagePickerCubitTest, ASecondPickWhileThePickerIsOpenIsIgnored) {
    test::ImagePickerCubitStack stack;
    stack.images->holdPicks = true;
    stack.images->pickAnswers = {Right(QStringList{QStringLiteral("/photos/a.jpg")})};
    const auto cubit = stack.makeCubit();

    // Kept without being awaited, since it cannot finish until the gate is released; draining the
    // loop brings it as far as that gate.
    auto first = cubit->pickImage(true);
    test::drainEventLoop();
    ASSERT_TRUE(cubit->isPicking());
    // This returns at once because a pick is open. Had it reached the repository, it would wait at
    // the gate as well and the count would be 2.
    test::await(cubit->pickImage(false));
    EXPECT_EQ(stack.images->picks, 1);

    stack.images->releasePicks();
    test::await(std::move(first));
    // The state is picked, not picked again: the ignored call's false had no effect on the open
    // pick.
    EXPECT_TRUE(cubit->state().is<ImagePickerPicked>());
}

TEST(ImagePickerCubitTest, SavingCopiesThePickedFilesOnlyFromAPickedState) {
    test::ImagePickerCubitStack stack;
    // Keeps the part after the last slash, so /photos/a.jpg becomes /storage/images/a.jpg. The
    // changed folder proves that the saved state carries the copies and not the picked paths.
    stack.images->copyOf = [](const QString& file) {
        return QStringLiteral("/storage/images/") + file.section(QLatin1Char('/'), -1);
    };
    stack.images->pickAnswers = {Right(QStringList{QStringLiteral("/photos/a.jpg"), QStringLiteral("/photos/b.jpg")})};
    const auto cubit = stack.makeCubit();

    // Nothing has been picked yet, so this must return without calling the repository.
    test::await(cubit->saveTempFilesToPermanentStorage());
    EXPECT_TRUE(stack.images->saved.isEmpty());

    test::await(cubit->pickImage(true));
    test::await(cubit->saveTempFilesToPermanentStorage());
    ASSERT_TRUE(cubit->state().is<ImagePickerSaved>());
    EXPECT_EQ(cubit->state().as<ImagePickerSaved>()->files,
              (QStringList{QStringLiteral("/storage/images/a.jpg"), QStringLiteral("/storage/images/b.jpg")}));
}

TEST(ImagePickerCubitTest, FailedSavesAndDeletesAreErrorsWithTheirMessage) {
    test::LogCapture logs;
    test::ImagePickerCubitStack stack;
    stack.images->pickAnswers = {Right(QStringList{QStringLiteral("/photos/a.jpg")})};
    stack.images->saveFailing = QStringLiteral("disk full");
    stack.images->deleteFailing = QStringLiteral("read-only");
    const auto cubit = stack.makeCubit();

    // The pick has to succeed first, because a save from any state without picked files would
    // never reach the failing repository.
    test::await(cubit->pickImage(true));
    test::await(cubit->saveTempFilesToPermanentStorage());
    EXPECT_EQ(cubit->state().toString(), QStringLiteral("ImagePickerError(message: disk full)"));
    // The log line is the method's name followed by the failure's message, while the state carries
    // the message alone.
    EXPECT_EQ(logs.withMessage(QStringLiteral("saveTempFilesToPermanentStorage failed: disk full")).size(), 1);

    // Run from the error state the save left behind: a delete does not need picked files.
    test::await(cubit->deletePermanentFiles({QStringLiteral("/storage/images/a.jpg")}));
    EXPECT_EQ(cubit->state().toString(), QStringLiteral("ImagePickerError(message: read-only)"));
    EXPECT_EQ(logs.withMessage(QStringLiteral("deletePermanentFiles failed: read-only")).size(), 1);
}

TEST(ImagePickerCubitTest, DeletingNothingDoesNothingAndResetReturnsToInitial) {
    test::ImagePickerCubitStack stack;
    const auto cubit = stack.makeCubit();

    // An empty list never reaches the repository, so no delete is recorded.
    test::await(cubit->deletePermanentFiles({}));
    EXPECT_TRUE(stack.images->deleted.isEmpty());
    test::await(cubit->deletePermanentFiles({QStringLiteral("/storage/images/a.jpg")}));
    EXPECT_TRUE(cubit->state().is<ImagePickerDeleted>());
    cubit->reset();
    EXPECT_TRUE(cubit->state().is<ImagePickerInitial>());
}

// The pick is closed while it waits and then still runs to its end. The state stays at picking,
// the last one emitted before the close, although the repository answers with a file.
TEST(ImagePickerCubitTest, AClosedHolderEmitsNothingWhenThePickEnds) {
    test::ImagePickerCubitStack stack;
    stack.images->holdPicks = true;
    stack.images->pickAnswers = {Right(QStringList{QStringLiteral("/photos/a.jpg")})};
    const auto cubit = stack.makeCubit();

    auto pick = cubit->pickImage(true);
    test::drainEventLoop();
    cubit->close();
    stack.images->releasePicks();
    test::await(std::move(pick));
    EXPECT_TRUE(cubit->state().is<ImagePickerPicking>());
}

} // namespace
} // namespace tovrin
