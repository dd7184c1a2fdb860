#pragma once

#include "ui/core/KestroGlobal.h"

#include <QDialog>

#include <map>

class ColoredWidget;
class KsFlagColorPicker;
class KsSensorBase;

// "Flag Color Filter": edits a copy of a picker's flag colours, one row per
// entry in priority order (a combo box of the 32 flag bits, a colour button
// and "-"), a "+" that appends a row without flag, and the default colour.
// OK writes the rows back in order, dropping rows without flag; two rows of
// the same flag are refused ("Duplicate flag") and the dialog stays open.
// Cancel changes nothing.
class KESTRO_EXPORT KsFlagColorPickerDialog : public QDialog
{
    Q_OBJECT

public:
    // The picker is the dialog's parent.
    KsFlagColorPickerDialog(KsFlagColorPicker* aPicker, KsSensorBase* aSensor);
    ~KsFlagColorPickerDialog() override;

    void accept() override;

private:
    void AddRow(int aFlag, const QColor& aColor);
    void ChooseColor(ColoredWidget* aButton);

    KsSensorBase* mSensor = nullptr;
    KsFlagColorPicker* mPicker = nullptr;
    ColoredWidget* mDefaultButton = nullptr;
    int mNextRowId = 0;
    std::map<int, ColoredWidget*> mRows;
};
