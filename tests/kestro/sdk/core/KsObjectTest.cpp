/*
 * Unit tests cover KsObject's signal mechanism. A sender keeps its receivers per signal;
 * EmitSignal calls each connected receiver's Callback with the sender, the signal and an opaque
 * extra pointer, and connections vanish from both sides when either object is destroyed or a
 * receiver leaves. Small subclasses record, relay or count the callbacks they get. The tests check
 * signal numbering, duplicate and null connections, disconnecting, destruction in either order,
 * throwing callbacks, nested emission, copying and concurrent use from several threads.
 */
#include "core/KsObject.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using KestroCore::KsObject;

namespace {

// One recorded callback. extraData is kept as the raw pointer, so tests compare addresses, not
// contents.
struct Call
{
    KsObject* sender;
    KsObject::SIGNALS signal;
    void* extraData;
};

// Records every callback; optionally throws from it.
class Recorder : public KsObject
{
public:
    void Callback(KsObject* aSender, SIGNALS aSignal, void* aExtraData) override
    {
        // The call is recorded before any throw, so a throwing receiver still counts one call,
        // which the walk test below checks.
        calls.push_back({aSender, aSignal, aExtraData});
        if (throwOnCall) {
            throw std::runtime_error("receiver failed");
        }
    }

    size_t CountOf(SIGNALS aSignal) const
    {
        return static_cast<size_t>(std::count_if(calls.begin(), calls.end(),
                                                 [aSignal](const Call& c) { return c.signal == aSignal; }));
    }

    std::vector<Call> calls;
    // Set on one receiver to make its Callback throw std::runtime_error after recording.
    bool throwOnCall = false;
};

// Re-emits every VALUE_CHANGED on itself with the sender as extra data, the
// way a property container relays its properties.
class Relay : public KsObject
{
public:
    void Callback(KsObject* aSender, SIGNALS aSignal, void* /*aExtraData*/) override
    {
        // This emits from inside Callback while the source's emission is still running. The
        // original sender becomes the extra data, so the relay's listener sees the relay as sender
        // and the source as payload.
        EmitSignal(aSignal, aSender);
    }
};

class CountingReceiver : public KsObject
{
public:
    void Callback(KsObject* /*aSender*/, SIGNALS /*aSignal*/, void* /*aExtraData*/) override
    {
        // Relaxed ordering is enough because callbacks arrive from many threads and the total is
        // only read after the threads are joined.
        calls.fetch_add(1, std::memory_order_relaxed);
    }
    std::atomic<size_t> calls{0};
};

} // namespace

// The values are checked as numbers, so any renumbering of SIGNALS fails here.
TEST(KsObject, SignalNumbersAreStable)
{
    EXPECT_EQ(KsObject::CONNECTED, 0);
    EXPECT_EQ(KsObject::DISCONNECTED, 1);
    EXPECT_EQ(KsObject::VALUE_CHANGED, 2);
    EXPECT_EQ(KsObject::LIMITS_CHANGED, 3);
    EXPECT_EQ(KsObject::NEW_DATA, 4);
    EXPECT_EQ(KsObject::EXCEPTION, 5);
}

TEST(KsObject, EmissionReachesOnlyReceiversOfThatSignal)
{
    KsObject sender;
    Recorder valueReceiver;
    Recorder dataReceiver;
    sender.ConnectSignal(&valueReceiver, KsObject::VALUE_CHANGED);
    sender.ConnectSignal(&dataReceiver, KsObject::NEW_DATA);

    int payload = 7;
    // Only the VALUE_CHANGED receiver is called, with the payload address passed through
    // unchanged; a signal with no receivers, as below, is a silent no-op.
    sender.EmitSignal(KsObject::VALUE_CHANGED, &payload);
    sender.EmitSignal(KsObject::LIMITS_CHANGED, nullptr); // nobody listens

    ASSERT_EQ(valueReceiver.calls.size(), 1u);
    EXPECT_EQ(valueReceiver.calls[0].sender, &sender);
    EXPECT_EQ(valueReceiver.calls[0].signal, KsObject::VALUE_CHANGED);
    EXPECT_EQ(valueReceiver.calls[0].extraData, &payload);
    EXPECT_TRUE(dataReceiver.calls.empty());
}

