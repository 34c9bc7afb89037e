/*
 * Wires a change recorder together from the caller's changelog use cases and a mapper made on the
 * spot, so two recorders share nothing except what the caller passes to both.
 */
#pragma once

#include "features/node_info/data/factories/node_info_changelog_recorder_factory.h"

namespace tovrin {

// Builds a new recorder with a new NodeInfoMapper.
class DefaultNodeInfoChangelogRecorderFactory final : public NodeInfoChangelogRecorderFactory {
public:
    std::shared_ptr<NodeInfoChangelogRecorder> create(std::shared_ptr<ChangelogContextProvider> contextProvider,
                                                      std::shared_ptr<RecordDeleteChangelog> deletion,
                                                      std::shared_ptr<RecordInsertChangelog> insert,
                                                      std::shared_ptr<RecordUpdateChangelog> update) override {
        // The recorder's constructor takes insert, update, deletion, while create takes deletion,
        // insert, update; keep the two orders apart when editing either.
        return std::make_shared<NodeInfoChangelogRecorder>(std::move(contextProvider), std::move(insert),
                                                           std::move(update), std::move(deletion),
                                                           std::make_shared<NodeInfoMapper>());
    }
};

} // namespace tovrin
