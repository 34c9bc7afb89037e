#pragma once

#include "core/error/exceptions.h"

#include <QString>
#include <QStringList>

#include <any>
#include <functional>
#include <memory>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <vector>

namespace tovrin {

// The service registry. Every service is keyed by the type it is asked for and is one of: a
// ready-made singleton, a lazy singleton (created on first request, then kept), a factory (a new
// instance on every request), or a factory taking one parameter. An alias makes one type resolve
// through another's entry. The registry owns its singletons for the life of the process; nothing is
// ever unregistered, and registering a type twice is an error.
class ServiceLocator {
public:
    template <typename T>
    void registerSingleton(std::shared_ptr<T> instance) {
        if (!instance) {
            throw StateError(QStringLiteral("Cannot register a null %1").arg(typeName<T>()));
        }
        Entry entry;
        entry.kind = Kind::Singleton;
        entry.instance = std::shared_ptr<T>(std::move(instance));
        add<T>(std::move(entry));
    }

    template <typename T>
    void registerLazySingleton(std::function<std::shared_ptr<T>()> create) {
        Entry entry;
        entry.kind = Kind::LazySingleton;
        entry.create = [create = std::move(create)]() -> std::any { return std::shared_ptr<T>(create()); };
        add<T>(std::move(entry));
    }

    template <typename T>
    void registerFactory(std::function<std::shared_ptr<T>()> create) {
        Entry entry;
        entry.kind = Kind::Factory;
        entry.create = [create = std::move(create)]() -> std::any { return std::shared_ptr<T>(create()); };
        add<T>(std::move(entry));
    }

    template <typename T, typename P>
    void registerFactoryParam(std::function<std::shared_ptr<T>(P)> create) {
        Entry entry;
        entry.kind = Kind::FactoryParam;
        entry.createWithParam = [create = std::move(create)](std::any param) -> std::any {
            return std::shared_ptr<T>(create(std::any_cast<P>(std::move(param))));
        };
        entry.paramType = std::type_index(typeid(P));
        add<T>(std::move(entry));
    }

    // Makes requests for Alias answer with Target's service (Target must derive from Alias).
    template <typename Alias, typename Target>
    requires std::is_base_of_v<Alias, Target>
    void registerAlias() {
        Entry entry;
        entry.kind = Kind::Alias;
        entry.aliasOf = std::type_index(typeid(Target));
        entry.convert = [](std::any target) -> std::any {
            return std::static_pointer_cast<Alias>(std::any_cast<std::shared_ptr<Target>>(std::move(target)));
        };
        add<Alias>(std::move(entry));
    }

    template <typename T>
    bool isRegistered() const {
        return m_entries.contains(std::type_index(typeid(T)));
    }

    // Whether T is a singleton that exists already (a lazy one only once asked for); never creates it.
    template <typename T>
    bool isCreated() const {
        const auto it = m_entries.find(std::type_index(typeid(T)));
        return it != m_entries.end() && it->second.instance.has_value();
    }

    template <typename T>
    std::shared_ptr<T> get() {
        return std::any_cast<std::shared_ptr<T>>(resolve(std::type_index(typeid(T)), typeName<T>(), nullptr));
    }

    template <typename T, typename P>
    std::shared_ptr<T> get(P param) {
        std::any boxed = std::move(param);
        return std::any_cast<std::shared_ptr<T>>(resolve(std::type_index(typeid(T)), typeName<T>(), &boxed));
    }

    // Every registered type's name, sorted: what the registry can answer for.
    QStringList registeredNames() const;

    // Asks once for every entry that needs no parameter (creating the lazy singletons) and gives back
    // "<type>: <error>" for each that could not be met: a registration naming something never
    // registered fails here rather than at the first screen that asks for it.
    QStringList resolveEach();

    template <typename T>
    static QString typeName() {
        return demangle(typeid(T).name());
    }

    // Forgets every registration, so a test can run a whole start-up again in the same process.
    void reset() { shutdown(); }

    // Lets go of the singletons newest first (a service is made after those it holds), then forgets
    // every registration. The application calls it while the Qt objects its services hold can still
    // be destroyed cleanly.
    void shutdown();

private:
    enum class Kind { Singleton, LazySingleton, Factory, FactoryParam, Alias };

    struct Entry {
        Kind kind = Kind::Singleton;
        std::any instance;
        std::function<std::any()> create;
        std::function<std::any(std::any)> createWithParam;
        std::type_index paramType = std::type_index(typeid(void));
        std::type_index aliasOf = std::type_index(typeid(void));
        std::function<std::any(std::any)> convert;
        bool creating = false;
        QString name;
    };

    template <typename T>
    void add(Entry entry) {
        const auto key = std::type_index(typeid(T));
        if (m_entries.contains(key)) {
            throw StateError(QStringLiteral("%1 is already registered").arg(typeName<T>()));
        }
        entry.name = typeName<T>();
        const bool holdsInstance = entry.instance.has_value();
        m_entries.emplace(key, std::move(entry));
        if (holdsInstance) {
            m_created.push_back(key);
        }
    }

    std::any resolve(std::type_index key, const QString& name, std::any* param);
    static QString demangle(const char* mangled);

    std::unordered_map<std::type_index, Entry> m_entries;
    // The singletons in the order they came into being.
    std::vector<std::type_index> m_created;
};

// The program's one registry.
ServiceLocator& sl();

} // namespace tovrin
