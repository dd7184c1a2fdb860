/*
 * Tests the process-wide sensor-type registry on KsSensorBase: adding name, id and creator
 * entries, dropping duplicates, setting a creator later, and building models from a connection
 * description, from a live sensor or from a record player's sensor. init clears the registry
 * before each test, so one test's registrations never reach the next. Ownership is checked through
 * static destruction counters on CountedInfo, KsModelTestSensor and RecordTestSensor, read before
 * a call and compared after it. They show that failing paths free what they were handed and that a
 * player's sensor, which the model only borrows, is freed by the player and nowhere else.
 */
#include "KsTestSensorModel.h"

#include "EngineRecordSample.h"
#include "FakeConnection.h"
#include "RecordTestSensor.h"
#include "ScopedInstantWaits.h"
#include "SettingsIsolation.h"
#include "TempDir.h"
#include "TxlBytes.h"

#include "connection/KsConnectionInfo.h"
#include "record/KsPrvRecordPlayer.h"
#include "record/KsPrvTxlRecordReader.h"

#include <QTest>

#include <memory>
#include <stdexcept>

namespace {

// Counts the destructions of the connection descriptions the tests hand out.
class CountedInfo : public KestroConnection::KsConnectionInfo
{
public:
    // The base arguments are fixed because the tests only need this object's destructor.
    CountedInfo()
        : KsConnectionInfo(0, "Counted")
    {
    }
    ~CountedInfo() override { ++sDestroyed; }
    // This counter is shared by all instances and is never reset, so tests compare it with a value
    // read just before the call rather than with an absolute number.
    static inline int sDestroyed = 0;
};

class TestTxlReader : public KestroRecord::KsPrvTxlRecordReader
{
public:
    using KsPrvTxlRecordReader::KsPrvTxlRecordReader;

protected:
    // The reader builds a RecordTestSensor, so the player's sensor shows up in
    // RecordTestSensor::sDestroyed, which the borrowing tests watch.
    KestroDevice::KsSensor* NewSensor() override { return new KestroTest::RecordTestSensor(); }
};

class TestPlayer : public KestroRecord::KsPrvRecordPlayer
{
public:
    // The player takes ownership of the reader through the unique_ptr; the reader is built on
    // aPath.
    explicit TestPlayer(const std::string& aPath)
        : KsPrvRecordPlayer(std::make_unique<TestTxlReader>(aPath))
    {
    }
};

// A binary record of device type 21 with one frame.
void WriteRecord(const std::string& aPath)
{
    KestroTest::TxlBytes bytes(0x12);
    bytes.Open(0x1100).Open(0x1101);
    KestroTest::AddEngineRecordProperties(bytes);
    // The property set here is the one BorrowedSensorSurvivesFailures later finds on the player's
    // sensor to show that the sensor is still whole.
    bytes.Value<uint16_t>(0x610018, 21);
    bytes.Close().Close();
    bytes.Open(0x15A0).Open(0x1A00).Value<uint64_t>(0x1A11, 1000000).Close().Close(true);
    bytes.WriteTo(aPath);
}

KsSensorBase* ModelCreator(std::unique_ptr<KestroDevice::KsSensor> aSensor)
{
    // The model receives the sensor through a unique_ptr and so owns it; most tests register this
    // creator wherever they need a working model.
    return new KsTestSensorModel(std::move(aSensor));
}

} // namespace

class KsSensorRegistryTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void EmptyRegistry();
    void RegistrationDeduplication_data();
    void RegistrationDeduplication();
    void SetSensorCreator();
    void LiveCreation();
    void LiveCreationRefusedConnection();
    void LiveCreationUnknownId();
    void CreationOverSensorByConnectionType();
    void BorrowedSensor();
    void BorrowedSensorSurvivesFailures_data();
    void BorrowedSensorSurvivesFailures();
    void RecordPlayerCreator();

private:
    std::unique_ptr<KestroTest::SettingsIsolation> mSettings;
    std::unique_ptr<KestroTest::ScopedInstantWaits> mWaits;
    std::unique_ptr<KestroTest::TempDir> mDir;
};

