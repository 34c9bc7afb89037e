#pragma once

#include "core/domain/entities/node.h"
#include "features/node_info/domain/entities/general_data.h"
#include "features/user/presentation/state/user_state.h"

#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace tovrin {

class GeneralDataCubit;
class ImagePickerCubit;
class ImageSelectionCubit;
class MaintenanceDataCubit;
class MediaDataCubit;
class RemarksCubit;
class SearchCubit;
class UserCubit;

// The nameplate side of one node-details screen: the state holders the screen took for it, the node,
// and the changes the nameplate tab makes, with the node id and the current user filled in. It loads the
// holders when the screen opens and closes them (all but the shared UserCubit) when it closes.
class InfoActionsService {
public:
    InfoActionsService(std::shared_ptr<GeneralDataCubit> generalDataCubit,
                       std::shared_ptr<MaintenanceDataCubit> maintenanceDataCubit,
                       std::shared_ptr<RemarksCubit> remarksCubit, std::shared_ptr<MediaDataCubit> mediaDataCubit,
                       std::shared_ptr<ImagePickerCubit> imagePickerCubit,
                       std::shared_ptr<ImageSelectionCubit> imageSelectionCubit,
                       std::shared_ptr<SearchCubit> searchCubit, std::shared_ptr<UserCubit> userCubit, Node node);
    ~InfoActionsService();

    InfoActionsService(const InfoActionsService&) = delete;
    InfoActionsService& operator=(const InfoActionsService&) = delete;

    // Loads the nameplate rows, the maintenance data, the remarks and the photos of the node, one after
    // another; a close stops the chain before the next load. Safe to leave running when the service goes.
    QCoro::Task<void> init();
    // Closes the holders once, in order: general data, maintenance data, remarks, media, search, image
    // picker, image selection. The shared UserCubit stays open. A second call does nothing.
    void close();
    bool isClosed() const;

    UserState userState() const;
    // The id of the loaded user; none while no user is loaded.
    std::optional<QString> userId() const;

    // A new row by the current user (nothing without one).
    QCoro::Task<void> addGeneralData(QString key, QString value);
    // Stores the row as given.
    QCoro::Task<void> updateGeneralData(GeneralData row);
    QCoro::Task<void> deleteGeneralData(GeneralData row);
    // A new row with the row's key and value, created by the current user at the sort order a new row
    // gets (nothing without a user).
    QCoro::Task<void> duplicateGeneralData(GeneralData row);
    // One media item of the node named `name`, holding the photos the image picker has just copied into
    // the images folder (their absolute paths; stored as the paths rows store). Without a loaded user, or
    // when the item cannot be written, the copies are deleted again instead.
    QCoro::Task<void> addMediaData(QString name, QStringList savedFiles);

    const Node& node() const { return m_node; }
    const QString& nodeId() const { return m_node.id().value(); }
    const std::shared_ptr<GeneralDataCubit>& generalDataCubit() const { return m_generalDataCubit; }
    const std::shared_ptr<MaintenanceDataCubit>& maintenanceDataCubit() const { return m_maintenanceDataCubit; }
    const std::shared_ptr<RemarksCubit>& remarksCubit() const { return m_remarksCubit; }
    const std::shared_ptr<MediaDataCubit>& mediaDataCubit() const { return m_mediaDataCubit; }
    const std::shared_ptr<ImagePickerCubit>& imagePickerCubit() const { return m_imagePickerCubit; }
    const std::shared_ptr<ImageSelectionCubit>& imageSelectionCubit() const { return m_imageSelectionCubit; }
    const std::shared_ptr<SearchCubit>& searchCubit() const { return m_searchCubit; }
    const std::shared_ptr<UserCubit>& userCubit() const { return m_userCubit; }

private:
    std::shared_ptr<GeneralDataCubit> m_generalDataCubit;
    std::shared_ptr<MaintenanceDataCubit> m_maintenanceDataCubit;
    std::shared_ptr<RemarksCubit> m_remarksCubit;
    std::shared_ptr<MediaDataCubit> m_mediaDataCubit;
    std::shared_ptr<ImagePickerCubit> m_imagePickerCubit;
    std::shared_ptr<ImageSelectionCubit> m_imageSelectionCubit;
    std::shared_ptr<SearchCubit> m_searchCubit;
    std::shared_ptr<UserCubit> m_userCubit;
    Node m_node;
    // Shared with a running init, which may outlive the service.
    std::shared_ptr<bool> m_closed;
};

} // namespace tovrin
