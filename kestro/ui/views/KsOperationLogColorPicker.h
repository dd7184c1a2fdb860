#pragma once

#include "ui/core/KestroGlobal.h"
#include "ui/views/KsOperationLog.h"

#include <QDialog>

#include <map>

class QGridLayout;

// The operation log's colour dialog: one row per text type with its
// description, a visibility box and a colour button. OK and Apply emit
// Apply(); the log then takes GetTextTypes() and redraws.
class KESTRO_EXPORT KsOperationLogColorPicker : public QDialog
{
    Q_OBJECT

public:
    KsOperationLogColorPicker(const std::map<int, KsOperationLog::sTextType>& aTypes, QWidget* aParent);

    std::map<int, KsOperationLog::sTextType> GetTextTypes() const;

    // Still QDialog's accept slot: the override declares no slot of its own.
    void accept() override;

signals:
    void Apply();

private:
    void AddRow(int aId, const KsOperationLog::sTextType& aType);

    QGridLayout* mGrid = nullptr;
};
