// The other half of the planted clash.
namespace tovrin {
namespace {

struct CountingClock {
    int ticks = 0;
};

} // namespace

static const int kSecondOnly = 2;

} // namespace tovrin
