/*
 * Runs the Ethernet connection widget in two phases that share the table, the edits and the
 * discovered descriptions. Discovery opens broadcast sockets and broadcasts at once, then again on
 * each timer tick. It reads the replies a fixed delay after each broadcast and rebuilds the table
 * rows and the owned description list together. Selecting a row copies its address and port into
 * the edits and sets the state of the dialog's Connect button. Connect stops discovery and turns
 * the matching description or the typed fields into a sensor through the sensor registry; on
 * failure it restarts discovery.
 */
#include "ui/core/KsConnectionEthernetWidget.h"

#include "ui/core/KsConnectionDialog.h"
#include "ui/core/KsSensorBase.h"
#include "ui/core/KsSensorUi.h"

#include "dialogs/TxMessageBox.h"

#include "connection/KsConnection.h"
#include "connection/KsConnectionFactory.h"
#include "connection/KsConnectionInfoEthernet.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QSettings>
#include <QTableWidget>
#include <QTimer>
#include <QTimerEvent>
#include <QVBoxLayout>

#include <memory>
#include <stdexcept>

using KestroConnection::KsConnectionInfoEthernet;

const char* const KsConnectionEthernetWidget::sLastConnectionSection = "LastEthernetConnection";
const char* const KsConnectionEthernetWidget::sLastConnectionSubSection = "KestroAutoConnectionWidget";
const char* const KsConnectionEthernetWidget::sLastConnectionIP = "LastEthernetConnectionIP";
const char* const KsConnectionEthernetWidget::sLastConnectionPort = "LastEthernetConnectionPort";

// The period is read when discovery starts, the read delay at each broadcast.
int KsConnectionEthernetWidget::sBroadcastPeriodMs = 2000;
int KsConnectionEthernetWidget::sReadDelayMs = 500;

namespace {

// Widths of the IP, Port, Device Type and Name columns; their sum, 427, plus both table frames
// gives the table's minimum width.
constexpr int kColumnWidths[] = {100, 50, 127, 150};

// Row colour by reported state code; only black rows can enable Connect, see ItemChanged.
QColor StateColor(uint32_t aState)
{
    switch (aState) {
    case 1:
        return Qt::black;
    case 2:
        return Qt::blue;
    case 0:
        return Qt::darkMagenta;
    default:
        return Qt::red;
    }
}

// The probe and the connections of a description free it with themselves.
struct ConnectionDeleter
{
    void operator()(KestroConnection::KsConnection* aConnection) const
    {
        // Marking the connection as owner makes its deletion also free the description it was
        // created with.
        aConnection->SetOwner(true);
        delete aConnection;
    }
};

} // namespace

// Matches the widget factory signature that RegisterType expects.
KsConnectionWidget* KsConnectionEthernetWidget::Create(QWidget* aParent)
{
    return new KsConnectionEthernetWidget(aParent);
}

void KsConnectionEthernetWidget::SetDiscoveryTimings(int aBroadcastPeriodMs, int aReadDelayMs)
{
    sBroadcastPeriodMs = aBroadcastPeriodMs;
    sReadDelayMs = aReadDelayMs;
}

