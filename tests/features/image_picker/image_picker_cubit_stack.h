/*
 * Builds a real picker holder and its real use cases on top of two in-memory repositories, so a
 * test can script what the lower layer answers. A test sets the answers, failures or holds on the
 * fakes first, makes a cubit, drives it, and then reads the recorded calls back from the same
 * fakes. A held call stays suspended until the matching release method is called, which lets a
 * test act while a pick or save is in flight.
 */
#pragma once

#include "core/util/completer.h"
#include "features/image_picker/domain/repositories/image_picker_repository.h"
#include "features/image_picker/domain/usecases/delete_images.h"
#include "features/image_picker/domain/usecases/pick_images.h"
#include "features/image_picker/domain/usecases/save_images.h"
#include "features/image_picker/presentation/state/image_picker_cubit.h"
#include "features/permission/domain/repositories/permission_repository.h"
#include "features/permission/domain/usecases/open_app_settings.h"
#include "features/permission/domain/usecases/request_permission.h"

#include <QList>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace tovrin::test {

// The image files side for a picker holder: picks answer from a queue (or wait at a gate), saves
// (which may wait at a gate too) and deletes are recorded and can fail.
class FakeImagePickerRepository final : public ImagePickerRepository {
public:
    QList<FailureOr<QStringList>> pickAnswers;
    // Read when a pick starts, so clearing it later does not wake a pick that already waits; only
    // releasePicks does.
    bool holdPicks = false;
    bool holdSaves = false;
    int picks = 0;
    // What each save copies a file to; the file's own path when not given.
    std::function<QString(const QString&)> copyOf;
    // What a delete does besides being recorded; nothing when not given.
    std::function<void(const QStringList&)> deleteWith;
    // Stays in force until cleared, so each save fails with this message, not just the next one.
    std::optional<QString> saveFailing;
    std::optional<QString> deleteFailing;
    QList<QStringList> saved;
    QList<QStringList> deleted;

    QCoro::Task<FailureOr<QStringList>> pickImages(PictureSource) override {
        // Counted before the gate, so a held pick already shows up in the count.
        ++picks;
        if (holdPicks) {
            Completer<void> gate;
            // The list keeps a copy that completes the same future, which is how releasePicks
            // wakes this call.
            m_gates.push_back(gate);
            auto wait = gate.future();
            co_await std::move(wait);
        }
        // The queue is looked at after the gate, so an answer may still be added while the pick is
        // held. With no answer left the pick succeeds with an empty list, which the holder treats
        // as canceled.
        if (pickAnswers.isEmpty()) {
            co_return Right(QStringList{});
        }
        co_return pickAnswers.takeFirst();
    }
    QCoro::Task<FailureOr<QStringList>> saveImages(QStringList files) override {
        // Recorded before the gate and the failure check, so held and failed saves are listed too.
        saved.append(files);
        if (holdSaves) {
            Completer<void> gate;
            m_saveGates.push_back(gate);
            auto wait = gate.future();
            co_await std::move(wait);
        }
        if (saveFailing) {
            co_return Left(Failure(*saveFailing));
        }
        QStringList copies;
        for (const QString& file : files) {
            copies.append(copyOf ? copyOf(file) : file);
        }
        co_return Right(copies);
    }
    QCoro::Task<FailureOr<Unit>> deleteImages(QStringList files) override {
        deleted.append(files);
        if (deleteFailing) {
            co_return Left(Failure(*deleteFailing));
        }
        if (deleteWith) {
            deleteWith(files);
        }
        co_return Right(Unit{});
    }

    // Lets the picks waiting at the gate go on.
    void releasePicks() {
        // The list is emptied before any gate completes, so a pick that starts while others resume
        // gets a gate in the fresh list and stays held.
        const QList<Completer<void>> gates = std::exchange(m_gates, {});
        for (Completer<void> gate : gates) {
            gate.complete();
        }
    }

    // Lets the saves waiting at the gate go on.
    void releaseSaves() {
        const QList<Completer<void>> gates = std::exchange(m_saveGates, {});
        for (Completer<void> gate : gates) {
            gate.complete();
        }
    }

private:
    QList<Completer<void>> m_gates;
    QList<Completer<void>> m_saveGates;
};

// One status answers both the check and the request, but only requests are recorded, so a test can
// tell whether the holder really asked.
class FakePermissionRepository final : public PermissionRepository {
public:
    AppPermissionStatus status = AppPermissionStatus::granted;
    QList<AppPermissionType> requested;
    int settingsOpened = 0;

    QCoro::Task<AppPermissionStatus> checkPermissionStatus(AppPermissionType) override { co_return status; }
    QCoro::Task<AppPermissionStatus> requestPermission(AppPermissionType type) override {
        requested.append(type);
        co_return status;
    }
    QCoro::Task<bool> openSettingsSection() override {
        ++settingsOpened;
        co_return true;
    }
};

// The fakes are shared by every cubit made from one stack, so their queues and records carry over
// between cubits.
struct ImagePickerCubitStack {
    std::shared_ptr<FakeImagePickerRepository> images = std::make_shared<FakeImagePickerRepository>();
    std::shared_ptr<FakePermissionRepository> permissions = std::make_shared<FakePermissionRepository>();

    std::shared_ptr<ImagePickerCubit> makeCubit() const {
        return std::make_shared<ImagePickerCubit>(
            std::make_shared<DeleteImages>(images), std::make_shared<PickImages>(images),
            std::make_shared<SaveImages>(images), std::make_shared<OpenAppSettings>(permissions),
            std::make_shared<RequestPermission>(permissions));
    }
};

} // namespace tovrin::test
