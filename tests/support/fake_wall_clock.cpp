/*
 * Starts the clock at the given time; reading never moves it.
 */
#include "support/fake_wall_clock.h"

namespace tovrin::test {

FakeWallClock::FakeWallClock(DateTime start) : m_now(start) {}

} // namespace tovrin::test
