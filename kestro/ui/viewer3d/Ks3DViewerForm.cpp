/*
 * Builds the OpenGL view's option panel around a Ks3DViewerWidget and keeps the panel's spin
 * boxes, span sliders and the view in step. The constructor reads the maximum amplitude, the
 * detection range and six pose values from the sensor. It then builds the widgets, sends the view
 * its initial state, and connects signals last, so nothing done during building reaches the slots.
 * Each span slider is paired with two spin boxes, and distances sit on the sliders in tenths. The
 * colour range follows whichever display range matches the selected colour type. The mBusy flag
 * stops the paired widgets from calling each other back through their change signals.
 */
#include "ui/viewer3d/Ks3DViewerForm.h"

#include "ui/core/KsKCProperty.h"
#include "ui/core/KsSDKToKCCallback.h"
#include "ui/core/KsSensorBase.h"
#include "ui/viewer3d/Ks3DViewerWidget.h"
#include "ui/widgets/QxtSpanSlider.h"

#include "core/KsFloatProperty.h"
#include "core/KsIntegerProperty.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QSpinBox>
#include <QSplitter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

namespace {

// Property ids read from the sensor: the maximum amplitude (an integer property), the detection
// range (reached through a KC wrapper), and the six pose values in the order X, Y, Z, yaw, pitch,
// roll.
constexpr unsigned kMaxAmplitudeId = 0x1026;
constexpr unsigned kDetectionRangeId = 0x200000;
constexpr unsigned kPoseIds[6] = {0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA};
// Until the sensor gives its detection range.
constexpr float kDefaultDetectionRange = 500.0f;

// Sets the object name and returns the same pointer, so a widget can be named where it is created.
template <typename T>
T* Named(T* aWidget, const char* aName)
{
    aWidget->setObjectName(QLatin1String(aName));
    return aWidget;
}

// Tenths of a distance for the sliders, truncated; the small margin keeps
// values such as 4.1 from falling to 40 through their binary form.
int Tenths(double aValue)
{
    // The margin is subtracted for negative values, so -4.1 gives -41 just as 4.1 gives 41. The
    // margin only matters within 1e-9 of a whole tenth.
    return static_cast<int>(std::trunc(aValue * 10.0 + (aValue >= 0 ? 1e-9 : -1e-9)));
}

QDoubleSpinBox* DoubleBox(const char* aName, double aMinimum, double aMaximum, double aValue, int aDecimals = 2)
{
    auto* box = Named(new QDoubleSpinBox(), aName);
    box->setDecimals(aDecimals);
    box->setRange(aMinimum, aMaximum);
    box->setValue(aValue);
    return box;
}

QCheckBox* CheckBox(const QString& aText, const char* aName, bool aChecked)
{
    auto* box = Named(new QCheckBox(aText), aName);
    box->setChecked(aChecked);
    return box;
}

float PoseElement(KsSensorBase& aSensor, unsigned aId)
{
    // Element 0 is read while the property's lock is held; the lock is released on return.
    auto* property = aSensor.GetFloatProperty(aId);
    auto lock = property->Lock();
    return property->Value(0);
}

// Three cases give nullopt: no wrapper, no SDK float property, or an empty property. The
// constructor replaces nullopt with 500, and RangeChanged ignores it.
std::optional<float> DetectionRange(KsSensorBase& aSensor)
{
    KsKCProperty* wrapper = aSensor.GetKCProperty(kDetectionRangeId);
    if (!wrapper) {
        return std::nullopt;
    }
    // std::as_const selects the const overload, which matches the const pointer it is stored in.
    const KestroCore::KsFloatProperty* range = std::as_const(*wrapper).GetSDKFloatProperty();
    if (!range) {
        return std::nullopt;
    }
    auto lock = range->Lock();
    if (range->Count() == 0) {
        return std::nullopt;
    }
    return range->Value(0);
}

} // namespace