KsConnectionEthernetWidget::KsConnectionEthernetWidget(QWidget* aParent)
    : KsConnectionWidget(aParent)
{
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("Sensor(s) available on network"), this));
    mDevices = new QTableWidget(0, 4, this);
    mDevices->setHorizontalHeaderLabels({tr("IP"), tr("Port"), tr("Device Type"), tr("Name")});
    for (int column = 0; column < 4; ++column)
        mDevices->setColumnWidth(column, kColumnWidths[column]);
    mDevices->setEditTriggers(QAbstractItemView::NoEditTriggers);
    mDevices->setSelectionBehavior(QAbstractItemView::SelectRows);
    mDevices->setSelectionMode(QAbstractItemView::SingleSelection);
    mDevices->horizontalHeader()->setHighlightSections(false);
    mDevices->verticalHeader()->hide();
    layout->addWidget(mDevices);

    auto* fields = new QHBoxLayout();
    fields->addWidget(new QLabel(tr("IP address: "), this));
    mIpEdit = new QLineEdit(this);
    fields->addWidget(mIpEdit);
    fields->addWidget(new QLabel(tr("Port: "), this));
    mPortEdit = new QLineEdit(this);
    mPortEdit->setMaximumWidth(50);
    fields->addWidget(mPortEdit);
    layout->addLayout(fields);

    const QString octet = QStringLiteral("(?:[0-1]?[0-9]?[0-9]|2[0-4][0-9]|25[0-5])");
    const QString address =
        QStringLiteral("^") + octet + QStringLiteral("\\.") + octet + QStringLiteral("\\.") + octet +
        QStringLiteral("\\.") + octet + QStringLiteral("$");
    mIpEdit->setValidator(new QRegularExpressionValidator(QRegularExpression(address), mIpEdit));

    // The edits start with the address and port of the last successful connection, and stay empty
    // when none was stored.
    QSettings settings;
    settings.beginGroup(QLatin1String(sLastConnectionSection));
    settings.beginGroup(QLatin1String(sLastConnectionSubSection));
    mIpEdit->setText(settings.value(QLatin1String(sLastConnectionIP), QString()).toString());
    mPortEdit->setText(settings.value(QLatin1String(sLastConnectionPort), QString()).toString());
    settings.endGroup();
    settings.endGroup();

    connect(mDevices, &QTableWidget::itemDoubleClicked, this, &KsConnectionEthernetWidget::LWPortsItemActivated);
    connect(mDevices, &QTableWidget::currentItemChanged, this, &KsConnectionEthernetWidget::ItemChanged);
    connect(mIpEdit, &QLineEdit::textEdited, this, &KsConnectionEthernetWidget::ConnectionInfoEdited);
    connect(mPortEdit, &QLineEdit::textEdited, this, &KsConnectionEthernetWidget::ConnectionInfoEdited);

    // Discovery runs from construction until Connect or destruction stops it.
    EnableRequests();

    int width = 2 * mDevices->frameWidth();
    for (int column : kColumnWidths)
        width += column;
    mDevices->setMinimumWidth(width);
}

KsConnectionEthernetWidget::~KsConnectionEthernetWidget()
{
    // Descriptions still listed are freed before the timer stops and the sockets close.
    DeleteConnectionInfoList();
    DisableRequests();
}

QPushButton* KsConnectionEthernetWidget::ConnectButton() const
{
    // The Connect button belongs to the dialog; without a KsConnectionDialog parent there is none,
    // and the selection handlers leave buttons alone.
    auto* dialog = qobject_cast<KsConnectionDialog*>(parentWidget());
    return dialog != nullptr ? dialog->GetConnectButton() : nullptr;
}

// ---- Discovery ------------------------------------------------------------------

void KsConnectionEthernetWidget::ShowTableError(const QString& aText, bool aRed)
{
    mDevices->clearContents();
    mDevices->setRowCount(1);
    auto* item = new QTableWidgetItem(aText);
    if (aRed) {
        item->setForeground(QBrush(Qt::red));
        // A red error row cannot be selected; an uncoloured one can, but ItemChanged ignores it
        // because the row has no port cell.
        item->setFlags(Qt::NoItemFlags);
    }
    mDevices->setItem(0, 0, item);
}

void KsConnectionEthernetWidget::EnableRequests()
{
    try {
        // Without sockets the error stays in the table and no timer starts, so discovery resumes
        // only through a later EnableRequests.
        mSockets = KestroConnection::KsEthernet::OpenBroadcastSockets();
    } catch (const std::exception& e) {
        ShowTableError(tr(e.what()), false);
        return;
    }
    SendRequest();
    // The first broadcast goes out immediately; the timer repeats it every period.
    mTimer.start(sBroadcastPeriodMs, this);
}

void KsConnectionEthernetWidget::SendRequest()
{
    try {
        KestroConnection::KsEthernet::BroadcastDiscoveryRequest(mSockets, false);
    } catch (const std::exception& e) {
        ShowTableError(QString::fromUtf8(e.what()), true);
        return;
    }
    // The replies are read after the delay instead of waiting here, and each broadcast schedules
    // its own read.
    QTimer::singleShot(sReadDelayMs, this, [this]() { ReadRequest(this); });
}

void KsConnectionEthernetWidget::timerEvent(QTimerEvent* aEvent)
{
    // Only the discovery timer triggers a broadcast; other timer events are ignored.
    if (aEvent->timerId() == mTimer.timerId() && mTimer.isActive())
        SendRequest();
}

