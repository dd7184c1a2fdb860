#pragma once

#include "ui/core/KsDockWidget.h"

class KsEchoesGraph;
class KsSensorBase;

// The plugin's "Echoes Graph" window: the top view of the board's echoes.
class TxmEchoesGraphForm : public KsDockWidget
{
    Q_OBJECT

public:
    static constexpr unsigned sWindowId = 9;

    // Binds the graph to the sensor; a sensor without a horizontal field of
    // view (0x200003) throws.
    TxmEchoesGraphForm(KsSensorBase* aSensor, QWidget* aParent);
    ~TxmEchoesGraphForm() override;

    unsigned PermanentId() const override { return sWindowId; }
    KsEchoesGraph* Graph() const { return mGraph; }

private:
    KsEchoesGraph* mGraph = nullptr;
};
