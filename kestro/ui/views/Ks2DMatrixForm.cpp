/*
 * Shows a sensor's results as a 2D matrix in a dock widget, with a panel of display settings that
 * folds away below it. SetUI reads the field of view and channel counts from the sensor's
 * properties, builds the matrix widget, the fold button and a scroll area holding the information,
 * color map, zone-of-interest and filter groups, then restores stored settings and initialises the
 * matrix. Settings live in QSettings under a group per sensor type; LoadConfig fills them at
 * construction and the destructor saves them unless a channel count was zero. The fold button and
 * the context menu both toggle the panel through ShowHide, and UpdateSensorParams passes new
 * geometry to the matrix, the zone range and the FOV labels.
 */
#include "ui/views/Ks2DMatrixForm.h"

#include "ui/core/KsKCProperty.h"
#include "ui/core/KsSensorBase.h"
#include "ui/views/Ks2DMatrixWidget.h"
#include "ui/widgets/KsDetectionFilterWidget.h"
#include "ui/widgets/KsFlagColorPicker.h"

#include "dialogs/TxMessageBox.h"
#include "errorlog/TxErrorLogForm.h"

#include "core/KsFloatProperty.h"
#include "core/KsIntegerProperty.h"
#include "core/KsPropertiesContainer.h"
#include "core/KsResultEchoes.h"
#include "device/KsSensor.h"

#include <QAction>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSettings>
#include <QSpinBox>
#include <QVBoxLayout>

#include <limits>

namespace {

// Ids handed to the sensor's property getters and, for kFrameCompleteId, looked up in the result
// echo buffer.
constexpr unsigned kHChannelCountId = 0x1020;
constexpr unsigned kVChannelCountId = 0x1021;
constexpr unsigned kMaxAmplitudeId = 0x1026;
constexpr unsigned kFrameCompleteId = 0x1795;
constexpr unsigned kDetectionRangeId = 0x200000;
constexpr unsigned kHFovId = 0x200003;
constexpr unsigned kVFovId = 0x200004;
// Used when no usable detection range is found, including a stored value below 1.
constexpr float kDefaultDetectionRange = 500.0f;

// Naming and returning the same pointer lets creation, naming and assignment share one expression.
template <typename T>
T* Named(T* aWidget, const char* aName)
{
    aWidget->setObjectName(QLatin1String(aName));
    return aWidget;
}

// The range is set before the value: QDoubleSpinBox starts at 0 to 99.99, so a value of 500 set
// first would be clamped to 99.99.
QDoubleSpinBox* RangeSpinBox(double aMaximum, double aValue)
{
    auto* box = new QDoubleSpinBox();
    box->setDecimals(2);
    box->setRange(0.0, aMaximum);
    box->setValue(aValue);
    return box;
}

} // namespace

Ks2DMatrixForm::Ks2DMatrixForm(KsSensorBase* aSensor, QWidget* aParent)
    : KsDockWidget(aParent)
    , mSensor(aSensor)
{
    // The menu starts with "Show Info" because SetUI leaves the panel hidden; ShowHide swaps the
    // text with each toggle.
    setContextMenuPolicy(Qt::CustomContextMenu);
    mContextMenu = new QMenu(this);
    mActionShowHide = mContextMenu->addAction(tr("Show Info"));
    SetUI();
    connect(this, &QWidget::customContextMenuRequested, this, &Ks2DMatrixForm::ContextMenuRequested);
    connect(mActionShowHide, &QAction::triggered, this, &Ks2DMatrixForm::ShowHide);
}

Ks2DMatrixForm::~Ks2DMatrixForm()
{
    // With a zero channel count nothing is saved, so a view built on bad parameters does not
    // overwrite the stored settings; exceptions are logged because they must not leave a
    // destructor.
    if (!mInvalidParams) {
        try {
            SaveConfig();
        } catch (const std::exception& e) {
            TxErrorLogForm::LogError(e, QString());
        }
    }
}

QString Ks2DMatrixForm::SettingsGroup() const
{
    // Each sensor type keeps its own group, so different sensor types do not share display
    // settings.
    return QStringLiteral("2DMATRIXVIEWER_") + mSensor->GetSensorTypeName();
}

