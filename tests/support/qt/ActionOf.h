#pragma once

#include <QAction>
#include <QObject>
#include <QString>

namespace KestroTest {

// The first action under aOwner whose text is aText; null when none.
inline QAction* ActionOf(QObject* aOwner, const QString& aText)
{
    for (QAction* action : aOwner->findChildren<QAction*>()) {
        if (action->text() == aText)
            return action;
    }
    return nullptr;
}

} // namespace KestroTest
