/*
 * Runs KsProtocolTavrixHelper, which carries out request and answer exchanges for a device over
 * its protocol, against a SimulatedTavrixPeer that answers through a BytePipe. Category reads
 * store each element into the property with the same device id, category writes send only the
 * category's modified properties, and SetProperties and SetDataMask send one write request per
 * value. SendCommand retries by reading further answers rather than resending. Failures surface as
 * non-fatal TxComException naming both codes, and GetLockedProtocol lets a caller hold the
 * protocol for a whole exchange so that threads cannot interleave.
 */
#include "connection/KsProtocolTavrixHelper.h"

#include "connection/KsProtocolTavrix.h"
#include "connection/TxComException.h"
#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"
#include "device/KsDevice.h"

#include "BytePipe.h"
#include "PipeProtocol.h"
#include "ScopedInstantWaits.h"
#include "SimulatedTavrixPeer.h"
#include "TavrixMessage.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace KestroConnection;
using KestroCore::KsIntegerProperty;
using KestroCore::KsPropertiesContainer;
using KestroCore::KsProperty;
using KestroDevice::KsDevice;
using KestroException::TxComException;
using KestroTest::BytePipe;
using KestroTest::PipeProtocol;
using KestroTest::SimulatedTavrixPeer;
using KestroTest::TavrixMessage;

namespace {

using Bytes = std::vector<uint8_t>;

// A device that owns a protocol over a pipe served by a simulated sensor.
class KsProtocolTavrixHelperTest : public ::testing::Test
{
protected:
    // Members are built in declaration order: the protocol wraps the pipe, the device takes the
    // protocol, the peer answers on the pipe at version 2, and the helper binds device and
    // protocol. Connecting comes last, once all of them exist.
    KsProtocolTavrixHelperTest()
        : mPipe(new BytePipe())
        , mProtocol(new PipeProtocol(nullptr, mPipe))
        , mDevice(mProtocol, nullptr)
        , mSensor(*mPipe, 2)
        , mHelper(&mDevice, mProtocol)
    {
        mDevice.Connect();
    }

    // Creates an editable 4-byte integer property under aId with device id aDeviceId. Elements are
    // matched by device id, so 0x50 reaches property 0x500. SetClean under the same lock makes the
    // property start unmodified, so only Change makes it count as modified.
    KsIntegerProperty* Add(uint32_t aId, uint16_t aDeviceId, uint32_t aCategory, int64_t aValue)
    {
        auto* property = new KsIntegerProperty(aCategory, KsProperty::F_EDITABLE, aId, aDeviceId, 4, "", true);
        mDevice.GetProperties()->AddProperty(property);
        auto lock = property->Lock();
        property->ForceValue(0, aValue);
        property->SetClean();
        return property;
    }

    // SetValue under the property's own lock; the tests rely on it leaving the property modified.
    static void Change(KsIntegerProperty* aProperty, int64_t aValue)
    {
        auto lock = aProperty->Lock();
        aProperty->SetValue(0, aValue);
    }

    // Unlike a plain EXPECT_THROW, this checks the exact text, the error code and that the error
    // is not fatal; a call that returns normally counts as a failure.
    static void ExpectComError(const std::function<void()>& aCall, const std::string& aText, int aCode)
    {
        try {
            aCall();
            ADD_FAILURE() << "no exception, expected: " << aText;
        } catch (const TxComException& e) {
            EXPECT_EQ(std::string(e.what()), aText);
            EXPECT_EQ(e.GetErrorCode(), aCode);
            EXPECT_FALSE(e.IsFatal());
        }
    }

    // Declared first, so it is constructed before every other member and destroyed after them,
    // covering each test's whole exchange.
    KestroTest::ScopedInstantWaits mInstant;
    BytePipe* mPipe;
    PipeProtocol* mProtocol;
    KsDevice mDevice;
    SimulatedTavrixPeer mSensor;
    KsProtocolTavrixHelper mHelper;
};

} // namespace

