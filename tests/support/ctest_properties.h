#pragma once

// How ctest runs a test, declared beside the test itself. ctest starts one process per suite
// (cmake/TovrinTestSuites.cmake); when it lists a binary's suites, the binary also prints what its tests
// declared here, and the registration sets the matching ctest properties:
//   - TOVRIN_CTEST_RESOURCE_LOCK(Suite, "name"): the suite's entry holds the named resource, so no two
//     entries holding it run at once (suites that wait in real time within fixed windows);
//   - TOVRIN_PICTURES_TEST(Suite, Name) / TOVRIN_PICTURES_TEST_F(Suite, Name): in place of TEST / TEST_F
//     for a test that only makes pictures for people to look at (test::saveGrab) and checks nothing. It
//     gets an entry of its own labelled "pictures", outside its suite's, which the CI run leaves out.
//   - TOVRIN_CTEST_LABELLED_TEST(Suite, Name, label): in place of TEST for a test that gets an entry of its
//     own with that label, outside its suite's, so that ctest runs it beside the rest (a test that waits
//     minutes of real time, labelled kLongRealTimeLabel).

#include <gtest/gtest.h>

namespace tovrin::test {

inline constexpr const char* kPicturesLabel = "pictures";
// Tests that wait minutes of real time (a link down for longer than a reconnect window).
inline constexpr const char* kLongRealTimeLabel = "long-real-time";
// Held by the suites that run mDNS between network namespaces in real time (daemons, whole programs):
// they wait within fixed windows, which a busy machine running several of them at once would stretch.
inline constexpr const char* kMdnsInNamespacesLock = "mdns-in-namespaces";

// Registered before main runs, by the macros below.
bool declareCtestResourceLock(const char* suite, const char* lock);
bool declareCtestLabel(const char* suite, const char* test, const char* label);

// The option the test main answers with the declarations, one line each, before GoogleTest's own
// output: "#ctest-resource-lock <suite> <lock>" and "#ctest-label <suite>.<test> <label>".
inline constexpr const char* kListCtestPropertiesOption = "--tovrin_list_ctest_properties";
void printCtestProperties();

} // namespace tovrin::test

#define TOVRIN_CTEST_RESOURCE_LOCK(suite, lock)                                                                        \
    [[maybe_unused]] static const bool tovrinCtestResourceLock_##suite =                                               \
        ::tovrin::test::declareCtestResourceLock(#suite, lock)

#define TOVRIN_CTEST_LABEL_(suite, name, label)                                                                        \
    [[maybe_unused]] static const bool tovrinCtestLabel_##suite##_##name =                                             \
        ::tovrin::test::declareCtestLabel(#suite, #name, label);

#define TOVRIN_PICTURES_TEST(suite, name)                                                                              \
    TOVRIN_CTEST_LABEL_(suite, name, ::tovrin::test::kPicturesLabel)                                                   \
    TEST(suite, name)

#define TOVRIN_PICTURES_TEST_F(suite, name)                                                                            \
    TOVRIN_CTEST_LABEL_(suite, name, ::tovrin::test::kPicturesLabel)                                                   \
    TEST_F(suite, name)

#define TOVRIN_CTEST_LABELLED_TEST(suite, name, label)                                                                 \
    TOVRIN_CTEST_LABEL_(suite, name, label)                                                                            \
    TEST(suite, name)
