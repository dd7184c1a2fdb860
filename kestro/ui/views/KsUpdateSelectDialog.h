#pragma once

#include "ui/core/KestroGlobal.h"

#include "dialogs/TxDialog.h"

#include <QList>
#include <QString>

class QDialogButtonBox;
class QGroupBox;
class QLineEdit;
class QRadioButton;

// The choice of a firmware update: which software part of the sensor (among
// the software types the sensor controller offers) and the update file.
// After exec() returns accepted, SoftwareType() and File() hold the choice.
// The file dialog starts in the folder it last ended in (settings group
// "UpdateSelect", key "Directory").
class KESTRO_EXPORT KsUpdateSelectDialog : public TxDialog
{
    Q_OBJECT

public:
    // Software type codes and their buttons, in button order.
    static constexpr uchar sFpga = 2;
    static constexpr uchar sCpu = 1;
    static constexpr uchar sFactory = 3;
    static constexpr uchar sAsic = 5;
    static constexpr uchar sCarrierBoard = 6;

    static constexpr const char* sSettingsGroup = "UpdateSelect";
    static constexpr const char* sDirectoryKey = "Directory";

    KsUpdateSelectDialog(QWidget* aParent, QList<uchar> aSoftwareTypes, const QList<QString>& aFileFilters);
    ~KsUpdateSelectDialog() override;

    uchar SoftwareType() const { return mSoftwareType; }
    const QString& File() const { return mFile; }

    // The type buttons in button order (hidden ones included).
    const QList<QRadioButton*>& TypeButtons() const { return mTypeButtons; }
    QGroupBox* TypeGroup() const { return mTypeGroup; }
    QLineEdit* FileEdit() const { return mFileEdit; }

public slots:
    void PBBrowseClicked();
    void ButtonBoxAccepted();
    void ButtonBoxRejected();

private:
    QLineEdit* mFileEdit = nullptr;
    QGroupBox* mTypeGroup = nullptr;
    // In button order: FPGA, CPU, Factory, ASIC, Carrier board.
    QList<QRadioButton*> mTypeButtons;
    QDialogButtonBox* mButtonBox = nullptr;

    uchar mSoftwareType = 0;
    QString mFile;
    QList<QString> mFileFilters;
};
