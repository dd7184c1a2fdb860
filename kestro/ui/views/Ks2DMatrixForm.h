#pragma once

#include "ui/core/KestroGlobal.h"
#include "ui/core/KsDockWidget.h"

#include <QPoint>

class Ks2DMatrixWidget;
class KsDetectionFilterWidget;
class KsFlagColorPicker;
class KsSensorBase;
class QAction;
class QCheckBox;
class QDoubleSpinBox;
class QGroupBox;
class QLabel;
class QMenu;
class QPushButton;
class QRadioButton;
class QScrollArea;
class QSpinBox;

// The dock "2D Matrix Viewer" (window 7): the channel matrix of a connected or
// replayed sensor and, under it, a collapsible option panel (fields of view,
// freezing, orientation, colour map, zone of interest, echo filters). The
// options are kept per sensor type in the settings group "2DMATRIXVIEWER_"
// followed by the type name: read when the dock is built, written when it is
// destroyed, unless the sensor's channel counts were invalid.
class KESTRO_EXPORT Ks2DMatrixForm : public KsDockWidget
{
    Q_OBJECT

public:
    // The sensor must outlive the dock; missing geometry properties make the
    // sensor's getters throw.
    Ks2DMatrixForm(KsSensorBase* aSensor, QWidget* aParent);
    ~Ks2DMatrixForm() override;

    unsigned PermanentId() const override { return 7; }

    // New fields of view (degrees) and channel counts, for sensor plugins
    // whose geometry changes; the matrix shows them at its next paint.
    void UpdateSensorParams(float aHFov, float aVFov, unsigned aHCount, unsigned aVCount);

    Ks2DMatrixWidget* Matrix() const { return mMatrix; }

private slots:
    void ContextMenuRequested(const QPoint& aPoint);
    void ShowHide();

private:
    friend class Ks2DMatrixWidget;

    void SetUI();
    void LoadConfig();
    void SaveConfig();
    QString SettingsGroup() const;
    void SetFovLabels(float aHFov, float aVFov);

    KsSensorBase* mSensor = nullptr;
    QScrollArea* mScrollArea = nullptr;
    QLabel* mHFovLabel = nullptr;
    QLabel* mVFovLabel = nullptr;
    Ks2DMatrixWidget* mMatrix = nullptr;
    QPushButton* mPBShowHide = nullptr;
    QPushButton* mPBFreeze = nullptr;
    QGroupBox* mGBInformation = nullptr;
    QCheckBox* mCBInvH = nullptr;
    QCheckBox* mCBInvV = nullptr;
    QCheckBox* mCBRotate = nullptr;
    QCheckBox* mCBOutboundBW = nullptr;
    QCheckBox* mCBLogScale = nullptr;
    QCheckBox* mCBExpand = nullptr;
    QCheckBox* mCBFullFrames = nullptr;
    QGroupBox* mGBColorMap = nullptr;
    QRadioButton* mRBColorModeAmplitude = nullptr;
    QRadioButton* mRBColorModeDistance = nullptr;
    QRadioButton* mRBColorModeFlag = nullptr;
    QDoubleSpinBox* mSBMinAmplitude = nullptr;
    QDoubleSpinBox* mSBMaxAmplitude = nullptr;
    QDoubleSpinBox* mSBMinDistance = nullptr;
    QDoubleSpinBox* mSBMaxDistance = nullptr;
    KsFlagColorPicker* mFlagColorPicker = nullptr;
    QGroupBox* mGBZoneOfInterest = nullptr;
    QSpinBox* mSBZOIStart = nullptr;
    QSpinBox* mSBZOIEnd = nullptr;
    QGroupBox* mGBFilters = nullptr;
    QDoubleSpinBox* mSBFilterDistMin = nullptr;
    QDoubleSpinBox* mSBFilterDistMax = nullptr;
    QSpinBox* mSBFilterAmpMin = nullptr;
    QSpinBox* mSBFilterAmpMax = nullptr;
    QRadioButton* mRBFilterAmplitude = nullptr;
    QRadioButton* mRBFilterDistance = nullptr;
    QMenu* mContextMenu = nullptr;
    QAction* mActionShowHide = nullptr;
    KsDetectionFilterWidget* mDetectionFilter = nullptr;
    bool mInvalidParams = false;
};