void Ks2DMatrixForm::SetFovLabels(float aHFov, float aVFov)
{
    const QLocale locale;
    // The current locale's format with six significant digits: 60.5 shows as "60.5°", or "60,5°"
    // in a locale with a decimal comma.
    mHFovLabel->setText(locale.toString(static_cast<double>(aHFov), 'g', 6) + QStringLiteral("°"));
    mVFovLabel->setText(locale.toString(static_cast<double>(aVFov), 'g', 6) + QStringLiteral("°"));
}

void Ks2DMatrixForm::SetUI()
{
    setWindowTitle(tr("2D Matrix Viewer"));
    auto* content = new QWidget(this);
    setWidget(content);

    float hFov = 0.0f;
    float vFov = 0.0f;
    unsigned hCount = 0;
    unsigned vCount = 0;
    {
        auto* property = mSensor->GetFloatProperty(kHFovId);
        // Each read sits in its own block so its lock is released before the next property is
        // locked.
        auto lock = property->Lock();
        hFov = property->Value(0);
    }
    {
        auto* property = mSensor->GetFloatProperty(kVFovId);
        auto lock = property->Lock();
        vFov = property->Value(0);
    }
    {
        auto* property = mSensor->GetIntProperty(kHChannelCountId);
        auto lock = property->Lock();
        hCount = static_cast<uint32_t>(property->Value(0));
    }
    {
        auto* property = mSensor->GetIntProperty(kVChannelCountId);
        auto lock = property->Lock();
        vCount = static_cast<uint32_t>(property->Value(0));
    }
    // The form is still built on zero counts; only mInvalidParams records it. arg() fills the
    // lowest markers first, so %3 takes hCount and %4 vCount.
    if (hCount == 0 || vCount == 0) {
        mInvalidParams = true;
        TxMessageBox::ShowError(this, tr("One of these properties is not valid: HChannel Count=%3 VChannel Count=%4")
                                          .arg(hCount)
                                          .arg(vCount));
    }

    auto* mainLayout = new QVBoxLayout(content);
    mMatrix = new Ks2DMatrixWidget(this, nullptr);
    mMatrix->setMinimumSize(200, 200);
    mainLayout->addWidget(mMatrix);
    mPBShowHide = Named(new QPushButton(QStringLiteral("∆∆∆")), "PBShowHide");
    mPBShowHide->setFlat(true);
    // Two thirds of the button's natural height: a size hint of 30 gives 20.
    mPBShowHide->setFixedHeight(static_cast<int>(mPBShowHide->sizeHint().height() / 1.5));
    mainLayout->addWidget(mPBShowHide);
    mScrollArea = new QScrollArea();
    // Hidden until ShowHide, which checks isHidden to choose the direction.
    mScrollArea->hide();
    mainLayout->addWidget(mScrollArea);

    auto* panel = new QWidget();
    auto* panelLayout = new QVBoxLayout(panel);
    // The panel keeps its size hint, which ShowHide reads to bound the scroll area's height.
    panelLayout->setSizeConstraint(QLayout::SetFixedSize);

    unsigned maxAmplitude = 0;
    {
        auto* property = mSensor->GetIntProperty(kMaxAmplitudeId);
        auto lock = property->Lock();
        maxAmplitude = static_cast<uint32_t>(property->Value(0));
    }
    float detectionRange = kDefaultDetectionRange;
    // The default of 500 stays when the property or its SDK float property is absent, when it
    // holds no value, or when the value is below 1, such as 0.5.
    if (KsKCProperty* wrapper = mSensor->GetKCProperty(kDetectionRangeId)) {
        if (const auto* range = std::as_const(*wrapper).GetSDKFloatProperty()) {
            auto lock = range->Lock();
            if (range->Count() > 0) {
                detectionRange = range->Value(0);
                if (detectionRange < 1.0f)
                    detectionRange = kDefaultDetectionRange;
            }
        }
    }

    // Information
    mGBInformation = new QGroupBox(tr("Information"));
    auto* information = new QGridLayout(mGBInformation);
    mHFovLabel = Named(new QLabel(), "HFovLabel");
    mVFovLabel = Named(new QLabel(), "VFovLabel");
    SetFovLabels(hFov, vFov);
    mPBFreeze = Named(new QPushButton(tr("Freeze")), "PBFreeze");
    mPBFreeze->setCheckable(true);
    mCBExpand = Named(new QCheckBox(tr("Expand display")), "CBExpand");
    mDetectionFilter = new KsDetectionFilterWidget(mSensor, nullptr);
    mCBFullFrames = Named(new QCheckBox(tr("Full frames only")), "CBFullFrames");
    mCBInvH = Named(new QCheckBox(tr("Invert horizontal")), "CBInvH");
    mCBInvV = Named(new QCheckBox(tr("Invert vertical")), "CBInvV");
    mCBRotate = Named(new QCheckBox(tr("Rotate")), "CBRotate");
    mCBOutboundBW = Named(new QCheckBox(tr("Out of range B&W")), "CBOutboundBW");
    information->addWidget(new QLabel(tr("HFOV")), 0, 0);
    information->addWidget(mHFovLabel, 0, 1);
    information->addWidget(mPBFreeze, 0, 2);
    information->addWidget(mCBExpand, 0, 3);
    information->addWidget(new QLabel(tr("VFOV")), 1, 0);
    information->addWidget(mVFovLabel, 1, 1);
    information->addWidget(mDetectionFilter, 1, 2);
    information->addWidget(mCBFullFrames, 1, 3);
    information->addWidget(mCBInvH, 2, 0);
    information->addWidget(mCBInvV, 2, 1);
    information->addWidget(mCBRotate, 2, 2);
    information->addWidget(mCBOutboundBW, 2, 3);
    bool hasFrameComplete = false;
    {
        auto* echoes = mSensor->GetSDKSensor()->GetResultEchoes();
        // The buffer's read lock is held while its properties are searched; without the property
        // the "Full frames only" box is hidden.
        auto lock = echoes->GetBuffer()->GetReadLock(false);
        hasFrameComplete = echoes->GetBuffer()->GetProperties(1)->FindProperty(kFrameCompleteId) != nullptr;
    }
    if (!hasFrameComplete)
        mCBFullFrames->hide();
    panelLayout->addWidget(mGBInformation);

    // Color Map
    mGBColorMap = new QGroupBox(tr("Color Map"));
    auto* colorMap = new QGridLayout(mGBColorMap);
    mRBColorModeAmplitude = Named(new QRadioButton(tr("Amplitude")), "RBColorModeAmplitude");
    // Amplitude bounds span 0 to the sensor's maximum amplitude and distance bounds 0 to the
    // detection range, each starting at the full span: with a range of 500 the distance boxes
    // start at 0 and 500.
    mSBMinAmplitude = Named(RangeSpinBox(maxAmplitude, 0.0), "SBMinAmplitude");
    mSBMaxAmplitude = Named(RangeSpinBox(maxAmplitude, maxAmplitude), "SBMaxAmplitude");
    mRBColorModeDistance = Named(new QRadioButton(tr("Distance")), "RBColorModeDistance");
    // Distance is the default color mode; only the Amplitude button's state is stored, so a saved
    // true checks Amplitude and the auto-exclusive buttons uncheck Distance.
    mRBColorModeDistance->setChecked(true);
    mSBMinDistance = Named(RangeSpinBox(detectionRange, 0.0), "SBMinDistance");
    mSBMaxDistance = Named(RangeSpinBox(detectionRange, detectionRange), "SBMaxDistance");
    mCBLogScale = Named(new QCheckBox(tr("Log scale")), "CBLogScale");
    mRBColorModeFlag = Named(new QRadioButton(tr("Flag")), "RBColorModeFlag");
    mFlagColorPicker = new KsFlagColorPicker(mSensor, nullptr);
    colorMap->addWidget(mRBColorModeAmplitude, 0, 0);
    colorMap->addWidget(mSBMinAmplitude, 1, 0);
    colorMap->addWidget(mSBMaxAmplitude, 1, 1);
    colorMap->addWidget(mRBColorModeDistance, 2, 0);
    colorMap->addWidget(mSBMinDistance, 3, 0);
    colorMap->addWidget(mSBMaxDistance, 3, 1);
    colorMap->addWidget(mCBLogScale, 4, 0);
    colorMap->addWidget(mRBColorModeFlag, 5, 0);
    colorMap->addWidget(mFlagColorPicker, 6, 0);
    panelLayout->addWidget(mGBColorMap);

    // Zone of interest
    mGBZoneOfInterest = Named(new QGroupBox(tr("Zone of interest")), "GBZoneOfInterest");
    mGBZoneOfInterest->setCheckable(true);
    mGBZoneOfInterest->setChecked(false);
    auto* zone = new QHBoxLayout(mGBZoneOfInterest);
    mSBZOIStart = Named(new QSpinBox(), "SBZOIStart");
    mSBZOIEnd = Named(new QSpinBox(), "SBZOIEnd");
    // The two boxes bound each other so the start stays below the end: a start of 5 lifts the
    // end's minimum to 6, and an end of 10 lowers the start's maximum to 9.
    connect(mSBZOIStart, &QSpinBox::valueChanged, this, [this](int aValue) { mSBZOIEnd->setMinimum(aValue + 1); });
    connect(mSBZOIEnd, &QSpinBox::valueChanged, this, [this](int aValue) { mSBZOIStart->setMaximum(aValue - 1); });
    mSBZOIStart->setMinimum(1);
    zone->addWidget(new QLabel(tr("Starting channel index (top left)")));
    zone->addWidget(mSBZOIStart);
    zone->addWidget(new QLabel(tr("Ending channel index (bottom right)")));
    zone->addWidget(mSBZOIEnd);
    const int channelCount = static_cast<int>(mSensor->ChannelCount());
    // Setting the end to the channel count fires its handler, so the start's maximum becomes one
    // less than the channel count.
    mSBZOIEnd->setRange(2, channelCount);
    mSBZOIEnd->setValue(channelCount);
    panelLayout->addWidget(mGBZoneOfInterest);

    // Filters
    mGBFilters = Named(new QGroupBox(tr("Filters")), "GBFilters");
    mGBFilters->setCheckable(true);
    mGBFilters->setChecked(false);
    auto* filters = new QGridLayout(mGBFilters);
    mRBFilterAmplitude = Named(new QRadioButton(tr("Amplitude")), "RBFilterAmplitude");
    mSBFilterAmpMin = Named(new QSpinBox(), "SBFilterAmpMin");
    mSBFilterAmpMax = Named(new QSpinBox(), "SBFilterAmpMax");
    mSBFilterAmpMax->setMaximum(2147483647);
    mRBFilterDistance = Named(new QRadioButton(tr("Distance")), "RBFilterDistance");
    mSBFilterDistMin = Named(new QDoubleSpinBox(), "SBFilterDistMin");
    mSBFilterDistMin->setDecimals(2);
    mSBFilterDistMax = Named(new QDoubleSpinBox(), "SBFilterDistMax");
    mSBFilterDistMax->setDecimals(2);
    mSBFilterDistMax->setMaximum(std::numeric_limits<double>::max());
    // A column span of -1 stretches the radio button to the grid's right edge.
    filters->addWidget(mRBFilterAmplitude, 0, 0, 1, -1);
    filters->addWidget(mSBFilterAmpMin, 1, 0);
    filters->addWidget(mSBFilterAmpMax, 1, 1);
    filters->addWidget(mRBFilterDistance, 2, 0, 1, -1);
    filters->addWidget(mSBFilterDistMin, 3, 0);
    filters->addWidget(mSBFilterDistMax, 3, 1);
    panelLayout->addWidget(mGBFilters);

    mScrollArea->setWidget(panel);
    mScrollArea->setAlignment(Qt::AlignHCenter);

    connect(mPBShowHide, &QPushButton::clicked, this, &Ks2DMatrixForm::ShowHide);

    // Stored values are applied once every widget they fill exists, and before the matrix is
    // initialised from the sensor.
    LoadConfig();
    mMatrix->InitFromSensor();
}

