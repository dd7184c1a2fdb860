/*
 * Tests KsSDKToKCCallback, a QObject bridge that listens for one signal kind on a KsObject and
 * re-emits it as the Qt signal SignalFromSDK, or as ExceptionFromSDK carrying a std::exception_ptr
 * for EXCEPTION. The tests cover filtering by signal kind, and check that emissions from a
 * std::thread reach receivers only once the main thread processes events. They also cover two
 * bridges sharing one sender, destroying either side first, and looking up the bridge's signals by
 * signature. initTestCase must register the exception_ptr type first, so it can be carried through
 * queued connections.
 */
#include "ui/core/KsSDKToKCCallback.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <stdexcept>
#include <thread>

using KestroCore::KsObject;

class KsSDKToKCCallbackTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void ForwardsOnlyItsSignal_data();
    void ForwardsOnlyItsSignal();
    void ExceptionFromAnotherThread();
    void SignalFromAnotherThreadIsQueued();
    void TwoBridgesOnOneSender();
    void EitherSideMayGoFirst();
    void ConnectionsBySignature();
};

void KsSDKToKCCallbackTest::initTestCase()
{
    // As the host does at start-up.
    qRegisterMetaType<std::exception_ptr>("std::exception_ptr");
}

void KsSDKToKCCallbackTest::ForwardsOnlyItsSignal_data()
{
    QTest::addColumn<int>("listened");
    QTest::addColumn<int>("emitted");
    QTest::addColumn<int>("expected");

    // Each row gives the signal kind listened for, the kind emitted, and the expected number of
    // forwards. Only rows where the two kinds match forward once.
    QTest::newRow("value changed") << 2 << 2 << 1;
    QTest::newRow("limits ignored") << 2 << 3 << 0;
    QTest::newRow("new data ignored") << 2 << 4 << 0;
    QTest::newRow("new data") << 4 << 4 << 1;
    QTest::newRow("connected") << 0 << 0 << 1;
}

void KsSDKToKCCallbackTest::ForwardsOnlyItsSignal()
{
    QFETCH(int, listened);
    QFETCH(int, emitted);
    QFETCH(int, expected);

    KsObject sender;
    // The first argument is the QObject parent, which is left null here.
    KsSDKToKCCallback bridge(nullptr, &sender, static_cast<KsObject::SIGNALS>(listened));
    QSignalSpy forwarded(&bridge, &KsSDKToKCCallback::SignalFromSDK);
    QSignalSpy exceptions(&bridge, &KsSDKToKCCallback::ExceptionFromSDK);
    // Emitted in this thread, so the spies count the forward at once.
    sender.EmitSignal(static_cast<KsObject::SIGNALS>(emitted), nullptr);
    QCOMPARE(forwarded.count(), expected);
    QCOMPARE(exceptions.count(), 0);
}

void KsSDKToKCCallbackTest::ExceptionFromAnotherThread()
{
    KsObject sender;
    KsSDKToKCCallback bridge(nullptr, &sender, KsObject::EXCEPTION);
    QSignalSpy forwarded(&bridge, &KsSDKToKCCallback::SignalFromSDK);

    std::exception_ptr received;
    Qt::HANDLE receivingThread = nullptr;
    QObject receiver;
    // The receiver lives in the main thread, so an emission from another thread is delivered
    // through the event loop.
    connect(&bridge, &KsSDKToKCCallback::ExceptionFromSDK, &receiver, [&](std::exception_ptr aError) {
        received = aError;
        receivingThread = QThread::currentThreadId();
    });

    const std::runtime_error* thrown = nullptr;
    // The worker throws and catches the exception to record the address of the object the pointer
    // refers to. It then emits with a pointer to its exception_ptr.
    std::thread worker([&] {
        std::exception_ptr error = std::make_exception_ptr(std::runtime_error("Sensor stream failed"));
        try {
            std::rethrow_exception(error);
        } catch (const std::runtime_error& e) {
            thrown = &e;
        }
        sender.EmitSignal(KsObject::EXCEPTION, &error);
    });
    worker.join();
    QVERIFY(!received); // queued: nothing before the GUI thread runs its events
    QCoreApplication::processEvents();

    QVERIFY(received);
    QCOMPARE(receivingThread, QThread::currentThreadId());
    try {
        std::rethrow_exception(received);
    } catch (const std::runtime_error& e) {
        QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Sensor stream failed"));
        QCOMPARE(&e, thrown); // the same exception object, not a copy of its text
    }
    // EXCEPTION goes out only through ExceptionFromSDK, never through SignalFromSDK.
    QCOMPARE(forwarded.count(), 0);
}

