/*
 * Defines the states for loading the templates list and for changing templates, each as a variant
 * of small structs. At any time one alternative is active, so a message exists only in an error
 * state and a list only in the loaded state.
 */
#pragma once

#include "core/presentation/state/variant_state.h"
#include "features/template/domain/entities/template_entity.h"

#include <QList>
#include <QString>

#include <variant>

namespace tovrin {

// The start state, before any load was asked for.
struct TemplateInitial {
    bool operator==(const TemplateInitial&) const = default;
};
struct TemplateLoading {
    bool operator==(const TemplateLoading&) const = default;
};
// In query order: newest added first.
struct TemplatesLoaded {
    // May be empty: a user without templates is a loaded state, not an error.
    QList<TemplateEntity> templates;
    bool operator==(const TemplatesLoaded&) const = default;
};
struct TemplateError {
    // Shown to the user as it is, in a toast.
    QString message;
    bool operator==(const TemplateError&) const = default;
};

// The templates list's state.
class TemplateState : public VariantState<TemplateInitial, TemplateLoading, TemplatesLoaded, TemplateError> {
public:
    using VariantState::VariantState;

    QString toString() const;
};

struct CreateTemplateInitial {
    bool operator==(const CreateTemplateInitial&) const = default;
};
struct CreateTemplateLoading {
    bool operator==(const CreateTemplateLoading&) const = default;
};
// Carries nothing, neither the new id nor the entity; listeners take it as the signal to reload
// the list.
struct CreateTemplateSuccess {
    bool operator==(const CreateTemplateSuccess&) const = default;
};
struct CreateTemplateError {
    QString message;
    bool operator==(const CreateTemplateError&) const = default;
};

// The state of every change to templates (create, update, rename, duplicate, delete).
class CreateTemplateState
    : public VariantState<CreateTemplateInitial, CreateTemplateLoading, CreateTemplateSuccess, CreateTemplateError> {
public:
    using VariantState::VariantState;

    QString toString() const;
};

} // namespace tovrin
