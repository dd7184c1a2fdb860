#pragma once

#include "core/TavrixGlobal.h"

#include <QObject>

class TxPreferencesDialog;

// Announces a preferences dialog being built, so every component with
// settings can add its pages (TxPreferencesDialog::AddPage) and connect to the
// dialog's Closed signal.
class TAVRIX_EXPORT TxPreferenceSignaler : public QObject
{
    Q_OBJECT

public:
    TxPreferenceSignaler();
    ~TxPreferenceSignaler() override;

signals:
    void Open(TxPreferencesDialog* aForm);
};
