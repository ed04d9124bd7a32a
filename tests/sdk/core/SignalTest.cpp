/*
 * Pins down the order in which signals call their slots and release them, mostly through a table
 * of scenarios that write to a call log compared with an expected one. The scenarios connect,
 * disconnect, block, emit and destroy from outside and from within running slots, where the order
 * of effects matters most. Helper types log their destruction or the removal of a connection, so
 * the log also shows when captures are freed and receivers told. Separate tests cover argument
 * passing and the thread-safe variant under concurrent use.
 */
#include "sdk/core/Signal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace Ombrelix;

namespace {

using CallLog = std::vector<std::string>;

/// Logs its own destruction: shows when a slot's captures are released.
struct Tracker
{
    // Held by reference, so the log has to outlive every slot that captures a tracker.
    CallLog& log;
    std::string name;
    ~Tracker() { log.push_back("~" + name); }
};

/// A receiver that logs every removeConnection the signals call on it (while it is alive as a whole: its own
/// destructor's calls reach the base class).
class LoggingReceiver : public SignalReceiver
{
public:
    LoggingReceiver(CallLog& log, std::string name) : m_log(log), m_name(std::move(name)) {}

    void removeConnection(SignalConnection* connection) const override
    {
        m_log.push_back("remove " + m_name);
        SignalReceiver::removeConnection(connection);
    }