TEST_F(KsProtocolTavrixHelperTest, CategoryReadStoresValuesAndMarksThemClean)
{
    KsIntegerProperty* gain = Add(0x500, 0x50, KsProperty::CAT_CONFIGURATION, 1);
    KsIntegerProperty* other = Add(0x501, 0x51, KsProperty::CAT_CALIBRATION, 2);
    // other starts modified, which shows whether a read marks properties outside its category
    // clean.
    Change(other, 3);
    mSensor.SetValues<int32_t>(0x50, {-7});
    mSensor.SetValues<int32_t>(0x51, {11});
    // The answer for 0x7006 carries both device ids, including 0x51 of the calibration property.
    mSensor.SetCategory(0x7006, {0x50, 0x51});

    mHelper.GetCategoryProperties(KsProperty::CAT_CONFIGURATION, 0x7006);

    EXPECT_EQ(gain->ValueLocked(0), -7);
    EXPECT_FALSE(gain->IsModifiedLocked());
    // Read, but outside the category: keeps its modified state.
    EXPECT_EQ(other->ValueLocked(0), 11);
    EXPECT_TRUE(other->IsModifiedLocked());

    // Into another container.
    KsPropertiesContainer elsewhere;
    // A different property id, 0x900, with device id 0x50 and no features: the value reaches it
    // through the device id alone.
    auto* copy = new KsIntegerProperty(KsProperty::CAT_CONFIGURATION, 0, 0x900, 0x50, 4, "", true);
    elsewhere.AddProperty(copy);
    mHelper.GetCategoryProperties(KsProperty::CAT_CONFIGURATION, 0x7006, &elsewhere);
    EXPECT_EQ(copy->ValueLocked(0), -7);
}

TEST_F(KsProtocolTavrixHelperTest, FailedCategoryReadNamesBothCodes)
{
    KsIntegerProperty* gain = Add(0x500, 0x50, KsProperty::CAT_CONFIGURATION, 1);
    Change(gain, 4);
    // Answer code 9 makes the read fail; the message shows 0x7006 as 28678 and the error code is
    // 1.
    mSensor.ScriptAnswerCodes({9});
    ExpectComError([&] { mHelper.GetCategoryProperties(KsProperty::CAT_CONFIGURATION, 0x7006); },
                   "Get category properties error, request code: 28678 wrong answer code: 9", 1);
    EXPECT_TRUE(gain->IsModifiedLocked());
}

TEST_F(KsProtocolTavrixHelperTest, CategoryWriteSendsOnlyModifiedProperties)
{
    KsIntegerProperty* gain = Add(0x500, 0x50, KsProperty::CAT_CONFIGURATION, 1);
    Add(0x501, 0x51, KsProperty::CAT_CONFIGURATION, 2);
    // Modified outside the written category, so it must be neither sent nor cleaned.
    KsIntegerProperty* calibration = Add(0x502, 0x52, KsProperty::CAT_CALIBRATION, 3);
    Change(calibration, 30);

    // Nothing modified in the category: the bare header still goes out.
    mHelper.SetCategoryProperties(KsProperty::CAT_CONFIGURATION, 0x7007);
    // 8 bytes is the request header alone, with no element.
    EXPECT_EQ(mPipe->GetSent().back().size(), 8u);

    Change(gain, 10);
    mHelper.SetCategoryProperties(KsProperty::CAT_CONFIGURATION, 0x7007);
    // Both writes are recorded, the header-only one first.
    const auto requests = mSensor.GetRequests();
    ASSERT_EQ(requests.size(), 2u);
    ASSERT_EQ(requests[1].mElements.size(), 1u);
    EXPECT_EQ(requests[1].mElements[0].mId, 0x50);
    // 10 as a 4-byte little-endian value.
    EXPECT_EQ(requests[1].mElements[0].mData, (Bytes{10, 0, 0, 0}));
    EXPECT_FALSE(gain->IsModifiedLocked());
    EXPECT_TRUE(calibration->IsModifiedLocked());

    // A refused write leaves the property modified.
    Change(gain, 12);
    // Answer code 4 refuses the write; 0x7007 appears as 28679 and the error code is 2.
    mSensor.ScriptAnswerCodes({4});
    ExpectComError([&] { mHelper.SetCategoryProperties(KsProperty::CAT_CONFIGURATION, 0x7007); },
                   "Get category properties, request code: 28679 wrong answer code: 4", 2);
    EXPECT_TRUE(gain->IsModifiedLocked());
}

