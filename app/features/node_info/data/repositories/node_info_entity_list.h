#pragma once

#include <QList>

namespace tovrin {

// The entities of storage models, in the models' order.
template <typename Model>
auto nodeInfoEntityList(const QList<Model>& models) -> QList<decltype(models.front().toEntity())> {
    QList<decltype(models.front().toEntity())> entities;
    entities.reserve(models.size());
    for (const Model& model : models) {
        entities.append(model.toEntity());
    }
    return entities;
}

} // namespace tovrin