    void onValue(int value) { m_log.push_back(m_name + " " + std::to_string(value)); }

private:
    CallLog& m_log;
    std::string m_name;
};

std::shared_ptr<Tracker> track(CallLog& log, std::string name)
{
    return std::shared_ptr<Tracker>(new Tracker{log, std::move(name)});
}

std::function<void()> logs(CallLog& log, std::string text)
{
    // The text is copied into the callable while the log is captured by reference, so the slot may
    // outlive the string but not the log.
    return [&log, text] { log.push_back(text); };
}

struct SignalCase
{
    std::string name;
    std::function<void(CallLog&)> scenario;
    CallLog expected;
};

// Keeps the test listing readable: a case prints as its name, not as its bytes.
void PrintTo(SignalCase const& signalCase, std::ostream* out)
{
    *out << signalCase.name;
}

std::vector<SignalCase> const signalCases = {
    {"emitting without connections does nothing",
     [](CallLog& log) {
         Signal<> signal;
         signal.emitSignal();
         signal.emitSignal();
     },
     {}},

    {"slots run in connection order; one connected during delivery runs from the next emission on, last",
     [](CallLog& log) {
         Signal<> signal;
         bool first = true;
         signal.connect([&] {
             log.push_back("a");
             // std::exchange yields true on the first call only, so "late" is connected once: the
             // first emission logs a, b and the second a, b, late.
             if (std::exchange(first, false))
                 signal.connect(logs(log, "late"));
         });
         signal.connect(logs(log, "b"));
         signal.emitSignal();
         signal.emitSignal();
     },
     {"a", "b", "a", "b", "late"}},

    {"a slot that ends its own connection completes, its callable living until the delivery is over",
     [](CallLog& log) {
         Signal<> signal;
         std::shared_ptr<SignalConnection> own;
         auto capture = track(log, "capture");
         // The handle is captured by reference because it is assigned only when connect returns,
         // after the lambda has been built.
         own = signal.connect([&, capture] {
             own->disconnect();
             // Reads a capture after the connection has ended, which works only while the callable
             // is kept alive. It is released when the delivery ends, hence "~capture" after the
             // first "b".
             log.push_back("self after disconnect: " + capture->name);
         });
         // Drops the local share, leaving the slot as the sole owner, so the tracker's destruction
         // marks the moment the callable is released.
         capture.reset();
         signal.connect(logs(log, "b"));
         signal.emitSignal();
         signal.emitSignal();
     },
     {"self after disconnect: capture", "b", "~capture", "b"}},

    {"a slot that ends a later slot's connection: the later slot is skipped at once",
     [](CallLog& log) {
         Signal<> signal;
         std::shared_ptr<SignalConnection> later;
         signal.connect([&] {
             log.push_back("a");
             // Runs in both emissions; the second time the connection has already ended and
             // nothing changes. "c" is never logged, although it was connected when the first
             // delivery began.
             later->disconnect();
         });
         signal.connect(logs(log, "b"));
         later = signal.connect(logs(log, "c"));
         signal.emitSignal();
         signal.emitSignal();
     },
     {"a", "b", "a", "b"}},

    {"a slot that destroys a later slot's receiver: the later slot is skipped at once",
     [](CallLog& log) {
         Signal<int> signal;
         auto receiver = std::make_unique<LoggingReceiver>(log, "r");
         signal.connect([&](int) {
             log.push_back("a");
             // The receiver's destructor ends the connection of the slot that would run next, so
             // onValue is never called on a dead object. In the second emission the pointer is
             // already empty and the reset does nothing.
             receiver.reset();
         });
         signal.connect(receiver.get(), &LoggingReceiver::onValue);
         signal.emitSignal(1);
         signal.emitSignal(2);
     },
     {"a", "a"}},

    {"a slot whose own receiver is destroyed while it runs completes",
     [](CallLog& log) {
         Signal<> signal;
         auto receiver = std::make_unique<LoggingReceiver>(log, "r");
         auto capture = track(log, "capture");
         signal.connect(receiver.get(), [&, capture] {
             // Ends the connection of the very slot that is running; the capture read on the next
             // line has to survive that.
             receiver.reset();
             log.push_back("still running with " + capture->name);
         });
         capture.reset();
         signal.connect(logs(log, "b"));
         signal.emitSignal();
         signal.emitSignal();
     },
     {"still running with capture", "b", "~capture", "b"}},

    {"emitting again from inside a slot is dropped, the outer emission goes on",
     [](CallLog& log) {
         Signal<> signal;
         signal.connect([&] {
             log.push_back("a");
             // The slot is still connected while it runs, so this call delivers nothing. If it did
             // deliver, the slot would call itself without end.
             signal.emitSignal();
             log.push_back("a done");
         });
         signal.connect(logs(log, "b"));
         signal.emitSignal();
     },
     {"a", "a done", "b"}},

    {"a slot that ended itself and then emits gets the inner emission delivered in full first",
     [](CallLog& log) {
         Signal<> signal;
         std::shared_ptr<SignalConnection> own;
         signal.connect(logs(log, "x"));
         own = signal.connect([&] {
             log.push_back("a");
             own->disconnect();
             // Having ended its own connection, the slot gets this emission through, unlike in the
             // previous case. The outer delivery logs x and a, the inner one x and b, and the
             // outer one then resumes with its own b.
             signal.emitSignal();
         });
         signal.connect([&] {
             log.push_back("b");
             signal.emitSignal();    // nested below the inner delivery: dropped
         });
         signal.emitSignal();
     },
     {"x", "a", "x", "b", "b"}},

    {"a blocked signal calls nothing and unblocking does not replay",
     [](CallLog& log) {
         Signal<> signal;
         signal.connect(logs(log, "a"));
         // setBlocked returns the previous state: false here, and true when the block is lifted
         // below.
         EXPECT_FALSE(signal.setBlocked(true));
         signal.emitSignal();
         signal.connect(logs(log, "b"));    // connecting works while blocked
         EXPECT_TRUE(signal.setBlocked(false));
         log.push_back("unblocked");
         signal.emitSignal();
     },
     {"unblocked", "a", "b"}},

    {"nested blockers ended in reverse order leave the signal as before",
     [](CallLog& log) {
         Signal<> signal;
         signal.connect(logs(log, "a"));
         {
             SignalBlocker outer(signal);
             {
                 SignalBlocker inner(signal);
                 signal.emitSignal();
             }
             // The inner blocker restored the state it found, which was blocked, so this emission
             // is silent as well. Only the one after the outer scope logs "a".
             signal.emitSignal();
         }
         signal.emitSignal();
         signal.setBlocked(true);
         {
             // Starts on a signal that is already blocked and must leave it that way; a blocker
             // that simply unblocked at its end would let the next emission through.
             SignalBlocker blocker(signal);
         }
         signal.emitSignal();
         log.push_back(signal.setBlocked(false) ? "still blocked" : "unblocked");
     },
     {"a", "still blocked"}},

    {"disconnecting a connection twice: true then false, the receiver is told once",
     [](CallLog& log) {
         Signal<int> signal;
         LoggingReceiver receiver(log, "r");
         auto connection = signal.connect(&receiver, &LoggingReceiver::onValue);
         // The receiver is told during the call, so "remove r" is logged ahead of "true". The
         // shared handle stays valid, which makes the later attempts harmless and silent.
         log.push_back(signal.disconnect(connection.get()) ? "true" : "false");
         log.push_back(signal.disconnect(connection.get()) ? "true" : "false");
         connection->disconnect();
         signal.emitSignal(1);
     },
     {"remove r", "true", "false"}},

    {"disconnect of another signal's or a null connection returns false and changes nothing",
     [](CallLog& log) {
         Signal<> signal;
         Signal<> other;
         auto foreign = other.connect(logs(log, "other"));
         signal.connect(logs(log, "a"));
         log.push_back(signal.disconnect(foreign.get()) ? "true" : "false");
         // The cast selects the overload for connections; the one for receivers gives null a
         // meaning of its own.
         log.push_back(signal.disconnect(static_cast<SignalConnection*>(nullptr)) ? "true" : "false");
         signal.emitSignal();
         other.emitSignal();
     },
     {"false", "false", "a", "other"}},

    {"disconnect(receiver) counts that receiver's live connections; null means those made without one",
     [](CallLog& log) {
         Signal<int> signal;
         LoggingReceiver receiver(log, "r");
         LoggingReceiver unrelated(log, "u");
         signal.connect([&](int) { log.push_back("free 1"); });
         signal.connect(&receiver, &LoggingReceiver::onValue);
         signal.connect([&](int) { log.push_back("free 2"); });
         log.push_back(std::to_string(signal.disconnect(&unrelated)));
         // Ends the two free slots and returns 2, so the next emission reaches only the receiver's
         // slot and logs "r 1".
         log.push_back(std::to_string(signal.disconnect(static_cast<SignalReceiver const*>(nullptr))));
         signal.emitSignal(1);
         log.push_back(std::to_string(signal.disconnect(&receiver)));
         // Ended connections no longer count, so the repeat returns 0 and the receiver is not told
         // again.
         log.push_back(std::to_string(signal.disconnect(&receiver)));
         signal.emitSignal(2);
     },
     {"0", "2", "r 1", "remove r", "1", "0"}},

    {"an ended entry keeps its slot until the next purge: end of an emission or disconnect(receiver)",
     [](CallLog& log) {
         Signal<> signal;
         auto first = track(log, "first");
         auto second = track(log, "second");
         auto one = signal.connect([first] {});
         auto two = signal.connect([second] {});
         // From here on the two lambdas are the sole owners of the trackers.
         first.reset();
         second.reset();
         signal.connect(logs(log, "b"));
         signal.disconnect(one.get());
         log.push_back("one ended");
         // Skips the ended first entry, runs "b" and purges at its end, so "~first" follows "b"
         // and not the disconnect.
         signal.emitSignal();
         two->disconnect();
         log.push_back("two ended");
         SignalReceiver nobody;
         // This receiver has no connections, yet the call still sweeps out ended entries, which
         // releases the second tracker before "purged" is logged.
         signal.disconnect(&nobody);
         log.push_back("purged");
     },
     {"one ended", "b", "~first", "two ended", "~second", "purged"}},

    {"disconnectAll ends every connection, also those made during the delivery",
     [](CallLog& log) {
         Signal<> signal;
         LoggingReceiver receiver(log, "r");
         signal.connect(&receiver, [&] {
             signal.connect(logs(log, "pending"));
             // Reaches the running slot, the waiting "b" and the "pending" slot just connected.
             // The slot itself still completes and logs "a"; the second emission finds nothing to
             // call.
             signal.disconnectAll();
             log.push_back("a");
         });
         signal.connect(logs(log, "b"));
         signal.emitSignal();
         signal.emitSignal();
     },
     {"remove r", "a"}},

    {"destroying a signal tells each live receiver once; handles and receivers outliving it stay inert",
     [](CallLog& log) {
         auto receiver = std::make_unique<LoggingReceiver>(log, "r");
         auto signal = std::make_unique<Signal<int>>();
         auto kept = signal->connect(receiver.get(), &LoggingReceiver::onValue);
         signal->connect(receiver.get(), [](int) {});
         auto ended = signal->connect(receiver.get(), [](int) {});
         // Logs the first "remove r". The other two come from destroying the signal, one for each
         // connection still live, while this ended one is not reported again.
         ended->disconnect();
         auto freeHandle = signal->connect([](int) {});
         signal.reset();
         // A handle that outlives its signal has to report itself unconnected and give a null
         // signal, not a dangling pointer.
         log.push_back(kept->isConnected() || kept->signal() ? "kept live" : "kept ended");
         kept->disconnect();
         freeHandle->disconnect();
         // Destroyed after the signal, so the receiver must no longer hold connections that lead
         // back to it.
         receiver.reset();
         log.push_back("done");
     },
     {"remove r", "remove r", "remove r", "kept ended", "done"}},

    {"a throwing slot stops its emission; the next emission runs every live slot, including new ones",
     [](CallLog& log) {
         Signal<> signal;
         bool first = true;
         signal.connect(logs(log, "a"));
         signal.connect([&] {
             log.push_back("b");
             if (std::exchange(first, false))
             {
                 signal.connect(logs(log, "d"));
                 // Leaves the emission before "c" is reached, but the connection to "d" made just
                 // above stays.
                 throw std::runtime_error("b failed");
             }
         });
         signal.connect(logs(log, "c"));
         try
         {
             signal.emitSignal();
         }
         catch (std::runtime_error const& error)
         {
             log.push_back(error.what());
         }
         // The exception must not leave the signal in its delivering state, or this emission would
         // be dropped as a nested one.
         signal.emitSignal();
     },
     {"a", "b", "b failed", "a", "b", "c", "d"}},

    {"a method slot ends with its object",
     [](CallLog& log) {
         Signal<int> signal;
         auto receiver = std::make_unique<LoggingReceiver>(log, "r");
         signal.connect(receiver.get(), &LoggingReceiver::onValue);
         signal.emitSignal(1);
         receiver.reset();
         signal.emitSignal(2);
     },
     {"r 1"}},

    {"a blocked connection is skipped while it stays connected",
     [](CallLog& log) {
         Signal<> signal;
         auto a = signal.connect(logs(log, "a"));
         signal.connect(logs(log, "b"));
         a->setBlocked(true);
         signal.emitSignal();
         // Unblocking returns the slot to its old place, so "a" again runs ahead of "b".
         a->setBlocked(false);
         signal.emitSignal();
     },
     {"b", "a", "b"}},

    {"an empty slot gives no connection",
     [](CallLog& log) {
         Signal<> signal;
         LoggingReceiver receiver(log, "r");
         // A default-constructed Slot holds no callable. The result is a null handle, and nothing
         // is registered for the receiver, so the count below is 0.
         log.push_back(signal.connect(&receiver, Signal<>::Slot()) ? "connection" : "null");
         log.push_back(std::to_string(signal.disconnect(&receiver)));
     },
     {"null", "0"}},

    {"a copy starts without connections and the original keeps its own",
     [](CallLog& log) {
         Signal<> original;
         original.connect(logs(log, "original"));
         Signal<> copy(original);
         copy.connect(logs(log, "copy"));
         copy.emitSignal();
         original.emitSignal();
         // Assignment neither brings over the original's slots nor drops those of the copy, so the
         // last emission logs "copy" once.
         copy = original;
         copy.emitSignal();
     },
     {"copy", "original", "copy"}},
};

class SignalCases : public testing::TestWithParam<SignalCase>
{
};

TEST_P(SignalCases, CallLogMatches)
{
    // Declared outside the scenario, so whatever is logged while the scenario's locals are
    // destroyed is still part of the comparison.
    CallLog log;
    GetParam().scenario(log);
    EXPECT_EQ(log, GetParam().expected);
}

// GoogleTest accepts only letters, digits and underscores in these names, so everything else
// becomes an underscore. Names have to stay unique after that: two cases differing only in
// punctuation would clash.
INSTANTIATE_TEST_SUITE_P(Signal, SignalCases, testing::ValuesIn(signalCases), [](testing::TestParamInfo<SignalCase> const& info) {
    std::string name = info.param.name;
    // std::isalnum is undefined for negative values other than EOF, which a plain char can hold,
    // hence the cast.
    std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
    return name;
});

TEST(Signal, ValueArgumentsAreCopiedPerSlotReferencesPassThrough)
{
    Signal<std::string> byValue;
    std::vector<std::string> seen;
    byValue.connect([&](std::string text) {
        seen.push_back(text);
        // Changes only this slot's copy, so the second slot still sees "original".
        text = "changed";
    });
    byValue.connect([&](std::string text) { seen.push_back(text); });
    byValue.emitSignal("original");
    EXPECT_EQ(seen, (std::vector<std::string>{"original", "original"}));

    Signal<int&> byReference;
    byReference.connect([](int& value) { value += 1; });
    byReference.connect([](int& value) { value *= 10; });
    int value = 1;
    byReference.emitSignal(value);
    // Both slots work on the caller's variable in connection order: (1 + 1) * 10 is 20, while the
    // reverse order would give 11.
    EXPECT_EQ(value, 20);
}

TEST(Signal, ThreadSafeVariantSurvivesConcurrentConnectDisconnectAndEmission)
{
    SignalImpl<true, int> signal;
    std::atomic<int> steadyCalls{0};
    signal.connect([&](int) { ++steadyCalls; });

    std::atomic<bool> stop{false};
    constexpr int rounds = 2000;

    // One thread connects and ends slots through their handles, the other through receivers that it destroys.
    std::thread handles([&] {
        for (int i = 0; i < rounds; ++i)
        {
            auto connection = signal.connect([](int) {});
            if (i % 2)
                connection->disconnect();
            else
                signal.disconnect(connection.get());
        }
    });
    std::thread receivers([&] {
        for (int i = 0; i < rounds; ++i)
        {
            // Lives for one round. In two rounds out of three its destructor has to end the live
            // connection, possibly while the emitter is delivering.
            SignalReceiver receiver;
            signal.connect(&receiver, [](int) {});
            if (i % 3 == 0)
                signal.disconnect(&receiver);
        }
    });
    std::thread emitter([&] {
        while (!stop)
            signal.emitSignal(1);
    });
    handles.join();
    receivers.join();
    // Set only after both workers have finished, so emissions overlap all their work. The emitter
    // is joined before the counters are read and before the signal it uses goes away.
    stop = true;
    emitter.join();

    int const before = steadyCalls;
    std::atomic<int> otherCalls{0};
    signal.connect([&](int) { ++otherCalls; });
    signal.emitSignal(2);
    EXPECT_EQ(steadyCalls, before + 1);
    EXPECT_EQ(otherCalls, 1);
    // Just the two counting slots are left; a higher number would mean that a slot from the loops
    // survived its disconnect.
    EXPECT_EQ(signal.disconnect(static_cast<SignalReceiver const*>(nullptr)), 2u);
}

TEST(Signal, ReceiverOfThreadSafeSignalsDestroyedWhileTheyAreEmitted)
{
    // Two signals share each receiver, so its destructor has to detach from both while another
    // thread may be inside either of them.
    SignalImpl<true> first;
    SignalImpl<true> second;
    std::atomic<bool> stop{false};
    std::thread emitter([&] {
        while (!stop)
        {
            first.emitSignal();
            second.emitSignal();
        }
    });
    for (int i = 0; i < 1000; ++i)
    {
        auto receiver = std::make_unique<SignalReceiver>();
        auto alive = std::make_shared<int>(i);
        // The slot owns a share of the number, so the value stays valid even if the slot is still
        // running when the receiver goes away.
        first.connect(receiver.get(), [alive] { EXPECT_GE(*alive, 0); });
        second.connect(receiver.get(), [alive] { EXPECT_GE(*alive, 0); });
        receiver.reset();
    }
    stop = true;
    emitter.join();
    EXPECT_EQ(first.disconnect(static_cast<SignalReceiver const*>(nullptr)), 0u);
}

}    // namespace