// The write within a lock the caller holds sends the same request, marks
// nothing clean until asked, and is refused without that lock.
TEST_F(KsProtocolTavrixHelperTest, CategoryWriteWithinAHeldLock)
{
    KsIntegerProperty* gain = Add(0x500, 0x50, KsProperty::CAT_CONFIGURATION, 1);
    Change(gain, 10);
    {
        // The lock lives only for this block, so it is released before MarkCategoryClean is
        // called.
        const KsProtocolTavrixHelper::LockedProtocol locked = mHelper.GetLockedProtocol();
        mHelper.SendCategoryProperties(locked, KsProperty::CAT_CONFIGURATION, 0x7007);
        EXPECT_TRUE(gain->IsModifiedLocked());
    }
    mHelper.MarkCategoryClean(KsProperty::CAT_CONFIGURATION);
    EXPECT_FALSE(gain->IsModifiedLocked());
    auto requests = mSensor.GetRequests();
    ASSERT_EQ(requests.size(), 1u);
    ASSERT_EQ(requests[0].mElements.size(), 1u);
    EXPECT_EQ(requests[0].mElements[0].mData, (Bytes{10, 0, 0, 0}));

    // A lock released, or one of another helper: nothing goes out.
    Change(gain, 12);
    // A second helper over the same device and protocol: mHelper does not accept its lock,
    // although both share the protocol.
    KsProtocolTavrixHelper other(&mDevice, mProtocol);
    KsProtocolTavrixHelper::LockedProtocol released = mHelper.GetLockedProtocol();
    // Unlocking keeps the LockedProtocol object but no longer holds the lock, so it is refused.
    released.mLock.unlock();
    const KsProtocolTavrixHelper::LockedProtocol foreign = other.GetLockedProtocol();
    EXPECT_THROW(mHelper.SendCategoryProperties(released, KsProperty::CAT_CONFIGURATION, 0x7007), std::logic_error);
    EXPECT_THROW(mHelper.SendCategoryProperties(foreign, KsProperty::CAT_CONFIGURATION, 0x7007), std::logic_error);
    // Neither refused call reached the peer, which still has only the first request.
    EXPECT_EQ(mSensor.GetRequests().size(), 1u);
    EXPECT_TRUE(gain->IsModifiedLocked());
}

TEST_F(KsProtocolTavrixHelperTest, SetPropertiesWritesEachListedPropertyAndSkipsUnknownIds)
{
    Add(0x500, 0x50, KsProperty::CAT_CONFIGURATION, 5);
    KsIntegerProperty* second = Add(0x501, 0x51, KsProperty::CAT_CONFIGURATION, 6);
    Change(second, 60);

    // The listed ids are device ids: 0x51 and 0x50 are found, while 0x77 matches nothing and is
    // skipped. Each property found goes out in its own request, in list order.
    mHelper.SetProperties(mDevice.GetProperties(), {0x51, 0x77, 0x50}, 0);

    const auto requests = mSensor.GetRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].mCode, 0x0003);
    EXPECT_EQ(requests[0].mElements.at(0).mId, 0x51);
    EXPECT_EQ(requests[1].mElements.at(0).mId, 0x50);
    EXPECT_EQ(mSensor.GetValue(0x51)->mData, (Bytes{60, 0, 0, 0}));
    // Not marked clean.
    EXPECT_TRUE(second->IsModifiedLocked());

    mSensor.ScriptAnswerCodes({3});
    // Answer code 3 on a 0x0003 request gives error code 2.
    ExpectComError([&] { mHelper.SetProperties(mDevice.GetProperties(), {0x50}, 0); },
                   "Set properties error, request code: 3 wrong answer code: 3", 2);
}

TEST_F(KsProtocolTavrixHelperTest, RetriesReadFurtherAnswersWithoutResending)
{
    // answers are the codes the peer sends for the single request, retries are the extra reads
    // allowed, and succeeds says whether answer code 0 is reached within them.
    struct Case
    {
        std::vector<uint16_t> answers;
        int retries;
        bool succeeds;
    };
    // {5, 0} with 1 retry: the first read gets 5, the retry reads 0 and succeeds. With 0 retries
    // the 5 is final. {0} succeeds on the first read.
    const Case cases[] = {
        {{5, 5, 5}, 2, false}, // three reads, then the last failure
        {{5, 0}, 1, true},
        {{5, 0}, 0, false},
        {{0}, 0, true},
    };
    for (const Case& c : cases) {
        // Clears bytes left by an earlier case, such as the unread 0 of {5, 0} without retries,
        // and clears the record of sent messages so that each case counts only its own request.
        mPipe->FlushReceive();
        mPipe->ClearSent();
        mSensor.ScriptAnswerCodes(c.answers);
        if (c.succeeds) {
            EXPECT_NO_THROW(mHelper.SendCommand(0x7011, c.retries));
        } else {
            ExpectComError([&] { mHelper.SendCommand(0x7011, c.retries); },
                           "Send command, request code: 28689 wrong answer code: 5", 0);
        }
        // Exactly one request per command, however many answers were read.
        EXPECT_EQ(mPipe->GetSent().size(), 1u);
    }
}

