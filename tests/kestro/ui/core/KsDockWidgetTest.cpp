/*
 * Tests KsDockWidget through TestDock, a minimal subclass that returns a fixed PermanentId. The
 * tests cover the process-wide Id counter, flag storage, actions kept per index, what closing does
 * to those actions, and reading the Docking_Enable setting. Qt Test runs the slots in declaration
 * order, and IdsCountFromOne depends on that because it must build the first docks of the process.
 */
#include "ui/core/KsDockWidget.h"

#include "SettingsIsolation.h"

#include <QAction>
#include <QMainWindow>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

namespace {

// PermanentId is overridden with a constant, 42. The tests check only Id(), which comes from a
// separate counter.
class TestDock : public KsDockWidget
{
public:
    using KsDockWidget::KsDockWidget;
    unsigned PermanentId() const override { return 42; }
};

} // namespace

class KsDockWidgetTest : public QObject
{
    Q_OBJECT

private slots:
    void IdsCountFromOne();
    void AssociatedActions();
    void CloseUnchecksActionsAndSignals();
    void DockingDisabled();

private:
    KestroTest::SettingsIsolation mSettings;
};

void KsDockWidgetTest::IdsCountFromOne()
{
    // The first docks of the process.
    TestDock first;
    // The expected ids 1 and 2 hold only if no dock was built earlier, so this slot has to stay
    // first.
    TestDock second;
    QCOMPARE(first.Id(), 1);
    QCOMPARE(second.Id(), 2);
    QCOMPARE(first.Flags(), 0u);
    first.SetFlags(5);
    QCOMPARE(first.Flags(), 5u);

    // The counter never hands out 0 when it wraps around.
    const int saved = KsDockWidget::sNextId;
    // The counter is set to -1, so the next value would be 0. The expected Id of 1 shows that 0 is
    // skipped. The saved value is restored afterwards so later docks keep counting normally.
    KsDockWidget::sNextId = -1;
    TestDock wrapped;
    QCOMPARE(wrapped.Id(), 1);
    KsDockWidget::sNextId = saved;
}

void KsDockWidgetTest::AssociatedActions()
{
    TestDock dock;
    QAction first;
    QAction second;
    QCOMPARE(dock.AssociatedAction(0), nullptr);
    dock.SetAssociatedAction(0, &first);
    // Setting the same index again replaces the action rather than adding a second one. Index 1
    // was never set, so it reads back as nullptr.
    dock.SetAssociatedAction(0, &second);
    QCOMPARE(dock.AssociatedAction(0), &second);
    QCOMPARE(dock.AssociatedAction(1), nullptr);
}

void KsDockWidgetTest::CloseUnchecksActionsAndSignals()
{
    TestDock dock;
    QAction first;
    QAction second;
    for (QAction* action : {&first, &second}) {
        action->setCheckable(true);
        action->setChecked(true);
    }
    dock.SetAssociatedAction(0, &first);
    // Indexes 0 and 3 leave gaps, and closing must still reach both actions.
    dock.SetAssociatedAction(3, &second);
    dock.show();
    QSignalSpy closed(&dock, &KsDockWidget::Closed);
    QVERIFY(dock.close());
    QVERIFY(!first.isChecked());
    QVERIFY(!second.isChecked());
    QCOMPARE(closed.size(), 1);
    // Closed carries the dock that was closed, as its only argument.
    QCOMPARE(closed[0][0].value<KsDockWidget*>(), &dock);
}

void KsDockWidgetTest::DockingDisabled()
{
    TestDock before;
    // `before` is built before the setting changes, so it keeps all areas. This shows the setting
    // is read when a dock is constructed. The key is removed before the checks so that later docks
    // see the default.
    QSettings().setValue(QStringLiteral("Docking_Enable"), false);
    TestDock after;
    QSettings().remove(QStringLiteral("Docking_Enable"));
    QCOMPARE(after.allowedAreas(), Qt::NoDockWidgetArea);
    QCOMPARE(before.allowedAreas(), Qt::AllDockWidgetAreas);
}

QTEST_MAIN(KsDockWidgetTest)
#include "KsDockWidgetTest.moc"
