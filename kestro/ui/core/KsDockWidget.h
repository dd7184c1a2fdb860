#pragma once

#include "ui/core/KestroGlobal.h"

#include <QDockWidget>

#include <cstddef>
#include <cstdint>
#include <unordered_map>

class QAction;

// Base of every dock window of the plugin. Each instance gets a process-wide
// id (1, 2, 3 ... from the library's load, never 0); PermanentId names the
// window type, stable across runs. Closing the dock unchecks its associated
// actions and emits Closed, after which receivers may delete it. When the
// operator disabled docking ("Docking_Enable" false), new docks only float.
class KESTRO_EXPORT KsDockWidget : public QDockWidget
{
    Q_OBJECT

public:
    explicit KsDockWidget(QWidget* aParent = nullptr);
    ~KsDockWidget() override;

    // 1 device state, 2 debug, 3 trace, 4 echoes table, 5 replay,
    // 6 serial-port viewer, 7 2D matrix, 8 3D viewer; plugins may add more.
    virtual unsigned PermanentId() const = 0;
    virtual void SetFlags(unsigned aFlags);

    int Id() const { return mId; }
    unsigned Flags() const { return mFlags; }

    // Stores the action under the key (replacing an earlier one); not owned.
    void SetAssociatedAction(size_t aKey, QAction* aAction);
    // Null when no action is stored under the key.
    QAction* AssociatedAction(size_t aKey) const;

    static int sNextId;

signals:
    void Closed(KsDockWidget* aWidget);

protected:
    void closeEvent(QCloseEvent* aEvent) override;

private:
    std::unordered_map<size_t, QAction*> mAssociatedActions;
    int mId = 0;
    uint32_t mFlags = 0;
};
