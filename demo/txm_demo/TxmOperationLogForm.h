#pragma once

#include "ui/core/KsDockWidget.h"

#include <QPointer>

class KsOperationLog;

// The "Operation Log" window of the demonstration board: shows the
// controller's operation log, which outlives the window (closing and opening
// it again keeps the lines).
class TxmOperationLogForm : public KsDockWidget
{
    Q_OBJECT

public:
    static constexpr unsigned sPermanentId = 100;

    // The log stays the caller's; it is handed back (without parent) when
    // the window goes.
    TxmOperationLogForm(KsOperationLog* aLog, QWidget* aParent);
    ~TxmOperationLogForm() override;

    unsigned PermanentId() const override { return sPermanentId; }

private:
    QPointer<KsOperationLog> mLog;
};
