/*
 * Exercises the connection exception family with gtest. The cases cover how a message and an
 * optional context combine into what(), and that copies and rethrows keep both. They also check
 * that building from another std::exception takes only that exception's what() text, and which
 * classes are caught as TxComException with what error code and fatal flag. Table rows are small
 * structs looped over, and each failure streams the row's name or inputs so the bad row is named.
 */
#include "connection/TxComException.h"
#include "connection/TxConfigException.h"
#include "connection/TxConnectionFailed.h"
#include "connection/TxCrcException.h"
#include "connection/TxException.h"
#include "connection/TxInfoException.h"
#include "connection/TxNotConnectedException.h"
#include "connection/TxTimeoutException.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

using namespace KestroException;

// A non-empty context is joined after exactly one blank, so an empty message with context "ctx"
// still gives " ctx". An empty context adds nothing, not even the blank.
TEST(TxExceptionTest, ContextIsAppendedAfterOneBlankAndCanBeCleared)
{
    struct Case
    {
        std::string message;
        std::string context;
        std::string expected;
    };
    const Case cases[] = {
        {"", "", ""},
        {"Read failed", "", "Read failed"},
        {"Read failed", "Read address: 0x10 size: 4", "Read failed Read address: 0x10 size: 4"},
        {"", "ctx", " ctx"},
    };
    for (const auto& c : cases) {
        TxException e(c.message);
        e.SetContext(c.context);
        EXPECT_EQ(std::string(e.what()), c.expected) << c.message << "|" << c.context;
        // Clearing with an empty string must give back the bare message, so the context is kept
        // apart from the message and not merged into it.
        e.SetContext("");
        EXPECT_EQ(std::string(e.what()), c.message);
    }
}

TEST(TxExceptionTest, CopyKeepsTextAndContext)
{
    // The copy must keep the error code, the fatal flag and the context added after construction,
    // not only the constructor's text.
    TxComException original("Socket failed", 10060, true);
    original.SetContext("at connect");
    const TxComException copy = original;
    EXPECT_STREQ(copy.what(), "Socket failed at connect");
    EXPECT_EQ(copy.GetErrorCode(), 10060);
    EXPECT_TRUE(copy.IsFatal());
}

TEST(TxExceptionTest, ConstructionFromCauseTakesItsTextWithoutContext)
{
    TxComException withContext("Timeout on read", 5, true);
    withContext.SetContext("Read address: 0x20 size: 8");

    struct Case
    {
        const char* name;
        std::function<TxException()> build;
        std::string expected;
    };
    // Building from a cause keeps only the cause's what() text. The context on withContext is
    // dropped, and a bare std::exception gives "Unknown exception".
    const Case cases[] = {
        {"plain std::exception", [] { return TxException(std::exception()); }, "Unknown exception"},
        {"standard exception", [] { return TxException(std::runtime_error("boom")); }, "boom"},
        {"family member with context",
         [&] { return TxException(static_cast<const std::exception&>(withContext)); },
         "Timeout on read"},
        {"config from plain", [] { return TxConfigException(std::exception(), false); }, "Unknown exception"},
        {"config from com", [&] { return TxConfigException(withContext, false); }, "Timeout on read"},
        {"com from logic_error", [] { return TxComException(std::logic_error("bad"), true); }, "bad"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(std::string(c.build().what()), c.expected) << c.name;
    }

    // The code 5 of withContext is not inherited: both wrapped exceptions report 0, and the fatal
    // flag comes only from the constructor argument.
    const TxConfigException wrapped(withContext, false);
    EXPECT_EQ(wrapped.GetErrorCode(), 0);
    EXPECT_FALSE(wrapped.IsFatal());
    const TxComException fromCause(std::runtime_error("x"), true);
    EXPECT_EQ(fromCause.GetErrorCode(), 0);
    EXPECT_TRUE(fromCause.IsFatal());
}

TEST(TxExceptionTest, OneFlagSubclassesAreComExceptionsWithCodeZero)
{
    struct Case
    {
        const char* name;
        std::function<void()> thrower;
        bool fatal;
    };
    // A thrower that returns reaches ADD_FAILURE. One whose exception is not a TxComException
    // escapes the loop, and gtest reports that as a failure.
    const Case cases[] = {
        {"timeout", [] { throw TxTimeoutException("Device busy", true); }, true},
        {"connection failed", [] { throw TxConnectionFailed("Open failed", true); }, true},
        {"not connected", [] { throw TxNotConnectedException("Not open", false); }, false},
        {"crc", [] { throw TxCrcException("CRC mismatch", false); }, false},
        {"config message", [] { throw TxConfigException("Scale is 1", false); }, false},
    };
    for (const auto& c : cases) {
        try {
            c.thrower();
            ADD_FAILURE() << c.name << " did not throw";
        } catch (const TxComException& e) {
            EXPECT_EQ(e.GetErrorCode(), 0) << c.name;
            EXPECT_EQ(e.IsFatal(), c.fatal) << c.name;
        }
    }
}

TEST(TxExceptionTest, InfoExceptionIsNotAComException)
{
    try {
        // The TxComException handler comes first. The TxException handler must be the one reached,
        // which shows TxInfoException is outside the com branch.
        throw TxInfoException("Invalid IP string");
    } catch (const TxComException&) {
        ADD_FAILURE() << "caught as TxComException";
    } catch (const TxException& e) {
        EXPECT_STREQ(e.what(), "Invalid IP string");
    }
}

TEST(TxExceptionTest, ContextSurvivesRethrowOfTheSameObject)
{
    try {
        try {
            throw TxTimeoutException("Timeout", false);
        } catch (TxComException& e) {
            // The context is set on the caught reference and a bare throw rethrows that same
            // object, so the outer handler, catching the more derived type, sees it.
            e.SetContext("Read address: 0x1f size: 2");
            throw;
        }
    } catch (const TxTimeoutException& e) {
        EXPECT_STREQ(e.what(), "Timeout Read address: 0x1f size: 2");
    }
}