void KsSDKToKCCallbackTest::SignalFromAnotherThreadIsQueued()
{
    KsObject sender;
    KsSDKToKCCallback bridge(nullptr, &sender, KsObject::VALUE_CHANGED);
    int calls = 0;
    QObject receiver;
    connect(&bridge, &KsSDKToKCCallback::SignalFromSDK, &receiver, [&] {
        QCOMPARE(QThread::currentThread(), QCoreApplication::instance()->thread());
        ++calls;
    });
    // Nothing runs while the worker emits. The slot runs only in processEvents, on the main
    // thread.
    std::thread worker([&] { sender.EmitSignal(KsObject::VALUE_CHANGED, nullptr); });
    worker.join();
    QCOMPARE(calls, 0);
    QCoreApplication::processEvents();
    QCOMPARE(calls, 1);
}

void KsSDKToKCCallbackTest::TwoBridgesOnOneSender()
{
    KsObject sender;
    KsSDKToKCCallback first(nullptr, &sender, KsObject::VALUE_CHANGED);
    KsSDKToKCCallback second(nullptr, &sender, KsObject::VALUE_CHANGED);
    QSignalSpy firstSpy(&first, &KsSDKToKCCallback::SignalFromSDK);
    QSignalSpy secondSpy(&second, &KsSDKToKCCallback::SignalFromSDK);
    sender.EmitSignal(KsObject::VALUE_CHANGED, nullptr);
    QCOMPARE(firstSpy.count(), 1);
    QCOMPARE(secondSpy.count(), 1);
    // Signal() returns the kind given at construction.
    QCOMPARE(first.Signal(), KsObject::VALUE_CHANGED);
}

void KsSDKToKCCallbackTest::EitherSideMayGoFirst()
{
    {
        auto sender = std::make_unique<KsObject>();
        auto bridge = std::make_unique<KsSDKToKCCallback>(nullptr, sender.get(), KsObject::VALUE_CHANGED);
        // The bridge is destroyed first; emitting afterwards must still work.
        bridge.reset();
        sender->EmitSignal(KsObject::VALUE_CHANGED, nullptr); // reaches nobody
    }
    {
        auto sender = std::make_unique<KsObject>();
        KsSDKToKCCallback bridge(nullptr, sender.get(), KsObject::VALUE_CHANGED);
        sender.reset(); // the bridge is forgotten; its own destruction later is safe
    }
    QObject parent;
    // A null sender is accepted, and the parent becomes the QObject parent, which deletes the
    // child when it is destroyed.
    auto* child = new KsSDKToKCCallback(&parent, nullptr, KsObject::NEW_DATA);
    QCOMPARE(child->parent(), &parent);
}

void KsSDKToKCCallbackTest::ConnectionsBySignature()
{
    KsObject sender;
    KsSDKToKCCallback bridge(nullptr, &sender, KsObject::VALUE_CHANGED);
    QObject* object = &bridge;
    QCOMPARE(qobject_cast<KsSDKToKCCallback*>(object), &bridge);
    // These normalised signatures are what string-based connections look up.
    QVERIFY(bridge.metaObject()->indexOfSignal("SignalFromSDK()") >= 0);
    QVERIFY(bridge.metaObject()->indexOfSignal("ExceptionFromSDK(std::exception_ptr)") >= 0);
    // tr translates in the class-name context.
    QCOMPARE(KsSDKToKCCallback::tr("x"), QCoreApplication::translate("KsSDKToKCCallback", "x"));
}

QTEST_MAIN(KsSDKToKCCallbackTest)
#include "KsSDKToKCCallbackTest.moc"