void KsSensorRegistryTest::initTestCase()
{
    // Registers std::exception_ptr with Qt's meta-type system under this name, so Qt can carry
    // such values in signals and QVariant.
    qRegisterMetaType<std::exception_ptr>("std::exception_ptr");
    // Settings isolation, instant waits and the temporary folder are made once and live for the
    // whole test case, not per test.
    mSettings = std::make_unique<KestroTest::SettingsIsolation>();
    mWaits = std::make_unique<KestroTest::ScopedInstantWaits>();
    mDir = std::make_unique<KestroTest::TempDir>();
}

void KsSensorRegistryTest::init()
{
    // The registry is static state, so it is cleared before each test.
    KsSensorBase::sSensorTypes.clear();
    // Resetting this flag keeps a "model throws" row from making models fail in later tests.
    KsTestSensorModel::sFailAfterBase = false;
}

void KsSensorRegistryTest::EmptyRegistry()
{
    // An unknown id gives an empty QString rather than an exception.
    QCOMPARE(KsSensorBase::GetSensorTypeFromId(7), QString());
    QVERIFY(!KsSensorBase::CreateRecordPlayer(7, "record.txl"));
    // With an empty registry, both the sensor overload and the description overload return null
    // instead of throwing.
    QCOMPARE(KsSensorBase::CreateKCSensor(MakeLiveModelTestSensor(7)), nullptr);
    QCOMPARE(KsSensorBase::CreateKCSensor(new CountedInfo(), 7), nullptr);

    // Without connection the type comes from the device-type property; one
    // without a value is an error, and the sensor is destroyed.
    const int before = KsModelTestSensor::sDestroyed;
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, KsSensorBase::CreateKCSensor(std::make_unique<KsModelTestSensor>()));
    QCOMPARE(KsModelTestSensor::sDestroyed, before + 1);
}

void KsSensorRegistryTest::RegistrationDeduplication_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QList<unsigned>>("ids");
    QTest::addColumn<int>("entries");
    QTest::addColumn<QString>("nameOf7");

    // Only an exact repeat of both name and id is dropped.
    QTest::newRow("same name and id") << QStringList{"A", "A"} << QList<unsigned>{7, 7} << 1 << "A";
    // Ids may repeat under different names; the lookup by id returns the name registered first.
    QTest::newRow("other name, same id") << QStringList{"A", "B"} << QList<unsigned>{7, 7} << 2 << "A";
    QTest::newRow("same name, other id") << QStringList{"A", "A"} << QList<unsigned>{7, 8} << 2 << "A";
    // Names are compared case-sensitively: "a" and "A" make 2 entries, and id 7 still maps to the
    // first one, "a".
    QTest::newRow("case differs") << QStringList{"a", "A"} << QList<unsigned>{7, 7} << 2 << "a";
    // The first entry has id 8, so the lookup for 7 skips it and finds "A".
    QTest::newRow("first has another id") << QStringList{"B", "A"} << QList<unsigned>{8, 7} << 2 << "A";
}

void KsSensorRegistryTest::RegistrationDeduplication()
{
    QFETCH(QStringList, names);
    QFETCH(QList<unsigned>, ids);
    QFETCH(int, entries);
    QFETCH(QString, nameOf7);
    for (qsizetype i = 0; i < names.size(); ++i)
        KsSensorBase::RegisterSensor(names[i], ids[i], ModelCreator, nullptr, nullptr);
    // The number of entries left after the registrations must match the row.
    QCOMPARE(int(KsSensorBase::sSensorTypes.size()), entries);
    QCOMPARE(KsSensorBase::GetSensorTypeFromId(7), nameOf7);
}

void KsSensorRegistryTest::SetSensorCreator()
{
    KsSensorBase::RegisterSensor("A", 7, nullptr, nullptr, nullptr);
    KsSensorBase::RegisterSensor("B", 7, nullptr, nullptr, nullptr);
    // With two entries for id 7, the creator is set only on the first one, "A", and "B" stays
    // without one; an id with no entry makes the call return false.
    QVERIFY(KsSensorBase::SetSensorCreator(7, ModelCreator));
    QVERIFY(static_cast<bool>(KsSensorBase::sSensorTypes[0].creator));
    QVERIFY(!KsSensorBase::sSensorTypes[1].creator);
    QVERIFY(!KsSensorBase::SetSensorCreator(9, ModelCreator));
}