void Ks2DMatrixForm::LoadConfig()
{
    QSettings settings;
    settings.beginGroup(SettingsGroup());
    // Each loader uses the widget's current value as default, so a missing key keeps what SetUI
    // set.
    const auto loadBool = [&settings](const char* aKey, QAbstractButton* aButton) {
        aButton->setChecked(settings.value(QLatin1String(aKey), aButton->isChecked()).toBool());
    };
    const auto loadDouble = [&settings](const char* aKey, QDoubleSpinBox* aBox) {
        aBox->setValue(settings.value(QLatin1String(aKey), aBox->value()).toDouble());
    };
    const auto loadInt = [&settings](const char* aKey, QSpinBox* aBox) {
        aBox->setValue(settings.value(QLatin1String(aKey), aBox->value()).toInt());
    };
    loadBool("CBInvH", mCBInvH);
    loadBool("CBInvV", mCBInvV);
    loadBool("CBRotate", mCBRotate);
    loadBool("CBOutboundBW", mCBOutboundBW);
    loadBool("RBColorModeAmplitude", mRBColorModeAmplitude);
    loadBool("CBLogScale", mCBLogScale);
    // Key strings must stay identical to SaveConfig's, "mCBExpand" included, or stored values are
    // not found.
    loadBool("mCBExpand", mCBExpand);
    loadDouble("SBMinAmplitude", mSBMinAmplitude);
    loadDouble("SBMaxAmplitude", mSBMaxAmplitude);
    loadDouble("SBMinDistance", mSBMinDistance);
    loadDouble("SBMaxDistance", mSBMaxDistance);
    // The start is loaded before the end, so with 100 channels a stored start 50 and end 60
    // restore fully: the start's maximum is still 99, and the end's minimum becomes 51.
    loadInt("ZOIStart", mSBZOIStart);
    loadInt("ZOIEnd", mSBZOIEnd);
    loadInt("FilterAmpMin", mSBFilterAmpMin);
    loadInt("FilterAmpMax", mSBFilterAmpMax);
    loadDouble("FilterDistMin", mSBFilterDistMin);
    loadDouble("FilterDistMax", mSBFilterDistMax);
    settings.endGroup();
}

