// Two sources of one target, each with a file-local name the other has too: put in one batch, they
// do not compile. The check must name the clash without building anything.
namespace tovrin {
namespace {

class CountingClock {
public:
    int now() { return ++m_ticks; }

private:
    int m_ticks = 0;
};

constexpr int kFirstOnly = 1;

} // namespace
} // namespace tovrin
