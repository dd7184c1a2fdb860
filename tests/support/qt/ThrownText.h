#pragma once

#include <QString>

namespace KestroTest {

// The text of the E that aCall throws, "<nothing thrown>" when it returns.
// Other exceptions pass through.
template <typename E, typename F>
QString ThrownText(F&& aCall)
{
    try {
        aCall();
    } catch (const E& error) {
        return QString::fromUtf8(error.what());
    }
    return QStringLiteral("<nothing thrown>");
}

} // namespace KestroTest
