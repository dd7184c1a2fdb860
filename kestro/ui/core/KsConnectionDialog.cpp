/*
 * Builds the connection dialog from the kind registry, with one combo entry per registered kind.
 * Selecting an entry creates that kind's widget and inserts it above the button box. The Connect
 * button is forwarded to the current widget. When that widget signals ConnectionCompleted, the
 * dialog stores the chosen index and accepts, and the caller then takes the controller through
 * Ui().
 */
#include "ui/core/KsConnectionDialog.h"

#include "ui/core/KsConnectionBaseV2.h"
#include "ui/core/KsConnectionWidget.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>

#include <algorithm>

KsConnectionDialog::KsConnectionDialog(QWidget* aParent)
    : QDialog(aParent)
    , mTypeLabel(new QLabel(tr("Select a connection type"), this))
    , mTypes(new QComboBox(this))
    , mButtonBox(new QDialogButtonBox(QDialogButtonBox::Cancel, this))
    , mConnectButton(new QPushButton(tr("Connect"), this))
    , mLayout(new QVBoxLayout())
{
    setWindowTitle(tr("Connection"));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    mButtonBox->addButton(mConnectButton, QDialogButtonBox::AcceptRole);

    const int count = static_cast<int>(KsConnectionBaseV2::GetTypeCount());
    // With zero or one kind the chooser is hidden; a single kind is still selected as index 0 and
    // its widget shown.
    if (count < 2) {
        mTypeLabel->hide();
        mTypes->hide();
    } else {
        mLayout->addWidget(mTypeLabel);
        mLayout->addWidget(mTypes);
    }
    mLayout->addWidget(mButtonBox);
    setLayout(mLayout);
    mLayout->setAlignment(Qt::AlignTop);

    for (int i = 0; i < count; ++i)
        mTypes->addItem(KsConnectionBaseV2::GetTypeName(static_cast<size_t>(i)));

    QSettings settings;
    settings.beginGroup(QLatin1String(sSettingsGroup));
    const int remembered = settings.value(QLatin1String(sTypeKey), 0).toInt();
    // The stored index is clamped to the current list, so 5 with three kinds gives 2; -1 leaves
    // nothing selected when no kind exists.
    mTypes->setCurrentIndex(count > 0 ? std::clamp(remembered, 0, count - 1) : -1);

    connect(mTypes, SIGNAL(currentIndexChanged(int)), this, SLOT(CBTypesCurrentIndexChanged(int)));
    connect(mConnectButton, &QPushButton::clicked, this, &KsConnectionDialog::PBConnectClicked);
    connect(mButtonBox, &QDialogButtonBox::rejected, this, &KsConnectionDialog::PBCancelClicked);

    // The index was set before the signal was connected, so the first widget is built by this
    // direct call.
    CBTypesCurrentIndexChanged(mTypes->currentIndex());
}

KsConnectionDialog::~KsConnectionDialog()
{
    // Deleting the kind widget here, before QDialog destroys its children, takes it out of the
    // child list, so it is freed only once.
    mConnectionWidget.reset();
}

KsSensorUi* KsConnectionDialog::Ui()
{
    return mConnectionWidget ? mConnectionWidget->Ui() : nullptr;
}

void KsConnectionDialog::CBTypesCurrentIndexChanged(int aIndex)
{
    // Without a registered kind there is no widget to show.
    if (aIndex < 0 || static_cast<size_t>(aIndex) >= KsConnectionBaseV2::GetTypeCount())
        return;
    if (mConnectionWidget)
        mLayout->removeWidget(mConnectionWidget.get());
    mConnectionWidget.reset(KsConnectionBaseV2::CreateWidget(static_cast<size_t>(aIndex), this));
    if (!mConnectionWidget)
        return;
    // Inserted just above the button box, which stays the layout's last item.
    mLayout->insertWidget(mLayout->count() - 1, mConnectionWidget.get());
    connect(mConnectionWidget.get(), &KsConnectionWidget::ConnectionCompleted, this,
            &KsConnectionDialog::ConnectionCompleted);
}

void KsConnectionDialog::PBConnectClicked()
{
    if (mConnectionWidget)
        mConnectionWidget->Connect();
}

void KsConnectionDialog::PBCancelClicked()
{
    reject();
}

void KsConnectionDialog::ConnectionCompleted()
{
    QSettings settings;
    settings.beginGroup(QLatin1String(sSettingsGroup));
    settings.setValue(QLatin1String(sTypeKey), mTypes->currentIndex());
    accept();
}
