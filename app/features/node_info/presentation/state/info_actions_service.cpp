/*
 * Joins one node-details screen to its state holders: it loads them in sequence, closes them
 * together, and forwards row changes with the node id and current user filled in. Work that waits
 * is written so that the service may disappear meanwhile: members are read or copied into locals
 * before the first wait and not touched after it. The closed flag lives in shared memory for the
 * same reason, since a running load chain has to see a close even when the service is gone.
 * Changes that need a creator end early when no user is loaded.
 */
#include "features/node_info/presentation/state/info_actions_service.h"

#include "core/infrastructure/storage/image_storage_service.h"
#include "features/graph/presentation/state/search_cubit.h"
#include "features/image_picker/presentation/state/image_picker_cubit.h"
#include "features/node_info/presentation/state/general_data_cubit.h"
#include "features/node_info/presentation/state/image_selection_cubit.h"
#include "features/node_info/presentation/state/maintenance_data_cubit.h"
#include "features/node_info/presentation/state/media_data_cubit.h"
#include "features/node_info/presentation/state/remarks_cubit.h"
#include "features/user/presentation/state/user_cubit.h"

#include <utility>

namespace tovrin {

InfoActionsService::InfoActionsService(
    std::shared_ptr<GeneralDataCubit> generalDataCubit, std::shared_ptr<MaintenanceDataCubit> maintenanceDataCubit,
    std::shared_ptr<RemarksCubit> remarksCubit, std::shared_ptr<MediaDataCubit> mediaDataCubit,
    std::shared_ptr<ImagePickerCubit> imagePickerCubit, std::shared_ptr<ImageSelectionCubit> imageSelectionCubit,
    std::shared_ptr<SearchCubit> searchCubit, std::shared_ptr<UserCubit> userCubit, Node node)
    : m_generalDataCubit(std::move(generalDataCubit)), m_maintenanceDataCubit(std::move(maintenanceDataCubit)),
      m_remarksCubit(std::move(remarksCubit)), m_mediaDataCubit(std::move(mediaDataCubit)),
      m_imagePickerCubit(std::move(imagePickerCubit)), m_imageSelectionCubit(std::move(imageSelectionCubit)),
      m_searchCubit(std::move(searchCubit)), m_userCubit(std::move(userCubit)), m_node(std::move(node)),
      m_closed(std::make_shared<bool>(false)) {}

// Destruction neither closes the holders nor sets the closed flag, so an init still waiting goes
// on with its remaining loads unless close() ran first.
InfoActionsService::~InfoActionsService() = default;

QCoro::Task<void> InfoActionsService::init() {
    // Everything the chain needs is copied: the screen may drop the service while a load waits.
    const std::shared_ptr<bool> closed = m_closed;
    const QString nodeId = m_node.id().value();
    const auto generalData = m_generalDataCubit;
    const auto maintenanceData = m_maintenanceDataCubit;
    const auto remarks = m_remarksCubit;
    const auto mediaData = m_mediaDataCubit;
    // The flag is tested before each load, this first one included, so an init called after
    // close() starts nothing. A close during a load does not interrupt that load here; it only
    // keeps the next one from starting.
    if (*closed) {
        co_return;
    }
    auto generalLoad = generalData->loadData(nodeId);
    co_await std::move(generalLoad);
    if (*closed) {
        co_return;
    }
    auto maintenanceLoad = maintenanceData->loadData(nodeId);
    co_await std::move(maintenanceLoad);
    if (*closed) {
        co_return;
    }
    auto remarksLoad = remarks->loadData(nodeId);
    co_await std::move(remarksLoad);
    if (*closed) {
        co_return;
    }
    auto mediaLoad = mediaData->loadData(nodeId);
    co_await std::move(mediaLoad);
}

void InfoActionsService::close() {
    if (*m_closed) {
        return;
    }
    *m_closed = true;
    // The flag is already set at this point, so a close() reached again from within one of these
    // calls returns at once, and an init that resumes starts no further load.
    m_generalDataCubit->close();
    m_maintenanceDataCubit->close();
    m_remarksCubit->close();
    m_mediaDataCubit->close();
    m_searchCubit->close();
    m_imagePickerCubit->close();
    m_imageSelectionCubit->close();
}

bool InfoActionsService::isClosed() const {
    return *m_closed;
}

UserState InfoActionsService::userState() const {
    return m_userCubit->state();
}

// Both tests are needed: the state must be the loaded one and must also carry a user before the id
// is read from it.
std::optional<QString> InfoActionsService::userId() const {
    const UserState& state = m_userCubit->state();
    if (state.isLoaded() && state.user().has_value()) {
        return state.user()->userId();
    }
    return std::nullopt;
}

QCoro::Task<void> InfoActionsService::addGeneralData(QString key, QString value) {
    const std::optional<QString> user = userId();
    if (!user) {
        co_return;
    }
    // The local copy keeps the holder alive until the row is written, even if the service lets go
    // of it. The node id and the user are handed over before the wait for the same reason.
    const auto cubit = m_generalDataCubit;
    auto task = cubit->createData(std::move(key), m_node.id().value(), *user, std::move(value));
    co_await std::move(task);
}

QCoro::Task<void> InfoActionsService::updateGeneralData(GeneralData row) {
    const auto cubit = m_generalDataCubit;
    auto task = cubit->updateData(std::move(row), m_node.id().value());
    co_await std::move(task);
}

// Only the id of the given row is used, so it does not matter whether its other fields are still
// current.
QCoro::Task<void> InfoActionsService::deleteGeneralData(GeneralData row) {
    const auto cubit = m_generalDataCubit;
    auto task = cubit->deleteData(row.id(), m_node.id().value());
    co_await std::move(task);
}

QCoro::Task<void> InfoActionsService::duplicateGeneralData(GeneralData row) {
    const std::optional<QString> user = userId();
    if (!user) {
        co_return;
    }
    const auto cubit = m_generalDataCubit;
    // Goes through the same creation call as addGeneralData and passes on only the key and value;
    // the id, creator and position of the source row are left behind.
    auto task = cubit->createData(row.key(), m_node.id().value(), *user, row.value());
    co_await std::move(task);
}

// Turns files already copied into the images folder into one media item, or gives the copies back.
// An empty list ends it first, so no item is created without photos. On either path the members
// are last read before the first wait; afterwards only locals and the parameters are used.
QCoro::Task<void> InfoActionsService::addMediaData(QString name, QStringList savedFiles) {
    if (savedFiles.isEmpty()) {
        co_return;
    }
    // Copied: the screen may drop the service while the row is written.
    const std::shared_ptr<ImagePickerCubit> picker = m_imagePickerCubit;
    const std::optional<QString> user = userId();
    if (!user) {
        // No media item will name the copies, so they go now rather than with the start-up sweep.
        auto releasing = picker->deletePermanentFiles(savedFiles);
        co_await std::move(releasing);
        co_return;
    }
    const auto cubit = m_mediaDataCubit;
    // The converted paths go into a separate list, in the same order, and savedFiles stays
    // untouched. The conversion list is moved away below, while the failure branch still needs the
    // absolute paths for the delete.
    QStringList paths;
    paths.reserve(savedFiles.size());
    for (const QString& file : savedFiles) {
        paths.append(cubit->imageStorageService()->toRelativePath(file));
    }
    auto task = cubit->createData(std::move(paths), std::move(name), m_node.id().value(), *user);
    const FailureOr<MediaData> created = co_await std::move(task);
    // A left result is the failure side, so the copies go only then. On success the files stay,
    // because the new item now names them.
    if (created.isLeft()) {
        // Through the picker's delete, which keeps any file a row does name.
        auto releasing = picker->deletePermanentFiles(savedFiles);
        co_await std::move(releasing);
    }
}

} // namespace tovrin
