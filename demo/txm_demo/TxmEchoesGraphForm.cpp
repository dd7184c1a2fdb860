/*
 * Dock window that hosts a KsEchoesGraph as its widget and binds it to the given sensor when
 * constructed.
 */
#include "TxmEchoesGraphForm.h"

#include "ui/views/KsEchoesGraph.h"

TxmEchoesGraphForm::TxmEchoesGraphForm(KsSensorBase* aSensor, QWidget* aParent)
    : KsDockWidget(aParent)
    , mGraph(new KsEchoesGraph(this))
{
    setWindowTitle(tr("Echoes Graph"));
    setWidget(mGraph);
    resize(500, 500);
    mGraph->SetSensor(aSensor);
}

TxmEchoesGraphForm::~TxmEchoesGraphForm() = default;