Ks3DViewerForm::Ks3DViewerForm(KsSensorBase* aSensor, QWidget* aParent)
    : QWidget(aParent)
    , mSensor(aSensor)
{
    int maxAmplitude = 0;
    {
        auto* property = mSensor->GetIntProperty(kMaxAmplitudeId);
        auto lock = property->Lock();
        const int64_t value = property->ValueT<int64_t>(0);
        maxAmplitude = static_cast<int>(std::clamp<int64_t>(value, 0, std::numeric_limits<int>::max()));
    }
    const float detectionRange = DetectionRange(*mSensor).value_or(kDefaultDetectionRange);
    // Rounded up to whole units for the distance widgets: 12.3 becomes 13, and a negative range
    // becomes 0.
    const int range = static_cast<int>(std::ceil(std::max(detectionRange, 0.0f)));
    double pose[6] = {};
    for (int k = 0; k < 6; ++k) {
        pose[k] = PoseElement(*mSensor, kPoseIds[k]);
    }

    BuildUi(maxAmplitude, range, pose);

    // The view's initial state.
    mView->SetColorType(0);
    mView->SetColorMinMax(0, maxAmplitude);
    mView->SetAmplitudeMinMax(0, maxAmplitude);
    mView->SetDistanceMinMax(0, range);
    // The pose reaches the view through the boxes. A sensor value is therefore clamped to the
    // box's range and rounded to its decimals (one for X, Y and Z).
    mView->SetX(mDSBX->value());
    mView->SetY(mDSBY->value());
    mView->SetZ(mDSBZ->value());
    mView->SetYaw(mDSBYaw->value());
    mView->SetPitch(mDSBPitch->value());
    mView->SetRoll(mDSBRoll->value());
    mView->SetDisplayAxis(true);
    mView->SetDisplayFOV(true);

    Connect();
}

Ks3DViewerForm::~Ks3DViewerForm() = default;

