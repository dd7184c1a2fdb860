/*
 * Checks the engine connection factory. For an engine description of kind 1 it must build an RTP
 * engine connection over an Ethernet interface, and for any other engine kind it must give null.
 * Every other connection type goes to the general factory, with the same result or the same error.
 * The description passes to the connection only when one is created, so each test releases its
 * unique_ptr only then; a wrong transfer would show as a leak or a double free.
 */
#include "connection/KsConnectionFactory.h"
#include "connection/KsConnectionInfoEthernet.h"
#include "connection/KsEngineConnectionFactory.h"
#include "connection/KsEthernet.h"
#include "connection/KsProtocolKestroEngineRTP.h"
#include "connection/KsProtocolTavrixEthernet.h"
#include "connection/KsProtocolTavrixEthernetUDP.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <typeinfo>

namespace {

using namespace KestroConnection;

std::unique_ptr<KsConnectionInfoEthernet> Description(int aType, uint32_t aKind)
{
    // Same address, name and remaining arguments for every case; only the type and kind vary.
    return std::make_unique<KsConnectionInfoEthernet>("127.0.0.1", 0, "engine", aType, aKind, 0, 1000);
}

TEST(KsEngineConnectionFactoryTest, NullDescription)
{
    try {
        // A null description is refused with invalid_argument before any connection is built.
        KsEngineConnectionFactory::CreateConnection(nullptr, nullptr, 0);
        ADD_FAILURE() << "no error";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "Connection not valid.");
    }
}

TEST(KsEngineConnectionFactoryTest, EngineDescriptionWithTheUdpKind)
{
    auto info = Description(CONNECTION_ENGINE, 1);
    info->SetDeviceType(21);
    KsConnectionInfoEthernet* raw = info.get();
    // raw is kept so the test can check that the connection holds the very description passed in.
    std::unique_ptr<KsConnection> connection(KsEngineConnectionFactory::CreateConnection(raw, nullptr, 0));
    info.release(); // owned by the connection from here on (ASan sees a leak or a double free otherwise)
    auto* rtp = dynamic_cast<KsProtocolKestroEngineRTP*>(connection.get());
    ASSERT_NE(rtp, nullptr);
    // The factory itself marks the connection as owner; the general-factory cases below set this
    // by hand.
    EXPECT_TRUE(rtp->IsOwner());
    EXPECT_EQ(rtp->GetConnectionInfo(), raw);
    EXPECT_NE(dynamic_cast<KsEthernet*>(rtp->GetLowerInterface()), nullptr);
    // The device type set on the description is carried over to the connection.
    EXPECT_EQ(rtp->GetDeviceType(), 21u);
    // Creating a connection does not connect it.
    EXPECT_FALSE(rtp->IsConnected());
}

TEST(KsEngineConnectionFactoryTest, EngineDescriptionWithAnotherKindGivesNothing)
{
    // Nothing is created: the description stays the caller's (ASan would
    // report a double free or a leak).
    for (uint32_t kind : {0u, 2u}) {
        auto info = Description(CONNECTION_ENGINE, kind);
        // The null return means nothing took ownership, so info is freed here at the end of each
        // pass.
        EXPECT_EQ(KsEngineConnectionFactory::CreateConnection(info.get(), nullptr, 0), nullptr);
    }
}

TEST(KsEngineConnectionFactoryTest, OtherTypesGoToTheGeneralFactory)
{
    struct Case
    {
        int mType;
        uint32_t mKind;
        const std::type_info* mResult; // null: no connection
    };
    const Case cases[] = {
        {CONNECTION_ETHERNET, KsConnectionInfoEthernet::TRANSPORT_TCP, &typeid(KsProtocolTavrixEthernet)},
        {CONNECTION_ETHERNET, KsConnectionInfoEthernet::TRANSPORT_UDP, &typeid(KsProtocolTavrixEthernetUDP)},
        {CONNECTION_ETHERNET, 2, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mKind);
        auto general = Description(c.mType, c.mKind);
        auto engine = Description(c.mType, c.mKind);
        // Two separate descriptions are used, since each factory's result may take over the one it
        // was given.
        std::unique_ptr<KsConnection> expected(KsConnectionFactory::CreateConnection(general.get(), nullptr, 0));
        std::unique_ptr<KsConnection> actual(KsEngineConnectionFactory::CreateConnection(engine.get(), nullptr, 0));
        // As a device does: the stack owns its interface and description.
        if (expected) {
            // SetOwner makes the connection free the description, so the unique_ptr is released
            // only for a created connection.
            expected->SetOwner(true);
            general.release();
        }
        if (actual) {
            actual->SetOwner(true);
            engine.release();
        }
        // Both factories must agree on whether a connection exists; kind 2 gives none from either.
        ASSERT_EQ(static_cast<bool>(actual), c.mResult != nullptr);
        if (c.mResult != nullptr) {
            // References first: typeid of a plain object reference has no
            // side effects to evaluate (-Wpotentially-evaluated-expression).
            const KsConnection& actualConnection = *actual;
            const KsConnection& expectedConnection = *expected;
            EXPECT_EQ(typeid(actualConnection), *c.mResult);
            // The engine factory must give the same concrete type the general factory gives.
            EXPECT_EQ(typeid(expectedConnection), typeid(actualConnection));
        }
    }
    // Refusals are the general factory's.
    for (int type : {1, 99}) {
        // Types 1 and 99 are refused, and the engine factory lets the general factory's exception
        // through unchanged.
        auto info = Description(type, 0);
        try {
            KsEngineConnectionFactory::CreateConnection(info.get(), nullptr, 0);
            ADD_FAILURE() << "no error";
        } catch (const std::invalid_argument& error) {
            EXPECT_STREQ(error.what(), "Invalid connection type.");
        }
    }
}

} // namespace