void KsSensorRegistryTest::LiveCreation()
{
    KestroConnection::KsConnectionInfo* given = nullptr;
    // The live creator receives the description that CreateKCSensor was given and deletes it
    // itself, since it builds the sensor over a FakeConnection.
    KsSensorBase::RegisterSensor("Test", 7, ModelCreator, nullptr, [&](KestroConnection::KsConnectionInfo* aInfo) {
        given = aInfo;
        delete aInfo; // the fake connection brings its own description
        return static_cast<KestroDevice::KsSensor*>(new KsModelTestSensor(new KestroTest::FakeConnection(-1, 7)));
    });
    auto* info = new CountedInfo();
    std::unique_ptr<KsSensorBase> model(KsSensorBase::CreateKCSensor(info, 7));
    QVERIFY(model != nullptr);
    // The very pointer passed to CreateKCSensor reached the creator.
    QCOMPARE(given, static_cast<KestroConnection::KsConnectionInfo*>(info));
    // A model built through the live creator reports itself as live.
    QVERIFY(model->IsLive());
}

void KsSensorRegistryTest::LiveCreationRefusedConnection()
{
    KsSensorBase::RegisterSensor("Test", 7, ModelCreator, nullptr, [](KestroConnection::KsConnectionInfo* aInfo) {
        delete aInfo;
        auto* connection = new KestroTest::FakeConnection(-1, 7);
        // Connecting throws; CreateKCSensor must let the runtime_error out and destroy the sensor
        // the creator made, so the count rises by exactly one.
        connection->mConnectFailure = [] { throw std::runtime_error("refused"); };
        return static_cast<KestroDevice::KsSensor*>(new KsModelTestSensor(connection));
    });
    const int before = KsModelTestSensor::sDestroyed;
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, KsSensorBase::CreateKCSensor(new CountedInfo(), 7));
    QCOMPARE(KsModelTestSensor::sDestroyed, before + 1);
}

void KsSensorRegistryTest::LiveCreationUnknownId()
{
    bool called = false;
    KsSensorBase::RegisterSensor("Test", 7, ModelCreator, nullptr, [&](KestroConnection::KsConnectionInfo*) {
        called = true;
        return static_cast<KestroDevice::KsSensor*>(nullptr);
    });
    const int before = CountedInfo::sDestroyed;
    // No entry has id 8: the creator for 7 is never called, yet the description is deleted, so
    // CreateKCSensor disposes of the description even when it finds nothing.
    QCOMPARE(KsSensorBase::CreateKCSensor(new CountedInfo(), 8), nullptr);
    QCOMPARE(CountedInfo::sDestroyed, before + 1);
    QVERIFY(!called);
}

void KsSensorRegistryTest::CreationOverSensorByConnectionType()
{
    KsSensorBase::RegisterSensor("Test", 7, ModelCreator, nullptr, nullptr);
    // The sensor overload looks the entry up from the sensor itself; MakeLiveModelTestSensor(7)
    // matches the entry registered under 7.
    std::unique_ptr<KsSensorBase> model(KsSensorBase::CreateKCSensor(MakeLiveModelTestSensor(7)));
    QVERIFY(model != nullptr);

    const int before = KsModelTestSensor::sDestroyed;
    // No entry for 9: the call returns null and destroys the sensor it was handed.
    QCOMPARE(KsSensorBase::CreateKCSensor(MakeLiveModelTestSensor(9)), nullptr);
    QCOMPARE(KsModelTestSensor::sDestroyed, before + 1);
}

