/*
 * Creates a new GraphChangelogRecorder on each call from the context provider and the three record
 * use cases. The factory keeps no state, so two calls give two separate recorders.
 */
#pragma once

#include "features/graph/data/factories/graph_changelog_recorder_factory.h"

namespace tovrin {

class DefaultGraphChangelogRecorderFactory final : public GraphChangelogRecorderFactory {
public:
    std::shared_ptr<GraphChangelogRecorder> create(std::shared_ptr<ChangelogContextProvider> contextProvider,
                                                   std::shared_ptr<RecordInsertChangelog> insert,
                                                   std::shared_ptr<RecordUpdateChangelog> update,
                                                   std::shared_ptr<RecordDeleteChangelog> deletion) override {
        // The parameters are this call's own references, so moving them on leaves the caller's
        // pointers intact.
        return std::make_shared<GraphChangelogRecorder>(std::move(contextProvider), std::move(insert),
                                                        std::move(update), std::move(deletion));
    }
};

} // namespace tovrin