void Ks3DViewerForm::BuildUi(int aMaxAmplitude, int aRange, const double (&aPose)[6])
{
    // Created first because the rest of the constructor and Connect use it. Adding it to the
    // splitter later reparents it.
    mView = Named(new Ks3DViewerWidget(mSensor, this), "View");

    // Shapes
    auto* shapes = Named(new QGroupBox(tr("Shapes")), "Shapes");
    auto* shapesLayout = new QVBoxLayout(shapes);
    mRBPoints = Named(new QRadioButton(tr("Points")), "Points");
    mRBFaces = Named(new QRadioButton(tr("Faces")), "Faces");
    mRBCubes = Named(new QRadioButton(tr("Cubes")), "Cubes");
    // Cubes starts checked on the panel, but no display mode is sent to the view until a shape
    // button is clicked.
    mRBCubes->setChecked(true);
    shapesLayout->addWidget(mRBPoints);
    shapesLayout->addWidget(mRBFaces);
    shapesLayout->addWidget(mRBCubes);

    // Sensor Position
    auto* position = Named(new QGroupBox(tr("Sensor Position")), "SensorPosition");
    auto* positionLayout = new QGridLayout(position);
    mDSBX = DoubleBox("X", -20.0, 20.0, aPose[0], 1);
    mDSBY = DoubleBox("Y", -20.0, 20.0, aPose[1], 1);
    mDSBZ = DoubleBox("Z", -20.0, 20.0, aPose[2], 1);
    mDSBYaw = DoubleBox("Yaw", 0.0, 360.0, aPose[3]);
    mDSBPitch = DoubleBox("Pitch", -90.0, 90.0, aPose[4]);
    mDSBRoll = DoubleBox("Roll", -90.0, 90.0, aPose[5]);
    const std::pair<QString, QDoubleSpinBox*> poseRows[6] = {
        {tr("X:"), mDSBX},     {tr("Y:"), mDSBY},         {tr("Z:"), mDSBZ},
        {tr("Yaw:"), mDSBYaw}, {tr("Pitch:"), mDSBPitch}, {tr("Roll:"), mDSBRoll}};
    // X, Y and Z fill rows 0 to 2 in columns 0 and 1; yaw, pitch and roll fill the same rows in
    // columns 2 and 3, each as a label and then a box. Example: k = 4 (pitch) goes to row 1, with
    // its label in column 2 and its box in column 3.
    for (int k = 0; k < 6; ++k) {
        const int column = k < 3 ? 0 : 2;
        positionLayout->addWidget(new QLabel(poseRows[k].first), k % 3, column);
        positionLayout->addWidget(poseRows[k].second, k % 3, column + 1);
    }

    // Color Options
    auto* colors = Named(new QGroupBox(tr("Color Options")), "ColorOptions");
    auto* colorsLayout = new QGridLayout(colors);
    mRBAmplitude = Named(new QRadioButton(tr("Amplitude")), "Amplitude");
    mRBDistance = Named(new QRadioButton(tr("Distance")), "Distance");
    mRBAmplitude->setChecked(true);
    colorsLayout->addWidget(mRBAmplitude, 0, 0);
    colorsLayout->addWidget(mRBDistance, 0, 1);

    // The colour range starts as the full amplitude range, from 0 to the maximum, matching the
    // Amplitude button checked above.
    mDSBColorMin = DoubleBox("ColorMin", 0.0, aMaxAmplitude, 0.0);
    mDSBColorMax = DoubleBox("ColorMax", 0.0, aMaxAmplitude, aMaxAmplitude);
    mColorSlider = Named(new QxtSpanSlider(Qt::Horizontal, true, nullptr), "ColorSlider");
    mColorSlider->setRange(0, aMaxAmplitude);
    mColorSlider->setSpan(0, aMaxAmplitude);
    colorsLayout->addWidget(new QLabel(tr("Color range:")), 1, 0);
    colorsLayout->addWidget(mDSBColorMin, 1, 1);
    colorsLayout->addWidget(mDSBColorMax, 1, 2);
    colorsLayout->addWidget(mColorSlider, 2, 0, 1, 3);

    mSBAmpMin = Named(new QSpinBox(), "AmpMin");
    mSBAmpMin->setRange(0, aMaxAmplitude);
    mSBAmpMin->setValue(0);
    mSBAmpMax = Named(new QSpinBox(), "AmpMax");
    mSBAmpMax->setRange(0, aMaxAmplitude);
    mSBAmpMax->setValue(aMaxAmplitude);
    mAmpSlider = Named(new QxtSpanSlider(Qt::Horizontal, false, nullptr), "AmpSlider");
    mAmpSlider->setRange(0, aMaxAmplitude);
    mAmpSlider->setSpan(0, aMaxAmplitude);
    colorsLayout->addWidget(new QLabel(tr("Amplitude display limits:")), 3, 0);
    colorsLayout->addWidget(mSBAmpMin, 3, 1);
    colorsLayout->addWidget(mSBAmpMax, 3, 2);
    colorsLayout->addWidget(mAmpSlider, 4, 0, 1, 3);

    mDSBDistMin = DoubleBox("DistMin", 0.0, aRange, 0.0);
    mDSBDistMax = DoubleBox("DistMax", 0.0, aRange, aRange);
    mDSBDistMin->setSingleStep(0.1);
    mDSBDistMax->setSingleStep(0.1);
    mDistSlider = Named(new QxtSpanSlider(Qt::Horizontal, false, nullptr), "DistSlider");
    // The distance slider counts tenths: a range of 13 gives 0 to 130.
    mDistSlider->setRange(0, 10 * aRange);
    mDistSlider->setSpan(0, 10 * aRange);
    colorsLayout->addWidget(new QLabel(tr("Distance display limits:")), 5, 0);
    colorsLayout->addWidget(mDSBDistMin, 5, 1);
    colorsLayout->addWidget(mDSBDistMax, 5, 2);
    colorsLayout->addWidget(mDistSlider, 6, 0, 1, 3);

    mCBLogScale = CheckBox(tr("Log Scale"), "LogScale", false);
    colorsLayout->addWidget(mCBLogScale, 7, 0);

    // Other Options
    auto* others = Named(new QGroupBox(tr("Other Options")), "OtherOptions");
    auto* othersLayout = new QVBoxLayout(others);
    mCBDisplayAxis = CheckBox(tr("Display axis"), "DisplayAxis", true);
    mCBDisplayFov = CheckBox(tr("Display FOV"), "DisplayFOV", true);
    mCBInvertX = CheckBox(tr("Invert X"), "InvertX", false);
    mCBInvertY = CheckBox(tr("Invert Y"), "InvertY", false);
    mCBInvertZ = CheckBox(tr("Invert Z"), "InvertZ", false);
    mCBFreeze = CheckBox(tr("Freeze"), "Freeze", false);
    for (QCheckBox* box : {mCBDisplayAxis, mCBDisplayFov, mCBInvertX, mCBInvertY, mCBInvertZ, mCBFreeze}) {
        othersLayout->addWidget(box);
    }

    auto* panel = Named(new QWidget(), "OptionPanel");
    auto* panelLayout = new QHBoxLayout(panel);
    panelLayout->addStretch(1);
    for (QGroupBox* group : {shapes, position, colors, others}) {
        panelLayout->addWidget(group);
    }
    panelLayout->addStretch(1);

    // The view takes the extra height (stretch 1) and the panel keeps its size (stretch 0).
    mSplitter = Named(new QSplitter(Qt::Vertical, this), "Splitter");
    mSplitter->addWidget(mView);
    mSplitter->addWidget(panel);
    mSplitter->setStretchFactor(0, 1);
    mSplitter->setStretchFactor(1, 0);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(mSplitter);
}