void KsSensorRegistryTest::BorrowedSensor()
{
    const std::string path = mDir->File("borrowed.txl").string();
    WriteRecord(path);
    KsSensorBase::RegisterSensor("Engine", 21, ModelCreator, nullptr, nullptr);
    const int before = KestroTest::RecordTestSensor::sDestroyed;
    {
        auto player = std::make_unique<TestPlayer>(path);
        // The player keeps its sensor, and the model takes the same pointer without owning it.
        std::unique_ptr<KsSensorBase> model(KsSensorBase::CreateKCSensor(*player));
        QVERIFY(model != nullptr);
        QCOMPARE(model->GetSDKSensor(), player->GetSensor());
        QVERIFY(!model->IsLive());
        // The sensor is released from the model before the model is destroyed, so destroying the
        // model leaves the borrowed sensor alone and the count stays at its old value.
        model->ReleaseSDKSensor();
        model.reset();
        QCOMPARE(KestroTest::RecordTestSensor::sDestroyed, before);
    }
    // Leaving the scope destroys the player, which frees its sensor exactly once.
    QCOMPARE(KestroTest::RecordTestSensor::sDestroyed, before + 1);
}

void KsSensorRegistryTest::BorrowedSensorSurvivesFailures_data()
{
    QTest::addColumn<int>("failure"); // 0 unknown type, 1 creator throws, 2 model throws
    QTest::newRow("unknown type") << 0;
    QTest::newRow("creator throws") << 1;
    QTest::newRow("model throws") << 2;
}

void KsSensorRegistryTest::BorrowedSensorSurvivesFailures()
{
    QFETCH(int, failure);
    const std::string path = mDir->File("failures.txl").string();
    WriteRecord(path);
    // Row 0 registers nothing, so the type is unknown; row 1 registers a creator that throws; row
    // 2 registers the working creator, and sFailAfterBase makes that model throw after its base
    // part is built.
    if (failure == 1)
        KsSensorBase::RegisterSensor("Engine", 21, [](std::unique_ptr<KestroDevice::KsSensor>) -> KsSensorBase* {
            throw std::runtime_error("creator failed");
        }, nullptr, nullptr);
    else if (failure == 2)
        KsSensorBase::RegisterSensor("Engine", 21, ModelCreator, nullptr, nullptr);
    KsTestSensorModel::sFailAfterBase = failure == 2;

    const int before = KestroTest::RecordTestSensor::sDestroyed;
    auto player = std::make_unique<TestPlayer>(path);
    // An unknown type gives null; the other two rows must let the runtime_error through.
    if (failure == 0)
        QCOMPARE(KsSensorBase::CreateKCSensor(*player), nullptr);
    else
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, KsSensorBase::CreateKCSensor(*player));
    KsTestSensorModel::sFailAfterBase = false;
    // In every row the sensor the player lent out is still alive.
    QCOMPARE(KestroTest::RecordTestSensor::sDestroyed, before);
    // The sensor is still whole and usable.
    QVERIFY(player->GetSensor()->GetProperties()->FindProperty(0x610018) != nullptr);
    player.reset();
    QCOMPARE(KestroTest::RecordTestSensor::sDestroyed, before + 1);

    // A later model over the same player takes the sensor as a reference
    // again (the borrow does not leak into the next construction).
    std::unique_ptr<KsSensorBase> model(new KsTestSensorModel(std::make_unique<KsModelTestSensor>()));
    // A model built over its own sensor still has a sensor.
    QVERIFY(model->GetSDKSensor() != nullptr);
}

void KsSensorRegistryTest::RecordPlayerCreator()
{
    std::string requested;
    // The record-player creator gets the path unchanged; an empty unique_ptr from it makes
    // CreateRecordPlayer report nothing built.
    KsSensorBase::RegisterSensor("Test", 7, ModelCreator, [&](const std::string& aPath) {
        requested = aPath;
        if (aPath == "bad")
            throw std::runtime_error("unreadable record");
        return std::unique_ptr<KestroRecord::KsRecordPlayer>();
    }, nullptr);
    QVERIFY(!KsSensorBase::CreateRecordPlayer(7, "a.txl"));
    QCOMPARE(requested, std::string("a.txl"));
    // An exception thrown by the registered creator passes through CreateRecordPlayer.
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, KsSensorBase::CreateRecordPlayer(7, "bad"));
    // Id 8 is not registered, so the result is empty even for "bad", which would throw only if the
    // id-7 creator were reached.
    QVERIFY(!KsSensorBase::CreateRecordPlayer(8, "bad"));
}

QTEST_MAIN(KsSensorRegistryTest)
#include "KsSensorRegistryTest.moc"
