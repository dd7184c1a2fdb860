#pragma once

#include "ui/core/KestroGlobal.h"

#include <QColor>
#include <QWidget>

#include <deque>

class KsSensorBase;

// The colours of echoes by their detection flags: an ordered list of (flag
// bit, colour) pairs, the first pair having the highest priority, and a
// default colour for echoes that no listed flag matches. Shown as the row
// "Flag colors:" with a button that opens a KsFlagColorPickerDialog, where the
// operator edits the list. Views read the colours at their next redraw; the
// list lives in memory only (blue and no entry for every new picker).
class KESTRO_EXPORT KsFlagColorPicker : public QWidget
{
    Q_OBJECT

public:
    struct sFlagColor
    {
        // Bit number of the echo flags word.
        int mFlag = 0;
        QColor mColor;

        bool operator==(const sFlagColor& aOther) const = default;
    };

    // The sensor gives the dialogs the names of its flags; it must outlive
    // the picker.
    KsFlagColorPicker(KsSensorBase* aSensor, QWidget* aParent);
    ~KsFlagColorPicker() override;

    // The colour of the first entry whose flag bit (modulo 32) is set in
    // aFlags, else the default colour.
    QColor GetFlagColor(unsigned int aFlags) const;

    const std::deque<sFlagColor>& GetFlagColors() const { return mEntries; }
    QColor GetDefaultColor() const { return mDefaultColor; }
    // Replaces the list and the default colour at once.
    void SetFlagColors(std::deque<sFlagColor> aEntries, const QColor& aDefaultColor);

private:
    void OpenDialog();

    KsSensorBase* mSensor = nullptr;
    std::deque<sFlagColor> mEntries;
    QColor mDefaultColor = Qt::blue;
};