void Ks3DViewerForm::Connect()
{
    for (QRadioButton* button : {mRBPoints, mRBFaces, mRBCubes}) {
        connect(button, &QRadioButton::clicked, this, &Ks3DViewerForm::ShapesClicked);
    }

    // The colour and display-range slots are connected by their signatures.
    connect(mColorSlider, SIGNAL(spanChanged(int, int)), this, SLOT(ColorSpanChanged(int, int)));
    connect(mDSBColorMin, SIGNAL(valueChanged(double)), this, SLOT(ColorMinChanged(double)));
    connect(mDSBColorMax, SIGNAL(valueChanged(double)), this, SLOT(ColorMaxChanged(double)));
    connect(mAmpSlider, SIGNAL(spanChanged(int, int)), this, SLOT(AmpDisplaySpanChanged(int, int)));
    connect(mSBAmpMin, SIGNAL(valueChanged(int)), this, SLOT(AmpDisplayMinChanged(int)));
    connect(mSBAmpMax, SIGNAL(valueChanged(int)), this, SLOT(AmpDisplayMaxChanged(int)));
    connect(mDistSlider, SIGNAL(spanChanged(int, int)), this, SLOT(DistDisplaySpanChanged(int, int)));
    connect(mDSBDistMin, SIGNAL(valueChanged(double)), this, SLOT(DistDisplayMinChanged(double)));
    connect(mDSBDistMax, SIGNAL(valueChanged(double)), this, SLOT(DistDisplayMaxChanged(double)));

    // These connections push the values to the view. Qt calls them after the sync slots connected
    // above for the same valueChanged, because slots run in connection order.
    for (QDoubleSpinBox* box : {mDSBColorMin, mDSBColorMax}) {
        connect(box, &QDoubleSpinBox::valueChanged, this, &Ks3DViewerForm::WriteColorRange);
    }
    for (QSpinBox* box : {mSBAmpMin, mSBAmpMax}) {
        connect(box, &QSpinBox::valueChanged, this, &Ks3DViewerForm::WriteAmplitudeLimits);
    }
    for (QDoubleSpinBox* box : {mDSBDistMin, mDSBDistMax}) {
        connect(box, &QDoubleSpinBox::valueChanged, this, &Ks3DViewerForm::WriteDistanceLimits);
    }

    // The pose boxes drive the view's setters directly and have no sync partner.
    connect(mDSBX, &QDoubleSpinBox::valueChanged, mView, &Ks3DViewerWidget::SetX);
    connect(mDSBY, &QDoubleSpinBox::valueChanged, mView, &Ks3DViewerWidget::SetY);
    connect(mDSBZ, &QDoubleSpinBox::valueChanged, mView, &Ks3DViewerWidget::SetZ);
    connect(mDSBYaw, &QDoubleSpinBox::valueChanged, mView, &Ks3DViewerWidget::SetYaw);
    connect(mDSBPitch, &QDoubleSpinBox::valueChanged, mView, &Ks3DViewerWidget::SetPitch);
    connect(mDSBRoll, &QDoubleSpinBox::valueChanged, mView, &Ks3DViewerWidget::SetRoll);

    connect(mRBAmplitude, &QRadioButton::clicked, this, &Ks3DViewerForm::AmplitudeColorsClicked);
    connect(mRBDistance, &QRadioButton::clicked, this, &Ks3DViewerForm::DistanceColorsClicked);

    // An unchecked box has state 0, so any other state turns the option on.
    connect(mCBLogScale, &QCheckBox::stateChanged, mView, [this](int aState) { mView->SetLogScale(aState != 0); });
    connect(mCBDisplayAxis, &QCheckBox::stateChanged, mView,
            [this](int aState) { mView->SetDisplayAxis(aState != 0); });
    connect(mCBDisplayFov, &QCheckBox::stateChanged, mView,
            [this](int aState) { mView->SetDisplayFOV(aState != 0); });
    connect(mCBFreeze, &QCheckBox::stateChanged, mView, [this](int aState) { mView->SetFreeze(aState != 0); });
    // All three inversions are sent together on any change, because the view's setter takes them
    // at once.
    for (QCheckBox* box : {mCBInvertX, mCBInvertY, mCBInvertZ}) {
        connect(box, &QCheckBox::stateChanged, this, &Ks3DViewerForm::WriteInversions);
    }

    // Without the detection-range wrapper, the distance limits keep the values the constructor
    // gave them.
    if (KsKCProperty* wrapper = mSensor->GetKCProperty(kDetectionRangeId)) {
        connect(wrapper->GetSDKCallbackValueChanged(), &KsSDKToKCCallback::SignalFromSDK, this,
                &Ks3DViewerForm::RangeChanged);
    }
}

