#pragma once

#include "errorlog/TxErrorLogForm.h"

#include <QStringList>
#include <QTableWidget>

namespace KestroTest {

// The message column of every row of the error log (after TxErrorLogForm::Init).
inline QStringList ErrorLogMessages()
{
    QStringList messages;
    const auto* table = TxErrorLogForm::Singleton()->findChild<QTableWidget*>();
    for (int row = 0; row < table->rowCount(); ++row) {
        const QTableWidgetItem* item = table->item(row, table->columnCount() - 1);
        messages << (item != nullptr ? item->text() : QString());
    }
    return messages;
}

// How many rows of the error log start with aText.
inline int ErrorLogCount(const QString& aText)
{
    int count = 0;
    for (const QString& message : ErrorLogMessages()) {
        count += message.startsWith(aText) ? 1 : 0;
    }
    return count;
}

} // namespace KestroTest
