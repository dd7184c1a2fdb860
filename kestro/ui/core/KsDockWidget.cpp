/*
 * Gives each dock a nonzero running id and applies the docking setting. It also keeps keyed
 * actions, which closing the dock unchecks before it emits Closed.
 */
#include "ui/core/KsDockWidget.h"

#include <QAction>
#include <QSettings>

int KsDockWidget::sNextId = 0;

KsDockWidget::KsDockWidget(QWidget* aParent)
    : QDockWidget(aParent)
{
    // Unsigned arithmetic: the counter wraps around without overflow, and 0
    // is skipped.
    sNextId = static_cast<int>(static_cast<unsigned>(sNextId) + 1u);
    if (sNextId == 0) {
        ++sNextId;
    }
    mId = sNextId;

    // Docking is on unless the setting is stored as false; with no allowed area the dock can only
    // float.
    if (!QSettings().value(QStringLiteral("Docking_Enable"), true).toBool()) {
        setAllowedAreas(Qt::NoDockWidgetArea);
    }
}

KsDockWidget::~KsDockWidget() = default;

void KsDockWidget::SetFlags(unsigned aFlags)
{
    mFlags = aFlags;
}

void KsDockWidget::SetAssociatedAction(size_t aKey, QAction* aAction)
{
    mAssociatedActions[aKey] = aAction;
}

QAction* KsDockWidget::AssociatedAction(size_t aKey) const
{
    const auto found = mAssociatedActions.find(aKey);
    return found == mAssociatedActions.end() ? nullptr : found->second;
}

void KsDockWidget::closeEvent(QCloseEvent* aEvent)
{
    QDockWidget::closeEvent(aEvent);
    // Null entries are skipped; each stored action is unchecked before Closed lets receivers
    // delete the dock.
    for (const auto& [key, action] : mAssociatedActions) {
        Q_UNUSED(key);
        if (action) {
            action->setChecked(false);
        }
    }
    emit Closed(this);
}