void Ks3DViewerForm::ResetCamera()
{
    mView->ResetCamera();
}

void Ks3DViewerForm::ZoomIn()
{
    mView->ZoomIn();
}

void Ks3DViewerForm::ZoomOut()
{
    mView->ZoomOut();
}

bool Ks3DViewerForm::ByAmplitude() const
{
    return mRBAmplitude->isChecked();
}

bool Ks3DViewerForm::ByDistance() const
{
    return mRBDistance->isChecked();
}

void Ks3DViewerForm::WriteColorRange()
{
    mView->SetColorMinMax(mDSBColorMin->value(), mDSBColorMax->value());
}

void Ks3DViewerForm::WriteAmplitudeLimits()
{
    mView->SetAmplitudeMinMax(mSBAmpMin->value(), mSBAmpMax->value());
}

void Ks3DViewerForm::WriteDistanceLimits()
{
    mView->SetDistanceMinMax(mDSBDistMin->value(), mDSBDistMax->value());
}

void Ks3DViewerForm::WriteInversions()
{
    mView->SetInvertXYZ(mCBInvertX->isChecked(), mCBInvertY->isChecked(), mCBInvertZ->isChecked());
}

// Maps the checked button to the view's display mode: points 0, faces 1, cubes 2.
void Ks3DViewerForm::ShapesClicked()
{
    if (mRBPoints->isChecked()) {
        mView->SetDisplayMode(0);
    } else if (mRBFaces->isChecked()) {
        mView->SetDisplayMode(1);
    } else if (mRBCubes->isChecked()) {
        mView->SetDisplayMode(2);
    }
}

