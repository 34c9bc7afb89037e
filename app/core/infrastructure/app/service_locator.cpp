/*
 * Answers requests by looking up the type's entry and acting on its kind: hand out the kept
 * instance, create one, or follow an alias to another entry. Results travel as std::any and are
 * cast back to a typed pointer by the templates in the header. Kept singletons are also listed in
 * creation order, and shutdown walks that list backwards.
 */
#include "core/infrastructure/app/service_locator.h"

#include "core/util/uncaught_error.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace tovrin {

void ServiceLocator::shutdown() {
    // The list is checked anew each round, since a destructor may ask for a lazy singleton not
    // made before; it joins the end of the list and is released next.
    while (!m_created.empty()) {
        const std::type_index key = m_created.back();
        m_created.pop_back();
        const auto it = m_entries.find(key);
        if (it == m_entries.end()) {
            continue;
        }
        // Out of the map first: a destructor that asks the registry for something finds it consistent.
        std::any released = std::move(it->second.instance);
        it->second.instance.reset();
        released.reset();
    }
    // The entries are destroyed outside the member map, so whatever their creation functions hold
    // can still query the registry, which by then is empty.
    auto entries = std::move(m_entries);
    m_entries.clear();
    entries.clear();
}

std::any ServiceLocator::resolve(std::type_index key, const QString& name, std::any* param) {
    const auto it = m_entries.find(key);
    if (it == m_entries.end()) {
        throw StateError(QStringLiteral("%1 is not registered").arg(name));
    }
    Entry& entry = it->second;
    switch (entry.kind) {
    case Kind::Singleton:
        return entry.instance;
    case Kind::LazySingleton: {
        if (entry.instance.has_value()) {
            return entry.instance;
        }
        // If A needs B and B needs A, the second request for A arrives while A is still being
        // created and throws here instead of recursing without end.
        if (entry.creating) {
            throw StateError(QStringLiteral("%1 depends on itself while being created").arg(name));
        }
        entry.creating = true;
        std::any created;
        try {
            created = entry.create();
        } catch (...) {
            // Creation may have registered services and so moved the map; look the entry up again.
            m_entries.at(key).creating = false;
            throw;
        }
        Entry& stored = m_entries.at(key);
        stored.creating = false;
        stored.instance = created;
        // The key is added only after creation has finished. When creating A asks for a new B, the
        // order becomes B, A, and shutdown releases A while B still exists.
        m_created.push_back(key);
        return created;
    }
    case Kind::Factory:
        return entry.create();
    case Kind::FactoryParam:
        if (param == nullptr) {
            throw StateError(QStringLiteral("%1 needs a parameter").arg(name));
        }
        // The types must match exactly, with no conversion: an int given to a factory that takes a
        // qint64 is refused.
        if (std::type_index(param->type()) != entry.paramType) {
            throw StateError(QStringLiteral("%1 was asked for with a parameter of the wrong type").arg(name));
        }
        return entry.createWithParam(std::move(*param));
    case Kind::Alias: {
        const std::type_index target = entry.aliasOf;
        const auto convert = entry.convert;
        const auto targetIt = m_entries.find(target);
        const QString targetName = targetIt == m_entries.end() ? QStringLiteral("its target") : targetIt->second.name;
        // The target is resolved by the same rules, so an alias of an alias works and a lazy
        // target is created once for both types. The parameter is passed along for targets that
        // need one.
        return convert(resolve(target, targetName, param));
    }
    }
    throw StateError(QStringLiteral("%1 has an unknown registration").arg(name));
}

QStringList ServiceLocator::registeredNames() const {
    QStringList names;
    names.reserve(static_cast<qsizetype>(m_entries.size()));
    for (const auto& [key, entry] : m_entries) {
        names << entry.name;
    }
    names.sort();
    return names;
}

QStringList ServiceLocator::resolveEach() {
    // Creating a service may register others and so move the map: work from a copy of the keys.
    std::vector<std::pair<QString, std::type_index>> keys;
    keys.reserve(m_entries.size());
    for (const auto& [key, entry] : m_entries) {
        if (entry.kind != Kind::FactoryParam) {
            keys.emplace_back(entry.name, key);
        }
    }
    std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QStringList failures;
    for (const auto& [name, key] : keys) {
        try {
            // The result is discarded; only a throw matters, and it is noted so that the remaining
            // entries are still tried.
            resolve(key, name, nullptr);
        } catch (...) {
            failures << name + QStringLiteral(": ") + describeException(std::current_exception());
        }
    }
    return failures;
}

QString ServiceLocator::demangle(const char* mangled) {
    int status = 0;
    // The demangled text is allocated with malloc, so it has to be released with free. If
    // demangling fails, the raw name is used.
    std::unique_ptr<char, decltype(&std::free)> text(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                     &std::free);
    return status == 0 && text ? QString::fromUtf8(text.get()) : QString::fromUtf8(mangled);
}

ServiceLocator& sl() {
    // Being local to the function, the registry is built on the first call, whichever code makes
    // it.
    static ServiceLocator instance;
    return instance;
}

} // namespace tovrin
