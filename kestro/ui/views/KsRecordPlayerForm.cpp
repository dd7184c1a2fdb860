#include "ui/views/KsRecordPlayerForm.h"

#include "ui/core/KsHost.h"
#include "ui/core/KsSensorBase.h"
#include "ui/core/KsSensorUi.h"
#include "ui/core/KsStaticUi.h"

#include "dialogs/TxMessageBox.h"

#include "record/KsPrvRecordPlayer.h"
#include "record/KsRecordPlayer.h"

#include <stdexcept>
#include <string>

KsRecordPlayerForm::KsRecordPlayerForm(QWidget* aParent)
    : KsDockWidget(aParent)
{
    setWindowTitle(tr("Record Replay"));
}

KsRecordPlayerForm::~KsRecordPlayerForm()
{
    DropRecord();
}

void KsRecordPlayerForm::DropRecord()
{
    KsStaticUi* statics = KsStaticUi::Singleton();
    if (statics != nullptr && mInstalledUi && statics->mUi.get() == mInstalledUi.data())
        statics->mUi.reset();
    mInstalledUi.clear();
    mRecordPlayer.reset();
}

void KsRecordPlayerForm::LoadRecord(const QString& aPath)
{
    KsStaticUi* statics = KsStaticUi::Singleton();
    try {
        // The previous sensor goes first, live or replayed, then its player.
        statics->mUi.reset();
        mInstalledUi.clear();
        mRecordPlayer.reset();

        const std::string path = aPath.toStdString();
        const uint32_t typeId = KestroRecord::KsPrvRecordPlayer::GetRecordSensorTypeId(path);
        mRecordPlayer = KsSensorBase::CreateRecordPlayer(typeId, path);
        if (!mRecordPlayer)
            throw std::runtime_error(tr("Cannot instanciate a record player for this recording").toStdString());

        // The model only refers to the player's sensor.
        KsSensorBase* model = KsSensorBase::CreateKCSensor(*mRecordPlayer);
        if (model == nullptr)
            throw std::runtime_error(tr("Cannot instanciate a sensor for this recording").toStdString());
        model->ReleaseSDKSensor();
        // The controller takes the model over.
        KsSensorUi* ui = model->CreateSensorUi();
        if (ui == nullptr) {
            delete model;
            throw std::runtime_error(tr("Cannot instanciate a sensor for this recording").toStdString());
        }
        statics->mUi.reset(ui);
        mInstalledUi = ui;

        KsStaticUi::Host()->SetWindowTitleSuffix(ui->GetSensor()->GetSensorTypeName());
        ui->Setup();
    } catch (const std::exception& e) {
        TxMessageBox::ShowError(this, e);
        // The controller refers to the player's sensor: it goes first.
        DropRecord();
        return;
    }

    // The first frame; a record without one simply stays where it is.
    try {
        mRecordPlayer->ReadNext();
    } catch (const std::out_of_range&) {
    } catch (const std::exception& e) {
        TxMessageBox::ShowError(this, e);
    }
}