// Binds the colour range to the current amplitude display limits and opens it to span them fully,
// with a step of 1. Only the colour type is sent to the view here. The colour range reaches the
// view only if these setters change the spin boxes' values, which triggers WriteColorRange.
void Ks3DViewerForm::AmplitudeColorsClicked()
{
    mView->SetColorType(0);
    const int minimum = mSBAmpMin->value();
    const int maximum = mSBAmpMax->value();
    for (QDoubleSpinBox* box : {mDSBColorMin, mDSBColorMax}) {
        box->setRange(minimum, maximum);
        box->setSingleStep(1.0);
    }
    mColorSlider->setRange(minimum, maximum);
    mColorSlider->setLowerValue(minimum);
    mColorSlider->setUpperValue(maximum);
}

// Works like the amplitude case, but uses the distance display limits and a step of 0.1. The
// slider takes tenths, so limits of 2.5 to 13 give 25 to 130.
void Ks3DViewerForm::DistanceColorsClicked()
{
    mView->SetColorType(1);
    const double minimum = mDSBDistMin->value();
    const double maximum = mDSBDistMax->value();
    for (QDoubleSpinBox* box : {mDSBColorMin, mDSBColorMax}) {
        box->setRange(minimum, maximum);
        box->setSingleStep(0.1);
    }
    mColorSlider->setRange(Tenths(minimum), Tenths(maximum));
    mColorSlider->setLowerValue(Tenths(minimum));
    mColorSlider->setUpperValue(Tenths(maximum));
}

// mBusy keeps the boxes' valueChanged from coming back here through ColorMinChanged and
// ColorMaxChanged. WriteColorRange has no guard, so the view still receives the new range.
void Ks3DViewerForm::ColorSpanChanged(int aLower, int aUpper)
{
    if (mBusy) {
        return;
    }
    mBusy = true;
    if (ByAmplitude()) {
        mDSBColorMin->setValue(aLower);
        mDSBColorMax->setValue(aUpper);
    } else if (ByDistance()) {
        // Slider tenths back to units: 25 becomes 2.5.
        mDSBColorMin->setValue(aLower / 10.0);
        mDSBColorMax->setValue(aUpper / 10.0);
    }
    mBusy = false;
}

void Ks3DViewerForm::ColorMinChanged(double aValue)
{
    if (mBusy) {
        return;
    }
    mBusy = true;
    if (ByAmplitude()) {
        // The slider holds whole amplitude values, so any fraction is dropped.
        mColorSlider->setLowerValue(static_cast<int>(std::trunc(aValue)));
    } else if (ByDistance()) {
        mColorSlider->setLowerValue(Tenths(aValue));
    }
    mBusy = false;
}

void Ks3DViewerForm::ColorMaxChanged(double aValue)
{
    if (mBusy) {
        return;
    }
    mBusy = true;
    if (ByAmplitude()) {
        mColorSlider->setUpperValue(static_cast<int>(std::trunc(aValue)));
    } else if (ByDistance()) {
        mColorSlider->setUpperValue(Tenths(aValue));
    }
    mBusy = false;
}

void Ks3DViewerForm::AmpDisplaySpanChanged(int aLower, int aUpper)
{
    if (mBusy) {
        return;
    }
    mBusy = true;
    mSBAmpMin->setValue(aLower);
    mSBAmpMax->setValue(aUpper);
    // mBusy is cleared before the colour limits are narrowed. Any clamping done by setRange can
    // then run the colour sync slots as usual.
    mBusy = false;
    if (ByAmplitude()) {
        mDSBColorMin->setRange(aLower, aUpper);
        mDSBColorMax->setRange(aLower, aUpper);
        mColorSlider->setRange(aLower, aUpper);
    }
}

