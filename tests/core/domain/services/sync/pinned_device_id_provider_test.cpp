// The strict pin: a project's own pin, or the global one only while no project has a pin.

#include "core/domain/services/sync/pinned_device_id_provider.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

// Holds the pins as plain data that each case sets directly, so only the strict rule itself is
// under test.
class PinsStub final : public PinnedDeviceIdProvider {
public:
    std::optional<QString> global;
    PinnedDevicesByProject projects;

    std::optional<QString> getPinnedDeviceId() const override { return global; }
    // Falls back to the global pin, as the real store does; the strict rule must not.
    std::optional<QString> getPinnedDeviceIdForProject(const QString& projectId) const override {
        // The first entry for the project wins; a project without an entry falls through to the
        // global pin.
        for (const auto& [project, device] : projects) {
            if (project == projectId) {
                return device;
            }
        }
        return global;
    }
    PinnedDevicesByProject getAllPinnedDevicesByProject() const override { return projects; }
};

// An empty expected value means that no device may be used for the project, even when a global pin
// exists.
struct StrictPinCase {
    const char* name;
    std::optional<QString> global;
    PinnedDevicesByProject projects;
    std::optional<QString> expected;
};

// What matters is whether any project has a pin, not just the one asked for. With global G and
// only O pinned to B, asking for P gives nothing; with no project pinned the same call gives G.
TEST(StrictPinForProjectTest, ProjectPinWinsAndGlobalPinStandsInOnlyWhileNoProjectIsPinned) {
    const QString p = QStringLiteral("P");
    const QString other = QStringLiteral("O");
    const std::vector<StrictPinCase> cases{
        {"project pin wins over global",
         QStringLiteral("G"),
         {{other, QStringLiteral("B")}, {p, QStringLiteral("A")}},
         QStringLiteral("A")},
        {"no project pinned: global", QStringLiteral("G"), {}, QStringLiteral("G")},
        {"nothing pinned", std::nullopt, {}, std::nullopt},
        {"another project pinned: none despite global",
         QStringLiteral("G"),
         {{other, QStringLiteral("B")}},
         std::nullopt},
        {"another project pinned, no global", std::nullopt, {{other, QStringLiteral("B")}}, std::nullopt},
    };
    for (const auto& c : cases) {
        PinsStub pins;
        pins.global = c.global;
        pins.projects = c.projects;
        // The case name is printed on failure, since all cases share one assertion.
        EXPECT_EQ(strictPinForProject(pins, p), c.expected) << c.name;
    }
}

} // namespace
} // namespace tovrin
