/*
 * Checks a registry that hands out services by type: how instances are made, shared and aliased,
 * which mistakes raise errors, and in what order shutdown releases them. Each test builds its own
 * registry, so nothing carries over. A creation callback may call get on the same registry. That
 * is how one service reaches another, and also how a missing service or a request for itself comes
 * to light.
 */
#include "core/infrastructure/app/service_locator.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

struct Greeter {
    virtual ~Greeter() = default;
    virtual QString greet() const = 0;
};
struct EnglishGreeter final : Greeter {
    QString greet() const override { return QStringLiteral("hello"); }
};
struct Counter {
    int value = 0;
};
struct Named {
    QString name;
};

TEST(ServiceLocatorTest, LazySingletonsAreMadeOnFirstRequestAndKept) {
    ServiceLocator registry;
    int created = 0;
    // The callback counts its own calls, so the checks below can tell a registration from a
    // creation.
    registry.registerLazySingleton<Counter>([&] {
        ++created;
        return std::make_shared<Counter>();
    });
    EXPECT_TRUE(registry.isRegistered<Counter>());
    EXPECT_FALSE(registry.isCreated<Counter>()); // asking does not make it
    EXPECT_EQ(created, 0);
    const auto first = registry.get<Counter>();
    EXPECT_TRUE(registry.isCreated<Counter>());
    const auto second = registry.get<Counter>();
    EXPECT_EQ(first, second);
    EXPECT_EQ(created, 1);
}

TEST(ServiceLocatorTest, FactoriesMakeANewInstanceEachTimeWithOrWithoutAParameter) {
    ServiceLocator registry;
    registry.registerFactory<Counter>([] { return std::make_shared<Counter>(); });
    registry.registerFactoryParam<Named, QString>([](QString name) { return std::make_shared<Named>(Named{name}); });
    // Both instances live until the end of the statement, so different pointers really mean two
    // objects and not one address used twice.
    EXPECT_NE(registry.get<Counter>(), registry.get<Counter>());
    EXPECT_EQ((registry.get<Named, QString>(QStringLiteral("pump"))->name), QStringLiteral("pump"));
    // This type was registered with a parameter, so asking for it without one is an error and not
    // a call with a default value.
    EXPECT_THROW(registry.get<Named>(), StateError);
}

TEST(ServiceLocatorTest, SingletonsAndAliasesResolveToOneInstance) {
    ServiceLocator registry;
    auto greeter = std::make_shared<EnglishGreeter>();
    registry.registerSingleton<EnglishGreeter>(greeter);
    registry.registerAlias<Greeter, EnglishGreeter>();
    EXPECT_EQ(registry.get<Greeter>()->greet(), QStringLiteral("hello"));
    // The same object must come back through the interface, not a second greeter that merely says
    // the same.
    EXPECT_EQ(registry.get<Greeter>().get(), greeter.get());
}

TEST(ServiceLocatorTest, MistakesAreClearErrors) {
    ServiceLocator registry;
    try {
        registry.get<Counter>();
        FAIL() << "expected an error";
    } catch (const StateError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("tovrin::(anonymous namespace)::Counter is not registered"));
    }
    registry.registerFactory<Counter>([] { return std::make_shared<Counter>(); });
    // A type holds one registration. A second one is refused even when it is of another kind, here
    // a singleton over a factory.
    EXPECT_THROW(registry.registerSingleton<Counter>(std::make_shared<Counter>()), StateError);

    // A lazy singleton that asks for itself while being made.
    registry.registerLazySingleton<Named>([&registry] {
        // The inner request finds the service still being made and must throw. Without that check
        // the callback would call itself until the stack ran out.
        registry.get<Named>();
        return std::make_shared<Named>();
    });
    EXPECT_THROW(registry.get<Named>(), StateError);
}