void Ks3DViewerForm::AmpDisplayMinChanged(int aValue)
{
    if (mBusy) {
        return;
    }
    mBusy = true;
    mAmpSlider->setLowerValue(aValue);
    if (ByAmplitude()) {
        // Only in amplitude colouring, the lower colour limit is raised to the new display minimum
        // on both boxes and the slider.
        mDSBColorMin->setMinimum(aValue);
        mDSBColorMax->setMinimum(aValue);
        mColorSlider->setMinimum(aValue);
    }
    mBusy = false;
}

void Ks3DViewerForm::AmpDisplayMaxChanged(int aValue)
{
    if (mBusy) {
        return;
    }
    mBusy = true;
    mAmpSlider->setUpperValue(aValue);
    if (ByAmplitude()) {
        mDSBColorMin->setMaximum(aValue);
        mDSBColorMax->setMaximum(aValue);
        mColorSlider->setMaximum(aValue);
    }
    mBusy = false;
}

void Ks3DViewerForm::DistDisplaySpanChanged(int aLower, int aUpper)
{
    if (mBusy) {
        return;
    }
    mBusy = true;
    // Slider tenths to units: 25 and 130 become 2.5 and 13. Unlike AmpDisplaySpanChanged, the
    // colour limits here are narrowed while mBusy is still set.
    mDSBDistMin->setValue(aLower / 10.0);
    mDSBDistMax->setValue(aUpper / 10.0);
    if (ByDistance()) {
        mDSBColorMin->setRange(aLower / 10.0, aUpper / 10.0);
        mDSBColorMax->setRange(aLower / 10.0, aUpper / 10.0);
        mColorSlider->setRange(aLower, aUpper);
    }
    mBusy = false;
}

void Ks3DViewerForm::DistDisplayMinChanged(double aValue)
{
    if (mBusy) {
        return;
    }
    mBusy = true;
    // The box value drives the slider in tenths; mBusy keeps the slider's span signal from coming
    // back here.
    mDistSlider->setLowerValue(Tenths(aValue));
    if (ByDistance()) {
        mDSBColorMin->setMinimum(aValue);
        mDSBColorMax->setMinimum(aValue);
        mColorSlider->setMinimum(Tenths(aValue));
    }
    mBusy = false;
}

void Ks3DViewerForm::DistDisplayMaxChanged(double aValue)
{
    if (mBusy) {
        return;
    }
    mBusy = true;
    mDistSlider->setUpperValue(Tenths(aValue));
    if (ByDistance()) {
        mDSBColorMin->setMaximum(aValue);
        mDSBColorMax->setMaximum(aValue);
        mColorSlider->setMaximum(Tenths(aValue));
    }
    mBusy = false;
}

// Runs when the sensor reports a new detection range. It moves the ceiling of the distance limits
// to that range and sets the upper limit to it. Unlike the constructor, it uses the range as is,
// without rounding up.
void Ks3DViewerForm::RangeChanged()
{
    const std::optional<float> range = DetectionRange(*mSensor);
    if (!range) {
        return;
    }
    const double maximum = *range;
    mDSBDistMin->setMaximum(maximum);
    mDSBDistMax->setMaximum(maximum);
    // This setValue has no mBusy guard around it. DistDisplayMaxChanged therefore runs as well and
    // moves the slider too.
    mDSBDistMax->setValue(maximum);
    mDistSlider->setMaximum(Tenths(maximum));
    mDistSlider->setUpperValue(Tenths(maximum));
    if (ByDistance()) {
        // Read back after setValue, so the colour maximum is the new upper limit as the box holds
        // it, rounded to two decimals.
        const double colorMaximum = mDSBDistMax->value();
        mDSBColorMin->setMaximum(colorMaximum);
        mDSBColorMax->setMaximum(colorMaximum);
        mColorSlider->setMaximum(Tenths(colorMaximum));
        mColorSlider->setUpperValue(Tenths(colorMaximum));
    }
}