void Ks2DMatrixForm::SaveConfig()
{
    QSettings settings;
    settings.beginGroup(SettingsGroup());
    settings.setValue(QStringLiteral("CBInvH"), mCBInvH->isChecked());
    settings.setValue(QStringLiteral("CBInvV"), mCBInvV->isChecked());
    settings.setValue(QStringLiteral("CBRotate"), mCBRotate->isChecked());
    settings.setValue(QStringLiteral("CBOutboundBW"), mCBOutboundBW->isChecked());
    settings.setValue(QStringLiteral("RBColorModeAmplitude"), mRBColorModeAmplitude->isChecked());
    settings.setValue(QStringLiteral("CBLogScale"), mCBLogScale->isChecked());
    settings.setValue(QStringLiteral("mCBExpand"), mCBExpand->isChecked());
    settings.setValue(QStringLiteral("SBMinAmplitude"), mSBMinAmplitude->value());
    settings.setValue(QStringLiteral("SBMaxAmplitude"), mSBMaxAmplitude->value());
    settings.setValue(QStringLiteral("SBMinDistance"), mSBMinDistance->value());
    settings.setValue(QStringLiteral("SBMaxDistance"), mSBMaxDistance->value());
    settings.setValue(QStringLiteral("ZOIStart"), mSBZOIStart->value());
    settings.setValue(QStringLiteral("ZOIEnd"), mSBZOIEnd->value());
    settings.setValue(QStringLiteral("FilterAmpMin"), mSBFilterAmpMin->value());
    settings.setValue(QStringLiteral("FilterAmpMax"), mSBFilterAmpMax->value());
    settings.setValue(QStringLiteral("FilterDistMin"), mSBFilterDistMin->value());
    settings.setValue(QStringLiteral("FilterDistMax"), mSBFilterDistMax->value());
    settings.endGroup();
}

