#pragma once

#include "ui/core/KestroGlobal.h"
#include "ui/core/KsConnectionWidget.h"

#include "connection/KsEthernet.h"

#include <QBasicTimer>

#include <vector>

class QLineEdit;
class QPushButton;
class QTableWidget;
class QTableWidgetItem;

namespace KestroConnection {
class KsConnectionInfo;
}

// The connection-dialog widget of Ethernet sensors. It discovers sensors on
// the local networks by UDP broadcast (every 2 s; the answers are read 500 ms
// after each broadcast, so the GUI thread never waits for the network), lists
// them sorted by address, and connects the selected or typed sensor through
// the sensor-type registry. The address and port of the last successful
// connection are remembered.
class KESTRO_EXPORT KsConnectionEthernetWidget : public KsConnectionWidget
{
    Q_OBJECT

public:
    static const char* const sLastConnectionSection;
    static const char* const sLastConnectionSubSection;
    static const char* const sLastConnectionIP;
    static const char* const sLastConnectionPort;

    // The factory registered for the Ethernet connection kind.
    static KsConnectionWidget* Create(QWidget* aParent);

    explicit KsConnectionEthernetWidget(QWidget* aParent);
    ~KsConnectionEthernetWidget() override;

    KsSensorUi* Ui() override { return mSensorUi; }
    void Connect() override;

    // Discovery cadence: broadcast period and delay of the answers' read, in
    // milliseconds (2000 and 500). Tests shorten them.
    static void SetDiscoveryTimings(int aBroadcastPeriodMs, int aReadDelayMs);

protected:
    void timerEvent(QTimerEvent* aEvent) override;

private slots:
    void LWPortsItemActivated();
    void ItemChanged(QTableWidgetItem* aItem);
    void ConnectionInfoEdited();

private:
    void EnableRequests();
    void DisableRequests();
    void SendRequest();
    void ReadRequest(KsConnectionEthernetWidget* aWidget);
    void DeleteConnectionInfoList();
    // A single row holding the text in its first cell.
    void ShowTableError(const QString& aText, bool aRed);
    QPushButton* ConnectButton() const;

    KsSensorUi* mSensorUi = nullptr;
    QTableWidget* mDevices = nullptr;
    QLineEdit* mIpEdit = nullptr;
    QLineEdit* mPortEdit = nullptr;
    QBasicTimer mTimer;
    std::vector<KestroConnection::KsEthernet::BroadcastSocket> mSockets;
    std::vector<KestroConnection::KsConnectionInfo*> mConnectionInfos;

    static int sBroadcastPeriodMs;
    static int sReadDelayMs;
};
