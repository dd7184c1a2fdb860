#pragma once

#include "ui/core/KestroGlobal.h"

#include <QDialog>

#include <memory>

class KsConnectionWidget;
class KsSensorUi;
class QComboBox;
class QDialogButtonBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

// The modal dialog of Device > Connect: it lists the registered connection
// kinds, shows the chosen kind's widget and accepts once that widget reports
// a completed connection. The kind chosen last is remembered (group
// "ConnectionDialog", key "Type").
class KESTRO_EXPORT KsConnectionDialog : public QDialog
{
    Q_OBJECT

public:
    static constexpr const char* sSettingsGroup = "ConnectionDialog";
    static constexpr const char* sTypeKey = "Type";

    explicit KsConnectionDialog(QWidget* aParent);
    ~KsConnectionDialog() override;

    // The controller of the kind widget's last successful connection, null
    // when there is none; the caller takes it over.
    KsSensorUi* Ui();
    QPushButton* GetConnectButton() { return mConnectButton; }

private slots:
    void CBTypesCurrentIndexChanged(int aIndex);
    void PBConnectClicked();
    void PBCancelClicked();
    void ConnectionCompleted();

private:
    QLabel* mTypeLabel = nullptr;
    QComboBox* mTypes = nullptr;
    QDialogButtonBox* mButtonBox = nullptr;
    QPushButton* mConnectButton = nullptr;
    QVBoxLayout* mLayout = nullptr;
    std::unique_ptr<KsConnectionWidget> mConnectionWidget;
};