// The registry lists what it holds, and a whole-registry check names each entry it cannot meet.
TEST(ServiceLocatorTest, ResolvingEveryEntryNamesTheOnesThatCannotBeMet) {
    ServiceLocator registry;
    registry.registerSingleton<EnglishGreeter>(std::make_shared<EnglishGreeter>());
    registry.registerAlias<Greeter, EnglishGreeter>();
    // Needs a service nobody registered.
    registry.registerLazySingleton<Named>([&registry] {
        // Registering does not run the callback, so the missing service shows only when this entry
        // is resolved.
        registry.get<Counter>();
        return std::make_shared<Named>();
    });
    // The expected order is both the order of registration and the alphabetical one, so this check
    // does not settle which of them applies.
    EXPECT_EQ(registry.registeredNames(), (QStringList{QStringLiteral("tovrin::(anonymous namespace)::EnglishGreeter"),
                                                       QStringLiteral("tovrin::(anonymous namespace)::Greeter"),
                                                       QStringLiteral("tovrin::(anonymous namespace)::Named")}));
    // Each line gives the entry and then the reason. The entries that can be met, the alias
    // included, are not listed.
    EXPECT_EQ(registry.resolveEach(),
              QStringList{QStringLiteral("tovrin::(anonymous namespace)::Named: "
                                         "tovrin::(anonymous namespace)::Counter is not registered")});

    registry.registerFactory<Counter>([] { return std::make_shared<Counter>(); });
    // The entry that failed before is tried again and now succeeds, and the next check shows that
    // resolving really creates a lazy singleton.
    EXPECT_EQ(registry.resolveEach(), QStringList());
    EXPECT_TRUE(registry.isCreated<Named>());
}

TEST(ServiceLocatorTest, AFailedCreationCanBeRetried) {
    ServiceLocator registry;
    bool fail = true;
    registry.registerLazySingleton<Counter>([&fail] {
        if (fail) {
            throw std::runtime_error("not yet");
        }
        return std::make_shared<Counter>();
    });
    // The callback's own exception comes through with its type kept. The failed attempt must also
    // clear the mark for "being made", or the next request would be taken for a service that asks
    // for itself.
    EXPECT_THROW(registry.get<Counter>(), std::runtime_error);
    fail = false;
    EXPECT_NE(registry.get<Counter>(), nullptr);
}

// Records its destruction, so the order of a shutdown shows.
struct Tracked {
    Tracked(std::vector<std::string>* sink, std::string label) : log(sink), name(std::move(label)) {}
    ~Tracked() { log->push_back(name); }
    // Not owned. The vector must outlive every tracked object, because the destructor writes to
    // it.
    std::vector<std::string>* log;
    std::string name;
};
struct Base : Tracked {
    using Tracked::Tracked;
};
struct Middle : Tracked {
    using Tracked::Tracked;
    // Destroyed before the Tracked part of Middle writes its name. If this were the last hold on
    // the base, "base" would be logged before "middle", so the order in the log depends on the
    // registry still holding the base at that moment.
    std::shared_ptr<Base> base;
};
struct Top : Tracked {
    using Tracked::Tracked;
};

TEST(ServiceLocatorTest, ShutdownLetsGoOfTheNewestServiceFirst) {
    // Declared before the registry, so it still exists if the registry releases services on its
    // way out.
    std::vector<std::string> destroyed;
    ServiceLocator registry;
    registry.registerSingleton<Base>(std::make_shared<Base>(&destroyed, "base"));
    // Registered before the middle but made after it. Going by registration the result would be
    // middle, top, base; going by creation it is top, middle, base, which is what the test
    // expects.
    registry.registerLazySingleton<Top>([&] { return std::make_shared<Top>(&destroyed, "top"); });
    // Made on first request, after the base it holds and before the top.
    registry.registerLazySingleton<Middle>([&] {
        auto middle = std::make_shared<Middle>(&destroyed, "middle");
        middle->base = registry.get<Base>();
        return middle;
    });
    // The returned pointers are dropped at once, so the registry has the last hold on the services
    // when it shuts down.
    registry.get<Middle>();
    registry.get<Top>();
    registry.shutdown();
    EXPECT_EQ(destroyed, (std::vector<std::string>{"top", "middle", "base"}));
    EXPECT_FALSE(registry.isRegistered<Base>());
}

} // namespace
} // namespace tovrin
