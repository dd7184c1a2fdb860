#pragma once

#include <gtest/gtest.h>

#include <exception>
#include <string>

namespace KestroTest {

// The text of the std::exception that aCall throws, or "" when it returns.
// An exception without text reads "<exception without text>", so "" always
// means that the call went through.
template <typename F>
std::string MessageOf(F&& aCall)
{
    try {
        aCall();
    } catch (const std::exception& e) {
        const std::string text = e.what();
        return text.empty() ? "<exception without text>" : text;
    }
    return "";
}

// aCall must throw an E whose text is aText; other exceptions pass through.
template <typename E, typename F>
void ExpectError(F&& aCall, const std::string& aText)
{
    try {
        aCall();
        ADD_FAILURE() << "no exception, expected: " << aText;
    } catch (const E& error) {
        EXPECT_EQ(std::string(error.what()), aText);
    }
}

} // namespace KestroTest
