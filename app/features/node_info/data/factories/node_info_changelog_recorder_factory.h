/*
 * Interface through which the data source factory gets its recorder, so the way a recorder is
 * built can be swapped without touching that factory.
 */
#pragma once

#include "core/shared/changelog/changelog_context_provider.h"
#include "core/shared/changelog/record_changelog_use_cases.h"
#include "features/node_info/data/changelog/node_info_changelog_recorder.h"

#include <memory>

namespace tovrin {

class NodeInfoChangelogRecorderFactory {
public:
    virtual ~NodeInfoChangelogRecorderFactory() = default;
    // Deletion comes before insert and update here; callers follow this order, not that of the
    // recorder's constructor.
    virtual std::shared_ptr<NodeInfoChangelogRecorder> create(std::shared_ptr<ChangelogContextProvider> contextProvider,
                                                              std::shared_ptr<RecordDeleteChangelog> deletion,
                                                              std::shared_ptr<RecordInsertChangelog> insert,
                                                              std::shared_ptr<RecordUpdateChangelog> update) = 0;
};

} // namespace tovrin
