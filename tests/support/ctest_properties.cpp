/*
 * Collects the resource locks and labels that test sources declare during static initialisation,
 * and prints them one per line, locks first, when asked.
 */
#include "support/ctest_properties.h"

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace tovrin::test {

namespace {

struct CtestDeclarations {
    std::vector<std::pair<std::string, std::string>> locks;  // suite, lock
    std::vector<std::pair<std::string, std::string>> labels; // suite.test, label
};

// Filled by static initialisers of the test sources, so built on first use.
CtestDeclarations& ctestDeclarations() {
    static CtestDeclarations declarations;
    return declarations;
}

} // namespace

// The constant true gives the macro a value to initialise a static bool with, which makes the call
// run before main.
bool declareCtestResourceLock(const char* suite, const char* lock) {
    ctestDeclarations().locks.emplace_back(suite, lock);
    return true;
}

bool declareCtestLabel(const char* suite, const char* test, const char* label) {
    // Suite Pump with test Starts is kept as "Pump.Starts"; std::string comes first because two
    // char pointers cannot be added.
    ctestDeclarations().labels.emplace_back(std::string(suite) + "." + test, label);
    return true;
}

void printCtestProperties() {
    for (const auto& [suite, lock] : ctestDeclarations().locks) {
        std::printf("#ctest-resource-lock %s %s\n", suite.c_str(), lock.c_str());
    }
    for (const auto& [test, label] : ctestDeclarations().labels) {
        std::printf("#ctest-label %s %s\n", test.c_str(), label.c_str());
    }
    std::fflush(stdout);
}

} // namespace tovrin::test