void Ks2DMatrixForm::ShowHide()
{
    if (!mScrollArea->isHidden()) {
        mScrollArea->hide();
        mActionShowHide->setText(tr("Show Info"));
        mPBShowHide->setText(QStringLiteral("∆∆∆"));
    } else {
        mScrollArea->show();
        // The panel's size hint plus 25 pixels caps the opened area: a hint of 300 allows at most
        // 325.
        mScrollArea->setMaximumHeight(mScrollArea->widget()->sizeHint().height() + 25);
        mActionShowHide->setText(tr("Hide Info"));
        mPBShowHide->setText(QStringLiteral("∇∇∇"));
    }
}

void Ks2DMatrixForm::ContextMenuRequested(const QPoint& aPoint)
{
    // popup() takes screen coordinates, while the request gives a point in the widget.
    mContextMenu->popup(mapToGlobal(aPoint));
}

void Ks2DMatrixForm::UpdateSensorParams(float aHFov, float aVFov, unsigned aHCount, unsigned aVCount)
{
    mMatrix->UpdateSensorParams(aHFov, aVFov, aHCount, aVCount);
    // The unsigned product is cast to int: 8 by 4 channels gives a range of 2 to 32; QSpinBox
    // clamps a larger current end into it, and the changed value updates the start's maximum
    // through its handler.
    mSBZOIEnd->setRange(2, static_cast<int>(aHCount * aVCount));
    SetFovLabels(aHFov, aVFov);
}