void KsConnectionEthernetWidget::ReadRequest(KsConnectionEthernetWidget* aWidget)
{
    if (aWidget == nullptr)
        return;
    std::vector<KestroConnection::KsConnectionInfo*> replies;
    try {
        replies = KestroConnection::KsEthernet::ReadDiscoveryReplies(mSockets);
    } catch (const std::exception& e) {
        ShowTableError(QString::fromUtf8(e.what()), true);
        return;
    }

    QString selected;
    const QList<QTableWidgetItem*> selection = mDevices->selectedItems();
    if (!selection.isEmpty())
        selected = selection.first()->text();
    // The IP cell of the selected row, whichever cell was reported first.
    if (!selection.isEmpty()) {
        if (QTableWidgetItem* ip = mDevices->item(selection.first()->row(), 0))
            selected = ip->text();
    }

    // The previous descriptions are freed only once new replies were read, so a failed read leaves
    // the list as it was.
    mDevices->clearContents();
    mDevices->setRowCount(static_cast<int>(replies.size()));
    DeleteConnectionInfoList();

    int row = 0;
    for (KestroConnection::KsConnectionInfo* reply : replies) {
        auto* ethernet = dynamic_cast<KsConnectionInfoEthernet*>(reply);
        // A reply that is not an Ethernet description counts as state 0, device type 0 and port 0.
        const uint32_t state = ethernet != nullptr ? ethernet->GetStateCode() : 0;
        const uint16_t deviceType = ethernet != nullptr ? ethernet->GetDeviceType() : 0;
        const uint32_t port = ethernet != nullptr ? ethernet->GetPort() : 0;
        QColor color = StateColor(state);
        QString name = KsSensorBase::GetSensorTypeFromId(deviceType);
        // An unregistered device type overrides the state colour with magenta, which also keeps
        // the row from enabling Connect.
        if (name.isEmpty()) {
            color = Qt::magenta;
            name = tr("Unknown device");
        }
        const QString address = QString::fromStdString(reply->GetAddress());
        const QString texts[] = {tr(reply->GetAddress().c_str()), QString::number(port),
                                 name, tr(reply->GetDisplayName().c_str())};
        QTableWidgetItem* nameItem = nullptr;
        for (int column = 0; column < 4; ++column) {
            auto* item = new QTableWidgetItem(texts[column]);
            item->setForeground(QBrush(color));
            mDevices->setItem(row, column, item);
            nameItem = item;
        }
        // The row whose address equals the previously selected IP becomes current again, which
        // lets ItemChanged refill the edits and the button state.
        if (!selected.isEmpty() && selected == address)
            mDevices->setCurrentItem(nameItem);
        // The list owns each reply until the next refresh, Connect or destruction frees or takes
        // it.
        mConnectionInfos.push_back(reply);
        ++row;
    }
    mDevices->sortItems(0, Qt::AscendingOrder);
}

void KsConnectionEthernetWidget::DeleteConnectionInfoList()
{
    for (KestroConnection::KsConnectionInfo* info : mConnectionInfos)
        delete info;
    mConnectionInfos.clear();
}

void KsConnectionEthernetWidget::DisableRequests()
{
    mTimer.stop();
    for (auto& socket : mSockets) {
        // Sockets already invalid are skipped; a failed close is reported, but the remaining
        // sockets are still closed and the list is emptied.
        if (socket.mSocket == KestroConnection::KsEthernet::INVALID_SOCKET_HANDLE)
            continue;
        try {
            socket.mSocket = KestroConnection::KsEthernet::CloseSocket(socket.mSocket);
        } catch (const std::exception& e) {
            TxMessageBox::ShowWarning(parentWidget(), QString::fromUtf8(e.what()));
        }
    }
    mSockets.clear();
}

// ---- Selection --------------------------------------------------------------------

void KsConnectionEthernetWidget::ItemChanged(QTableWidgetItem* aItem)
{
    if (aItem == nullptr)
        return;
    // Whichever cell became current, the IP and port are read from columns 0 and 1 of its row; a
    // single-cell error row has no port and is ignored.
    QTableWidgetItem* ip = mDevices->item(aItem->row(), 0);
    QTableWidgetItem* port = mDevices->item(aItem->row(), 1);
    if (ip == nullptr || port == nullptr)
        return;
    mIpEdit->setText(ip->text());
    mPortEdit->setText(port->text());
    const QBrush brush = ip->foreground();
    // Connect is enabled only for a solid black IP cell, that is state 1 with a known device type;
    // blue, red or magenta rows disable it until a field is edited.
    const bool black = brush.style() == Qt::SolidPattern && brush.color() == QColor(Qt::black);
    if (QPushButton* button = ConnectButton())
        button->setEnabled(black);
}

void KsConnectionEthernetWidget::ConnectionInfoEdited()
{
    // Dropping the selection keeps the next refresh from reselecting a row and overwriting what
    // the operator typed.
    mDevices->setCurrentItem(nullptr);
    mDevices->clearSelection();
    if (QPushButton* button = ConnectButton())
        button->setEnabled(true);
}