TEST_F(KsProtocolTavrixHelperTest, RetriesCoverTransportFailuresButNotFatalOnes)
{
    // A time-out on the first read, the answer on the second.
    mPipe->FailNextReceive("Receive time-out", false);
    // The time-out is not fatal, so it uses up the single retry and the second read gets the
    // answer.
    EXPECT_NO_THROW(mHelper.SendCommand(0x7008, 1));

    // A fatal failure ends the command at once, whatever the budget.
    mSensor.ScriptAnswerCodes({0});
    // The peer's answer is already waiting, but the fatal receive failure comes first.
    mPipe->FailNextReceive("Connection closed by the sensor", true);
    try {
        mHelper.SendCommand(0x7008, 5);
        ADD_FAILURE() << "no exception";
    } catch (const TxComException& e) {
        EXPECT_STREQ(e.what(), "Connection closed by the sensor");
        EXPECT_TRUE(e.IsFatal());
    }
    // The answer was not read.
    EXPECT_GT(mPipe->PendingBytes(), 0u);
}

TEST_F(KsProtocolTavrixHelperTest, DataMaskTravelsAsElement106E)
{
    // 18 goes out as element 0x106E holding a 4-byte little-endian value in a 0x0003 request, and
    // the peer stores it.
    mHelper.SetDataMask(18);
    EXPECT_EQ(mSensor.GetValue(0x106E)->mData, (Bytes{18, 0, 0, 0}));
    EXPECT_EQ(mSensor.GetRequests().back().mCode, 0x0003);

    mSensor.ScriptAnswerCodes({1});
    // Answer code 1 gives error code 2, as other writes do.
    ExpectComError([&] { mHelper.SetDataMask(2); }, "Set data mask error, request code: 3 wrong answer code: 1", 2);
}

TEST_F(KsProtocolTavrixHelperTest, ExchangesOfSeveralThreadsDoNotInterleave)
{
    // The getters return what the fixture built; the protocol was given no connection info.
    EXPECT_EQ(mHelper.GetInterface(), mPipe);
    EXPECT_EQ(mHelper.GetConnectionInfo(), nullptr);
    EXPECT_EQ(mHelper.GetDevice(), &mDevice);

    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Each thread runs 50 exchanges with its own codes: even rounds go through SendCommand,
        // odd rounds run by hand under the locked protocol from request to answer. If two
        // exchanges interleaved, a thread could read another thread's answer.
        threads.emplace_back([this, t] {
            for (int i = 0; i < 50; ++i) {
                if (i % 2 == 0) {
                    mHelper.SendCommand(static_cast<uint16_t>(0x7000 + t), 0);
                } else {
                    auto locked = mHelper.GetLockedProtocol();
                    locked.mProtocol->StartRequest(static_cast<uint16_t>(0x1000 + t));
                    locked.mProtocol->SendRequest();
                    locked.mProtocol->ReadAnswer();
                    EXPECT_EQ(locked.mProtocol->GetAnswerCode(), 0);
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // 4 threads times 50 exchanges gives 200 requests, and every answer was consumed.
    EXPECT_EQ(mSensor.GetRequests().size(), 200u);
    EXPECT_EQ(mPipe->PendingBytes(), 0u);
}

// A sensor without a connection (rebuilt from a record, say) has a helper
// without protocol: every exchange is refused instead of crashing.
TEST(KsProtocolTavrixHelperWithoutProtocolTest, EveryExchangeIsRefused)
{
    KsPropertiesContainer container;
    // Both nulls are accepted at construction, and the getters then return null.
    KsProtocolTavrixHelper helper(nullptr, nullptr);
    const std::string text = "No communication interface assign for this protocol.";
    auto expectRefused = [&](const std::function<void()>& aExchange) {
        try {
            aExchange();
            ADD_FAILURE() << "no error";
        } catch (const KestroException::TxComException& error) {
            EXPECT_EQ(error.what(), text);
        }
    };
    expectRefused([&] { helper.SendCommand(0x1001, 0); });
    expectRefused([&] { helper.GetCategoryProperties(KsProperty::CAT_INFO, 8, &container); });
    expectRefused([&] { helper.SetDataMask(3); });
    EXPECT_EQ(helper.GetConnectionInfo(), nullptr);
    EXPECT_EQ(helper.GetInterface(), nullptr);
}