TEST(KsObject, DuplicateConnectionIsRefusedAndLeavesOneConnection)
{
    KsObject sender;
    Recorder receiver;
    // A second ConnectSignal for the same receiver and signal throws std::logic_error and adds no
    // entry, so one emission still gives one call. A null receiver throws std::invalid_argument.
    sender.ConnectSignal(&receiver, KsObject::VALUE_CHANGED);
    try {
        sender.ConnectSignal(&receiver, KsObject::VALUE_CHANGED);
        FAIL() << "second connection accepted";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "This object is already connected to this signal");
    }
    sender.EmitSignal(KsObject::VALUE_CHANGED, nullptr);
    EXPECT_EQ(receiver.calls.size(), 1u);

    EXPECT_THROW(sender.ConnectSignal(nullptr, KsObject::VALUE_CHANGED), std::invalid_argument);
}

TEST(KsObject, DisconnectRemovesOneSignalAndKeepsTheOthers)
{
    auto sender = std::make_unique<KsObject>();
    auto receiver = std::make_unique<Recorder>();
    sender->ConnectSignal(receiver.get(), KsObject::VALUE_CHANGED);
    sender->ConnectSignal(receiver.get(), KsObject::LIMITS_CHANGED);

    sender->EmitSignal(KsObject::VALUE_CHANGED, nullptr);
    sender->EmitSignal(KsObject::LIMITS_CHANGED, nullptr);
    EXPECT_EQ(receiver->CountOf(KsObject::VALUE_CHANGED), 1u);
    EXPECT_EQ(receiver->CountOf(KsObject::LIMITS_CHANGED), 1u);

    // DisconnectSignal removes only this receiver-and-signal pair; the LIMITS_CHANGED connection
    // to the same receiver stays.
    sender->DisconnectSignal(receiver.get(), KsObject::VALUE_CHANGED);
    sender->DisconnectSignal(receiver.get(), KsObject::VALUE_CHANGED); // not connected: silent
    sender->DisconnectSignal(receiver.get(), KsObject::NEW_DATA);      // never connected: silent
    sender->EmitSignal(KsObject::VALUE_CHANGED, nullptr);
    sender->EmitSignal(KsObject::LIMITS_CHANGED, nullptr);
    EXPECT_EQ(receiver->CountOf(KsObject::VALUE_CHANGED), 1u);
    EXPECT_EQ(receiver->CountOf(KsObject::LIMITS_CHANGED), 2u);

    // The sender is still registered with the receiver: destroying the
    // receiver must take it out of the sender's table (the sanitizers catch a
    // call into the freed receiver otherwise).
    receiver.reset();
    sender->EmitSignal(KsObject::LIMITS_CHANGED, nullptr);

    // A receiver fully disconnected is forgotten on both sides: the sender
    // may die first and the receiver after it.
    auto other = std::make_unique<Recorder>();
    sender->ConnectSignal(other.get(), KsObject::NEW_DATA);
    sender->DisconnectSignal(other.get(), KsObject::NEW_DATA);
    sender->EmitSignal(KsObject::NEW_DATA, nullptr);
    EXPECT_TRUE(other->calls.empty());
    sender.reset();
    other.reset();
}

TEST(KsObject, DestroyedReceiverIsNoLongerCalled)
{
    KsObject sender;
    Recorder survivor;
    {
        Recorder shortLived;
        sender.ConnectSignal(&shortLived, KsObject::NEW_DATA);
        // Both receivers listen to NEW_DATA; once shortLived's scope has ended, the emission
        // reaches only survivor.
        sender.ConnectSignal(&survivor, KsObject::NEW_DATA);
    }
    sender.EmitSignal(KsObject::NEW_DATA, nullptr);
    EXPECT_EQ(survivor.calls.size(), 1u);
}

