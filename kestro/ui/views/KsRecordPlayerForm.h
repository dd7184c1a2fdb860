#pragma once

#include "ui/core/KestroGlobal.h"
#include "ui/core/KsDockWidget.h"

#include <QPointer>
#include <QString>

#include <memory>

class KsSensorUi;

namespace KestroRecord {
class KsRecordPlayer;
}

// The "Record Replay" dock: opens a record file and makes its sensor the
// current one, as if it came from a live sensor. The dock owns the record
// player, which owns the replayed sensor; the sensor's controller belongs to
// KsStaticUi and always goes before the record player.
class KESTRO_EXPORT KsRecordPlayerForm : public KsDockWidget
{
    Q_OBJECT

public:
    explicit KsRecordPlayerForm(QWidget* aParent);
    ~KsRecordPlayerForm() override;

    // Replaces the current sensor with the record's; failures are shown on the
    // dock and never leave this function.
    void LoadRecord(const QString& aPath);

    unsigned PermanentId() const override { return 5; }

private:
    // Removes the controller this dock installed, then the record player.
    void DropRecord();

    std::unique_ptr<KestroRecord::KsRecordPlayer> mRecordPlayer;
    // The controller installed for the record; KsStaticUi owns it.
    QPointer<KsSensorUi> mInstalledUi;
};
