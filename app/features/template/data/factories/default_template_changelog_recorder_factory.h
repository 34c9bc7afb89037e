/*
 * Supplies the standard way to make a template change recorder, passing the context provider and
 * the three record writers through and adding the mapper itself.
 */
#pragma once

#include "features/template/data/factories/template_changelog_recorder_factory.h"

namespace tovrin {

// Builds the recorder with a new TemplateMapper.
class DefaultTemplateChangelogRecorderFactory final : public TemplateChangelogRecorderFactory {
public:
    std::shared_ptr<TemplateChangelogRecorder> create(std::shared_ptr<ChangelogContextProvider> contextProvider,
                                                      std::shared_ptr<RecordInsertChangelog> insert,
                                                      std::shared_ptr<RecordUpdateChangelog> update,
                                                      std::shared_ptr<RecordDeleteChangelog> deletion) override {
        // The mapper has no fields, so giving each recorder its own shares no state and changes no
        // result. The other arguments are moved, as this is their last use.
        return std::make_shared<TemplateChangelogRecorder>(std::move(contextProvider), std::move(insert),
                                                           std::move(update), std::move(deletion),
                                                           std::make_shared<TemplateMapper>());
    }
};

} // namespace tovrin