TEST(KsObject, DestroyedSenderIsForgottenByItsReceivers)
{
    // Either destruction order of a mutually connected pair is clean.
    for (const bool senderFirst : {true, false}) {
        auto a = std::make_unique<Recorder>();
        auto b = std::make_unique<Recorder>();
        a->ConnectSignal(b.get(), KsObject::VALUE_CHANGED);
        b->ConnectSignal(a.get(), KsObject::CONNECTED);
        // The self-connection means a's destruction removes it from its own table as both sender
        // and receiver. When b dies first, a's VALUE_CHANGED to b is gone, and only the
        // self-connected NEW_DATA calls a, giving one call.
        a->ConnectSignal(a.get(), KsObject::NEW_DATA); // itself as receiver
        if (senderFirst) {
            a.reset();
            b->EmitSignal(KsObject::CONNECTED, nullptr);
        } else {
            b.reset();
            a->EmitSignal(KsObject::VALUE_CHANGED, nullptr);
            a->EmitSignal(KsObject::NEW_DATA, nullptr);
            EXPECT_EQ(a->calls.size(), 1u);
        }
    }
}

TEST(KsObject, ThrowingCallbackStopsTheWalkAndTheSenderStaysUsable)
{
    KsObject sender;
    std::vector<std::unique_ptr<Recorder>> receivers;
    for (int i = 0; i < 3; ++i) {
        receivers.push_back(std::make_unique<Recorder>());
    }
    // The table is walked in ascending order of receiver identity.
    std::sort(receivers.begin(), receivers.end());
    for (auto& receiver : receivers) {
        sender.ConnectSignal(receiver.get(), KsObject::VALUE_CHANGED);
    }

    receivers[1]->throwOnCall = true;
    // The exception from receivers[1] leaves EmitSignal after receivers[0] was called;
    // receivers[2] is skipped.
    EXPECT_THROW(sender.EmitSignal(KsObject::VALUE_CHANGED, nullptr), std::runtime_error);
    EXPECT_EQ(receivers[0]->calls.size(), 1u);
    EXPECT_EQ(receivers[1]->calls.size(), 1u);
    EXPECT_EQ(receivers[2]->calls.size(), 0u);

    receivers[1]->throwOnCall = false;
    // The sender's table survives the throw: all three receivers are called on the next emission.
    sender.EmitSignal(KsObject::VALUE_CHANGED, nullptr);
    EXPECT_EQ(receivers[0]->calls.size(), 2u);
    EXPECT_EQ(receivers[1]->calls.size(), 2u);
    EXPECT_EQ(receivers[2]->calls.size(), 1u);
}

TEST(KsObject, ExceptionSignalHandsOverAnExceptionPointerThatCanBeKept)
{
    class Keeper : public KsObject
    {
    public:
        void Callback(KsObject* /*aSender*/, SIGNALS aSignal, void* aExtraData) override
        {
            if (aSignal == EXCEPTION) {
                // The extra data points at an exception_ptr owned by the emitter. Copying it into
                // kept shares the exception, so it outlives the local error that ends with the
                // block.
                kept = *static_cast<std::exception_ptr*>(aExtraData);
            }
        }
        std::exception_ptr kept;
    };

    KsObject worker;
    Keeper keeper;
    worker.ConnectSignal(&keeper, KsObject::EXCEPTION);
    {
        std::exception_ptr error = std::make_exception_ptr(std::runtime_error("link lost"));
        worker.EmitSignal(KsObject::EXCEPTION, &error);
    }
    ASSERT_TRUE(keeper.kept);
    try {
        std::rethrow_exception(keeper.kept);
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "link lost");
    }
}

TEST(KsObject, CallbackMayEmitItsOwnSignals)
{
    KsObject source;
    Relay relay;
    Recorder listener;
    source.ConnectSignal(&relay, KsObject::VALUE_CHANGED);
    relay.ConnectSignal(&listener, KsObject::VALUE_CHANGED);

    // One emission on source reaches listener through the relay's nested EmitSignal.
    source.EmitSignal(KsObject::VALUE_CHANGED, nullptr);
    ASSERT_EQ(listener.calls.size(), 1u);
    EXPECT_EQ(listener.calls[0].sender, &relay);
    EXPECT_EQ(listener.calls[0].extraData, &source);
}

