#pragma once

#include "ui/views/KsTraceWidget.h"

#include <QString>

#include <algorithm>
#include <cmath>
#include <vector>

// Where a trace's pulse stands against the echo marked on it.

// The highest sample of aPoints, which is not empty.
inline const KsTraceWidget::Point& KsTracePeak(const std::vector<KsTraceWidget::Point>& aPoints)
{
    return *std::max_element(aPoints.begin(), aPoints.end(),
                             [](const auto& aLeft, const auto& aRight) { return aLeft.y < aRight.y; });
}

// Empty when the pulse whose highest sample is aPeak stands within aStep of
// aMark's echo distance; otherwise where both stand.
inline QString KsPulseOffEcho(const KsTraceWidget::Detection& aMark, const KsTraceWidget::Point& aPeak, float aStep)
{
    if (std::abs(aPeak.x - aMark.distance) <= aStep)
        return {};
    return QStringLiteral("channel %1: pulse at %2 m, echo at %3 m").arg(aMark.channel).arg(aPeak.x).arg(aMark.distance);
}
