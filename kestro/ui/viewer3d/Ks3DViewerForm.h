#pragma once

#include "ui/core/KestroGlobal.h"

#include <QWidget>

class Ks3DViewerWidget;
class KsSensorBase;
class QCheckBox;
class QDoubleSpinBox;
class QRadioButton;
class QSpinBox;
class QSplitter;
class QxtSpanSlider;

// The OpenGL 3D view with its option panel below: shape, sensor pose,
// colour key and the amplitude and distance display limits, guides,
// inversions and freeze. Every control writes straight into the view; the
// colour controls follow the display limits of the quantity being coloured
// (amplitudes, or distances in tenths on the colour slider). The form keeps
// no settings.
class KESTRO_EXPORT Ks3DViewerForm : public QWidget
{
    Q_OBJECT

public:
    // The sensor must outlive the form. A sensor without channel counts,
    // fields of view or the sensor pose (0xA5 to 0xAA) makes the
    // construction throw.
    Ks3DViewerForm(KsSensorBase* aSensor, QWidget* aParent);
    ~Ks3DViewerForm() override;

    Ks3DViewerForm(const Ks3DViewerForm&) = delete;
    Ks3DViewerForm& operator=(const Ks3DViewerForm&) = delete;

    void ResetCamera();
    void ZoomIn();
    void ZoomOut();

    Ks3DViewerWidget* View() const { return mView; }

private slots:
    void ShapesClicked();
    void AmplitudeColorsClicked();
    void DistanceColorsClicked();
    void ColorSpanChanged(int aLower, int aUpper);
    void ColorMinChanged(double aValue);
    void ColorMaxChanged(double aValue);
    void AmpDisplaySpanChanged(int aLower, int aUpper);
    void AmpDisplayMinChanged(int aValue);
    void AmpDisplayMaxChanged(int aValue);
    void DistDisplaySpanChanged(int aLower, int aUpper);
    void DistDisplayMinChanged(double aValue);
    void DistDisplayMaxChanged(double aValue);

private:
    void BuildUi(int aMaxAmplitude, int aRange, const double (&aPose)[6]);
    void Connect();
    // The detection range changed.
    void RangeChanged();
    bool ByAmplitude() const;
    bool ByDistance() const;
    void WriteColorRange();
    void WriteAmplitudeLimits();
    void WriteDistanceLimits();
    void WriteInversions();

    KsSensorBase* mSensor = nullptr;
    Ks3DViewerWidget* mView = nullptr;
    QSplitter* mSplitter = nullptr;
    QRadioButton* mRBPoints = nullptr;
    QRadioButton* mRBFaces = nullptr;
    QRadioButton* mRBCubes = nullptr;
    QDoubleSpinBox* mDSBX = nullptr;
    QDoubleSpinBox* mDSBY = nullptr;
    QDoubleSpinBox* mDSBZ = nullptr;
    QDoubleSpinBox* mDSBYaw = nullptr;
    QDoubleSpinBox* mDSBPitch = nullptr;
    QDoubleSpinBox* mDSBRoll = nullptr;
    QRadioButton* mRBAmplitude = nullptr;
    QRadioButton* mRBDistance = nullptr;
    QxtSpanSlider* mColorSlider = nullptr;
    QDoubleSpinBox* mDSBColorMin = nullptr;
    QDoubleSpinBox* mDSBColorMax = nullptr;
    QxtSpanSlider* mAmpSlider = nullptr;
    QSpinBox* mSBAmpMin = nullptr;
    QSpinBox* mSBAmpMax = nullptr;
    QxtSpanSlider* mDistSlider = nullptr;
    QDoubleSpinBox* mDSBDistMin = nullptr;
    QDoubleSpinBox* mDSBDistMax = nullptr;
    QCheckBox* mCBLogScale = nullptr;
    QCheckBox* mCBDisplayAxis = nullptr;
    QCheckBox* mCBDisplayFov = nullptr;
    QCheckBox* mCBInvertX = nullptr;
    QCheckBox* mCBInvertY = nullptr;
    QCheckBox* mCBInvertZ = nullptr;
    QCheckBox* mCBFreeze = nullptr;
    bool mBusy = false;
};
