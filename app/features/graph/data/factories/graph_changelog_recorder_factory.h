/*
 * Declares the interface through which a graph recorder is made from a context provider and the
 * three record use cases, so that code needing a recorder can be given a different way of building
 * it.
 */
#pragma once

#include "core/shared/changelog/changelog_context_provider.h"
#include "core/shared/changelog/record_changelog_use_cases.h"
#include "features/graph/data/changelog/graph_changelog_recorder.h"

#include <memory>

namespace tovrin {

class GraphChangelogRecorderFactory {
public:
    virtual ~GraphChangelogRecorderFactory() = default;
    virtual std::shared_ptr<GraphChangelogRecorder> create(std::shared_ptr<ChangelogContextProvider> contextProvider,
                                                           std::shared_ptr<RecordInsertChangelog> insert,
                                                           std::shared_ptr<RecordUpdateChangelog> update,
                                                           std::shared_ptr<RecordDeleteChangelog> deletion) = 0;
};

} // namespace tovrin
