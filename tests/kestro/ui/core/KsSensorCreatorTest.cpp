// The shared sensor creator of sensor types: the factories' connection stack
// and the device type's sensor over it, not connected, and nothing left
// behind (the leak checker watches) when either factory gives nothing.

#include "ui/core/KsSensorCreator.h"

#include "connection/KsConnection.h"
#include "connection/KsConnectionInfoEthernet.h"
#include "device/KsEngineSensor.h"
#include "device/KsSensor.h"

#include <QTest>

#include <memory>
#include <stdexcept>

namespace {

// Builds a new Ethernet description for a loopback address, with the transport chosen by the
// caller; the pointer goes straight into the creator under test, and the test keeps no copy of it.
KestroConnection::KsConnectionInfoEthernet* Description(uint32_t aTransport)
{
    // Nothing listens there: the creator does not connect.
    return new KestroConnection::KsConnectionInfoEthernet("127.0.0.2", 1, "engine", KestroConnection::CONNECTION_ETHERNET,
                                                          aTransport);
}

} // namespace

class KsSensorCreatorTest : public QObject
{
    Q_OBJECT

private slots:
    void BuildsTheTypesSensorUnconnected()
    {
        // Both the lambda wrapped into a SensorCreator and the creator returned by
        // ForDeviceType(21) run through the same checks, so the two entry points must behave alike
        // for device type 21.
        for (const auto& creator : {KsSensorBase::SensorCreator(
                                        [](KestroConnection::KsConnectionInfo* aInfo) {
                                            return KsSensorCreator::Create(21, aInfo);
                                        }),
                                    KsSensorCreator::ForDeviceType(21)}) {
            std::unique_ptr<KestroDevice::KsSensor> sensor(
                creator(Description(KestroConnection::KsConnectionInfoEthernet::TRANSPORT_TCP)));
            QVERIFY(sensor != nullptr);
            // Device type 21 must yield the engine sensor class; a sensor of any other subclass
            // fails this check even when it is not null.
            QVERIFY(dynamic_cast<KestroDevice::KsEngineSensor*>(sensor.get()) != nullptr);
            QVERIFY(sensor->GetConnection() != nullptr);
            // The sensor has a connection, but Create leaves it unopened.
            QVERIFY(!sensor->GetConnection()->IsConnected());
        }
    }

    void FailuresThrowAndFreeEverything_data()
    {
        QTest::addColumn<unsigned>("deviceType");
        QTest::addColumn<uint32_t>("transport");
        QTest::addColumn<QString>("message");
        // Transport 7 gives the description no connection stack, so Create fails before any sensor
        // type is tried.
        QTest::newRow("no stack for the description")
            << 21u << uint32_t{7} << QStringLiteral("No connection can be built for this sensor.");
        // TCP builds a stack, but no sensor exists for type 0xFFFF; the expected message prints
        // the type in decimal, as 65535.
        QTest::newRow("no sensor of the type for the stack")
            << 0xFFFFu << uint32_t{KestroConnection::KsConnectionInfoEthernet::TRANSPORT_TCP}
            << QStringLiteral("No sensor of device type 65535 can be built for this connection.");
    }
    void FailuresThrowAndFreeEverything()
    {
        QFETCH(unsigned, deviceType);
        QFETCH(uint32_t, transport);
        QFETCH(QString, message);
        try {
            // If Create returns instead of throwing, the unique_ptr frees the sensor before QFAIL
            // ends the test.
            std::unique_ptr<KestroDevice::KsSensor> sensor(KsSensorCreator::Create(deviceType, Description(transport)));
            QFAIL("no exception");
        } catch (const std::runtime_error& error) {
            // The full what() text is compared, so rewording either message breaks its row.
            QCOMPARE(QString::fromUtf8(error.what()), message);
        }
    }
};

QTEST_MAIN(KsSensorCreatorTest)
#include "KsSensorCreatorTest.moc"