TEST(KsObject, CopyStartsWithoutConnections)
{
    Recorder original;
    Recorder receiver;
    original.ConnectSignal(&receiver, KsObject::VALUE_CHANGED);
    KsObject source;
    source.ConnectSignal(&original, KsObject::NEW_DATA);

    // The copy takes neither original's outgoing VALUE_CHANGED connection nor its place as
    // NEW_DATA receiver of source, so receiver sees nothing and only original is called.
    Recorder copy(original);
    copy.EmitSignal(KsObject::VALUE_CHANGED, nullptr);
    source.EmitSignal(KsObject::NEW_DATA, nullptr);
    EXPECT_TRUE(receiver.calls.empty());
    EXPECT_EQ(copy.calls.size(), 0u);
    EXPECT_EQ(original.calls.size(), 1u);
}

// Connect, emit, disconnect and destroy from several threads at once, on
// shared senders and receivers, including mutually connected pairs whose two
// sides die in different threads at the same moment.
TEST(KsObject, ConcurrentConnectEmitDisconnectAndDestroy)
{
    // kThreads must be even: threads 2k and 2k+1 share the pair lists first[k] and second[k].
    constexpr int kThreads = 8;
    constexpr int kRounds = 300;
    constexpr int kShared = 3;

    std::vector<std::unique_ptr<KsObject>> sharedSenders;
    std::vector<std::unique_ptr<CountingReceiver>> sharedReceivers;
    for (int i = 0; i < kShared; ++i) {
        sharedSenders.push_back(std::make_unique<KsObject>());
        sharedReceivers.push_back(std::make_unique<CountingReceiver>());
    }

    // Mutual pairs: thread 2k destroys first[k], thread 2k+1 second[k].
    std::vector<std::vector<std::unique_ptr<KsObject>>> first(kThreads / 2);
    std::vector<std::vector<std::unique_ptr<KsObject>>> second(kThreads / 2);
    for (int k = 0; k < kThreads / 2; ++k) {
        for (int r = 0; r < kRounds; ++r) {
            first[k].push_back(std::make_unique<KsObject>());
            second[k].push_back(std::make_unique<KsObject>());
            // Each pair is connected both ways, so destroying either side must unregister from the
            // other while the other may be dying in another thread.
            first[k][r]->ConnectSignal(second[k][r].get(), KsObject::VALUE_CHANGED);
            second[k][r]->ConnectSignal(first[k][r].get(), KsObject::NEW_DATA);
        }
    }

    std::atomic<size_t> privateCalls{0};
    std::barrier sync(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int r = 0; r < kRounds; ++r) {
                // The shared indices rotate with the round, so each shared sender and receiver is
                // used by several threads at once.
                KsObject& sharedSender = *sharedSenders[(t + r) % kShared];
                CountingReceiver& sharedReceiver = *sharedReceivers[(t + 2 * r) % kShared];

                auto receiver = std::make_unique<CountingReceiver>();
                auto sender = std::make_unique<KsObject>();

                // NEW_DATA is emitted on the shared senders by every thread;
                // LIMITS_CHANGED never is, so the private receiver may die
                // while still connected to it.
                sharedSender.ConnectSignal(receiver.get(), KsObject::NEW_DATA);
                sharedSender.ConnectSignal(receiver.get(), KsObject::LIMITS_CHANGED);
                sender->ConnectSignal(&sharedReceiver, KsObject::VALUE_CHANGED);
                sender->ConnectSignal(&sharedReceiver, KsObject::CONNECTED);
                sender->ConnectSignal(receiver.get(), KsObject::VALUE_CHANGED);

                sharedSender.EmitSignal(KsObject::NEW_DATA, nullptr);
                sender->EmitSignal(KsObject::VALUE_CHANGED, nullptr);
                // Only the CONNECTED pair goes; the VALUE_CHANGED pair to the shared receiver
                // stays until sender is destroyed.
                sender->DisconnectSignal(&sharedReceiver, KsObject::CONNECTED);

                sharedSender.DisconnectSignal(receiver.get(), KsObject::NEW_DATA);
                // Read before the private receiver dies. It may already include NEW_DATA calls
                // from other threads emitting on the same shared sender, hence the lower bound
                // checked after the join.
                privateCalls.fetch_add(receiver->calls.load(), std::memory_order_relaxed);
                if (r % 2 == 0) {
                    sender.reset(); // unregisters from the shared receiver
                    receiver.reset();
                } else {
                    receiver.reset(); // unregisters from the shared sender
                    sender.reset();
                }

                // The barrier lines all threads up, so both halves of each mutual pair are
                // destroyed in the same round, as close together as possible.
                sync.arrive_and_wait();
                if (t % 2 == 0) {
                    first[t / 2][r].reset();
                } else {
                    second[t / 2][r].reset();
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }

    size_t sharedCalls = 0;
    for (const auto& receiver : sharedReceivers) {
        sharedCalls += receiver->calls.load();
    }
    // Each thread's private sender emits VALUE_CHANGED once per round to one shared receiver, and
    // nothing else reaches the shared receivers, so the total is exactly 8 * 300 = 2400.
    EXPECT_EQ(sharedCalls, static_cast<size_t>(kThreads) * kRounds);
    // Every private receiver got at least its own thread's emission on the
    // shared sender and its private sender's VALUE_CHANGED.
    EXPECT_GE(privateCalls.load(), 2u * kThreads * kRounds);

    // The shared objects hold no pointer to anything that died.
    for (const auto& sender : sharedSenders) {
        sender->EmitSignal(KsObject::NEW_DATA, nullptr);
        sender->EmitSignal(KsObject::LIMITS_CHANGED, nullptr);
    }
}

// A receiver leaves every sender at once, and may connect again later.
TEST(KsObject, DisconnectFromSendersLeavesEverySender)
{
    KsObject first;
    KsObject second;
    Recorder leaving;
    Recorder staying;
    first.ConnectSignal(&leaving, KsObject::NEW_DATA);
    first.ConnectSignal(&leaving, KsObject::EXCEPTION);
    second.ConnectSignal(&leaving, KsObject::VALUE_CHANGED);
    first.ConnectSignal(&staying, KsObject::NEW_DATA);

    // This drops every connection of the receiver, across both senders and all three signals,
    // while staying's connection on first is unaffected.
    leaving.DisconnectFromSenders();
    first.EmitSignal(KsObject::NEW_DATA, nullptr);
    first.EmitSignal(KsObject::EXCEPTION, nullptr);
    second.EmitSignal(KsObject::VALUE_CHANGED, nullptr);
    EXPECT_TRUE(leaving.calls.empty());
    EXPECT_EQ(staying.CountOf(KsObject::NEW_DATA), 1u);

    // Not connected any more: the same pair connects again.
    first.ConnectSignal(&leaving, KsObject::NEW_DATA);
    first.EmitSignal(KsObject::NEW_DATA, nullptr);
    EXPECT_EQ(leaving.CountOf(KsObject::NEW_DATA), 1u);
    // The repeated call, with nothing left to disconnect, must not throw.
    leaving.DisconnectFromSenders();
    leaving.DisconnectFromSenders();
}

// Once DisconnectFromSenders returns, no emission of another thread calls
// the receiver any more, not even one that was under way.
TEST(KsObject, DisconnectFromSendersWaitsForEmissionsUnderWay)
{
    class Counting : public KsObject
    {
    public:
        void Callback(KsObject*, SIGNALS, void*) override { ++mCalls; }
        std::atomic<int> mCalls{0};
    };
    KsObject sender;
    Counting receiver;
    sender.ConnectSignal(&receiver, KsObject::EXCEPTION);
    std::atomic<bool> stop{false};
    std::atomic<int> emissions{0};
    std::thread emitter([&] {
        while (!stop.load()) {
            sender.EmitSignal(KsObject::EXCEPTION, nullptr);
            ++emissions;
        }
    });
    // Waits until the emitter is surely reaching the receiver before it disconnects.
    while (receiver.mCalls.load() < 100) {
        std::this_thread::yield();
    }
    receiver.DisconnectFromSenders();
    const int seen = receiver.mCalls.load();
    const int emitted = emissions.load();
    // At least 100 more emissions finish after the disconnect; if any of them, or one already
    // under way, still reached the receiver, mCalls would exceed seen.
    while (emissions.load() < emitted + 100) {
        std::this_thread::yield();
    }
    stop = true;
    emitter.join();
    EXPECT_EQ(receiver.mCalls.load(), seen);
}
