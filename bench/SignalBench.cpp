// Emission cost of the model's change-notification signal against a Qt signal with direct connections,
// the mechanism a Qt application would otherwise use for the same notifications.
#include "bench/ComparisonTable.h"
#include "sdk/core/Signal.h"

#include <QObject>

#include <benchmark/benchmark.h>

using namespace Ombrelix;

namespace {

// Each benchmark connects its receivers once, before the timed loop, then times one emission per
// iteration. Both use the same lambda, which adds the value to a local sum, so the figures compare
// the cost of dispatch. main pairs the two by benchmark name and receiver count.
class QtEmitter : public QObject
{
    Q_OBJECT
signals:
    void changed(int value);
};

void signalImpl(benchmark::State& state)
{
    Signal<int> signal;
    // With 64 receivers each emission adds 64, which would overflow a 32-bit int after about 33.5
    // million iterations.
    long long sum = 0;
    for (int i = 0; i < state.range(0); ++i)
        signal.connect([&sum](int value) { sum += value; });
    for (auto _ : state)
        signal.emitSignal(1);
    benchmark::DoNotOptimize(sum);
    // Counts receiver calls, not emissions: 1000 iterations with 8 receivers give 8000 items.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void qtSignal(benchmark::State& state)
{
    QtEmitter emitter;
    long long sum = 0;
    // Connected without a context object, the lambda runs inside the emit itself, so no event loop
    // is needed.
    for (int i = 0; i < state.range(0); ++i)
        QObject::connect(&emitter, &QtEmitter::changed, [&sum](int value) { sum += value; });
    for (auto _ : state)
        emit emitter.changed(1);
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

}    // namespace

BENCHMARK(signalImpl)->Arg(1)->Arg(8)->Arg(64);
BENCHMARK(qtSignal)->Arg(1)->Arg(8)->Arg(64);
int main(int argc, char** argv)
{
    return BenchComparison::runAndCompare(argc, argv,
        {{"signal emission to 1 receiver", "signalImpl/1", "Qt's direct connection", "qtSignal/1"},
         {"signal emission to 8 receivers", "signalImpl/8", "Qt's direct connections", "qtSignal/8"},
         {"signal emission to 64 receivers", "signalImpl/64", "Qt's direct connections", "qtSignal/64"}});
}

#include "SignalBench.moc"