void KsConnectionEthernetWidget::LWPortsItemActivated()
{
    // A double click connects only when a click on Connect could.
    QPushButton* button = ConnectButton();
    if (button != nullptr && button->isEnabled())
        Connect();
}

// ---- Connect ----------------------------------------------------------------------------

void KsConnectionEthernetWidget::Connect()
{
    // Discovery stops first, so no broadcast goes out while the connection is being set up.
    DisableRequests();

    const std::string ip = mIpEdit->text().toStdString();
    std::unique_ptr<KsConnectionInfoEthernet> info;
    // The first discovered description with the typed address leaves the list, so later cleanup
    // cannot free it, and its own port is used unless its type must be probed. A match that is not
    // an Ethernet description is freed, and the edits are used instead.
    for (auto it = mConnectionInfos.begin(); it != mConnectionInfos.end(); ++it) {
        if ((*it)->GetAddress() == ip) {
            info.reset(dynamic_cast<KsConnectionInfoEthernet*>(*it));
            if (!info)
                delete *it;
            mConnectionInfos.erase(it);
            break;
        }
    }

    // A typed address and port, read from the two edits.
    auto fromEdits = [this, &ip]() -> std::unique_ptr<KsConnectionInfoEthernet> {
        bool isNumber = false;
        // Base 10 only: "502" passes, while "0", "70000" and "0x1F6" give null.
        const unsigned port = mPortEdit->text().toUInt(&isNumber, 10);
        if (!isNumber || port < 1 || port > 65535)
            return nullptr;
        return std::make_unique<KsConnectionInfoEthernet>(ip, port, std::string(),
                                                          KestroConnection::CONNECTION_ETHERNET);
    };

    if (!info) {
        if (mIpEdit->text().isEmpty() || mPortEdit->text().isEmpty()) {
            TxMessageBox::ShowWarning(parentWidget(), tr("Select a device in the list or fill the IP and port fields."));
            return;
        }
        info = fromEdits();
        if (!info) {
            // Another port would be reached than the one typed.
            TxMessageBox::ShowWarning(parentWidget(), tr("The port must be a number from 1 to 65535."));
            EnableRequests();
            return;
        }
    }

    try {
        // A description reporting device type 0 first has its type read from the sensor over a
        // short-lived probe connection.
        if (info->GetDeviceType() == 0) {
            uint16_t deviceType = 0;
            {
                // The probe is freed together with its description when the block ends, also when
                // Connect or GetDeviceType throws.
                std::unique_ptr<KestroConnection::KsConnection, ConnectionDeleter> probe(
                    KestroConnection::KsConnectionFactory::CreateConnection(info.get(), nullptr, 0));
                if (!probe)
                    throw std::runtime_error(tr("Cannot connect to this sensor").toStdString());
                // The probe frees the first description with itself.
                info.release();
                probe->Connect();
                deviceType = probe->GetDeviceType();
                probe->Disconnect();
            }
            // The first description was freed with the probe, so a new one is built from the edits
            // and given the probed type.
            info = fromEdits();
            if (!info)
                throw std::runtime_error(tr("The port must be a number from 1 to 65535.").toStdString());
            info->SetDeviceType(deviceType);
        }

        // Read here because the release below leaves info empty.
        const unsigned deviceType = info->GetDeviceType();
        // The description passes to the registry.
        KsSensorBase* sensor = KsSensorBase::CreateKCSensor(info.release(), deviceType);
        if (sensor == nullptr)
            throw std::runtime_error(tr("Cannot connect to this sensor").toStdString());
        // The controller takes the model over.
        mSensorUi = sensor->CreateSensorUi();
        // Without a controller nothing owns the sensor, so it is deleted before the error is
        // raised.
        if (mSensorUi == nullptr) {
            delete sensor;
            throw std::runtime_error(tr("Cannot connect to this sensor").toStdString());
        }

        // The address and port are remembered only after a controller exists, under the groups the
        // constructor reads.
        QSettings settings;
        settings.beginGroup(QLatin1String(sLastConnectionSection));
        settings.beginGroup(QLatin1String(sLastConnectionSubSection));
        settings.setValue(QLatin1String(sLastConnectionIP), mIpEdit->text());
        settings.setValue(QLatin1String(sLastConnectionPort), mPortEdit->text());
        settings.endGroup();
        settings.endGroup();

        // The dialog answers by saving the kind and accepting; Ui() then returns mSensorUi.
        emit ConnectionCompleted();
    } catch (const std::exception& e) {
        // Every failure is shown to the operator, and discovery restarts so the list refills.
        TxMessageBox::ShowError(parentWidget(), e);
        EnableRequests();
    }
}
