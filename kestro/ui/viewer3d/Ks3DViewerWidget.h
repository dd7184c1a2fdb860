#pragma once

#include "ui/core/KestroGlobal.h"
#include "ui/core/KsResultSubscription.h"

#include <QElapsedTimer>
#include <QOpenGLFunctions_2_0>
#include <QOpenGLWidget>
#include <QPoint>
#include <QSurfaceFormat>
#include <QVector3D>

#include <array>
#include <cstdint>
#include <vector>

class KsSensorBase;

// A light 3D view of one sensor's echoes drawn with fixed-function OpenGL:
// each valid echo becomes a point, a face or a thin box along its channel's
// direction at its distance, lit and coloured by amplitude or distance, over
// a ground grid with range circles, axes and the field-of-view frame. The
// camera cycles through three presets and follows the mouse and the wheel;
// the frame rate shows on the D key. The widget repaints only for a new
// frame (not while frozen), a resize, input, a changed option or display
// unit: at rest it draws nothing.
//
// Scene axes: X to the right, Y up, Z forward from the sensor. Channel k =
// h + v * H; row 0 is the top row of the field of view.
//
// Each frame draws from a copy of the echoes (channel, distance, amplitude,
// flags) taken under the buffer's reader lock; while frozen the copy taken
// when the freeze was set is drawn again.
//
// The widget asks for its own compatibility context (fixed-function calls,
// 4 samples) on itself only; other OpenGL widgets of the process keep their
// formats.
class KESTRO_EXPORT Ks3DViewerWidget : public QOpenGLWidget, protected QOpenGLFunctions_2_0
{
    Q_OBJECT

public:
    // One echo as drawn: distance in metres.
    struct sEcho
    {
        uint16_t mChannel = 0;
        uint32_t mFlags = 0;
        float mDistance = 0.0f;
        float mAmplitude = 0.0f;
    };

    // Geometry of one channel: the four corners of its front face repeated
    // for the back face (unit vectors), the centre direction, and four
    // normals per box face (front, back, then the four sides).
    struct sChannel
    {
        std::array<QVector3D, 8> mCorners;
        QVector3D mCentre;
        std::array<float, 72> mNormals{};
    };

    // The sensor must not be null and must outlive the widget. A sensor
    // without channel counts or fields of view makes the construction throw.
    Ks3DViewerWidget(KsSensorBase* aSensor, QWidget* aParent);
    ~Ks3DViewerWidget() override;

    Ks3DViewerWidget(const Ks3DViewerWidget&) = delete;
    Ks3DViewerWidget& operator=(const Ks3DViewerWidget&) = delete;

    // The format set on the widget: compatibility profile, 4 samples.
    static QSurfaceFormat SurfaceFormat();

    // Options; each schedules a repaint that shows it.
    void SetX(double aValue) { SetOption(mSensorX, aValue); }
    void SetY(double aValue) { SetOption(mSensorY, aValue); }
    void SetZ(double aValue) { SetOption(mSensorZ, aValue); }
    void SetYaw(double aValue) { SetOption(mSensorYaw, aValue); }
    void SetPitch(double aValue) { SetOption(mSensorPitch, aValue); }
    void SetRoll(double aValue) { SetOption(mSensorRoll, aValue); }
    // -1 for an inverted axis, else +1.
    void SetInvertXYZ(bool aX, bool aY, bool aZ)
    {
        SetOption(mInvertX, aX ? -1.0 : 1.0);
        SetOption(mInvertY, aY ? -1.0 : 1.0);
        SetOption(mInvertZ, aZ ? -1.0 : 1.0);
    }
    // 0 amplitude, 1 distance; any other value draws every echo.
    void SetColorType(unsigned char aType) { SetOption(mColorType, aType); }
    // The colour key's range, in amplitude or display distance units.
    void SetColorMinMax(double aMin, double aMax)
    {
        SetOption(mColorMin, aMin);
        SetOption(mColorMax, aMax);
    }
    // Display limits: amplitudes, and distances in the display unit.
    void SetAmplitudeMinMax(double aMin, double aMax)
    {
        SetOption(mAmplitudeMin, aMin);
        SetOption(mAmplitudeMax, aMax);
    }
    void SetDistanceMinMax(double aMin, double aMax)
    {
        SetOption(mDistanceMin, aMin);
        SetOption(mDistanceMax, aMax);
    }
    void SetLogScale(bool aOn) { SetOption(mLogScale, aOn); }
    void SetDisplayAxis(bool aOn) { SetOption(mDisplayAxis, aOn); }
    void SetDisplayFOV(bool aOn) { SetOption(mDisplayFov, aOn); }
    // 0 points, 1 faces, 2 boxes.
    void SetDisplayMode(int aMode) { SetOption(mDisplayMode, static_cast<uint8_t>(aMode)); }
    // Frozen, new frames are not drawn; thawed, the latest frame is.
    void SetFreeze(bool aOn)
    {
        mFrozen = aOn;
        if (!aOn) {
            update();
        }
    }

    // Camera: the next of the three presets; one unit nearer; one unit
    // farther.
    void ResetCamera();
    void ZoomIn();
    void ZoomOut();

    // Read back (tests, plugins).
    double ColorMin() const { return mColorMin; }
    double ColorMax() const { return mColorMax; }
    double AmplitudeMin() const { return mAmplitudeMin; }
    double AmplitudeMax() const { return mAmplitudeMax; }
    double DistanceMin() const { return mDistanceMin; }
    double DistanceMax() const { return mDistanceMax; }
    unsigned char ColorType() const { return mColorType; }
    int DisplayMode() const { return mDisplayMode; }
    bool LogScale() const { return mLogScale; }
    bool DisplayAxis() const { return mDisplayAxis; }
    bool DisplayFOV() const { return mDisplayFov; }
    bool DisplayFPS() const { return mDisplayFps; }
    bool Frozen() const { return mFrozen; }
    QVector3D Invert() const { return QVector3D(float(mInvertX), float(mInvertY), float(mInvertZ)); }
    std::array<double, 6> Pose() const
    {
        return {mSensorX, mSensorY, mSensorZ, mSensorYaw, mSensorPitch, mSensorRoll};
    }
    float CameraDistance() const { return mCameraDistance; }
    // Sixteenths of a degree.
    QVector3D CameraRotation() const { return QVector3D(mRotationX, mRotationY, mRotationZ); }
    QVector3D CameraTranslation() const { return QVector3D(mTranslationX, mTranslationY, mTranslationZ); }
    int CameraPreset() const { return mCameraPreset; }
    int64_t FramesPerSecond() const { return mFramesPerSecond; }
    const std::vector<sChannel>& Channels() const { return mChannels; }
    // The echoes of the last frame drawn.
    const std::vector<sEcho>& DrawnEchoes() const { return mEchoes; }

protected:
    void RotateBy(float aDx, float aDy, float aDz);
    void TranslateBy(float aDx, float aDy, float aDz);

    void InitLight();
    void Preprocessing();
    void DrawGrid();
    void DrawCircleArroundY(float aX, float aZ, float aRadius, uint16_t aSegments);
    void DrawDetections();
    QColor GetColor(uint64_t aIndex);
    void DrawFPS();
    // Copies the get side's echoes under the reader lock (not while frozen).
    void TakeEchoes();

    void initializeGL() override;
    void resizeGL(int aWidth, int aHeight) override;
    void paintGL() override;

    void mousePressEvent(QMouseEvent* aEvent) override;
    void mouseMoveEvent(QMouseEvent* aEvent) override;
    void wheelEvent(QWheelEvent* aEvent) override;
    void keyPressEvent(QKeyEvent* aEvent) override;

private:
    void ApplySensorPose();
    // A new frame was published: drawn unless frozen.
    void NewFrame();
    template <typename T>
    void SetOption(T& aOption, T aValue)
    {
        if (aOption == aValue) {
            return;
        }
        aOption = aValue;
        update();
    }

    KsSensorBase* mSensor = nullptr;
    KsResultSubscription mSubscription{2};
    uint32_t mHChannels = 0;
    uint32_t mVChannels = 0;
    uint32_t mChannelCount = 0;
    float mHFovDegrees = 0.0f;
    float mVFovDegrees = 0.0f;
    float mHFov = 0.0f;
    float mVFov = 0.0f;
    uint32_t mCircleSegments = 50;
    float mRotationUnitsPerDegree = 16.0f;
    float mCameraDistance = -10.0f;
    float mRotationX = 0.0f;
    float mRotationY = 0.0f;
    float mRotationZ = 0.0f;
    float mTranslationX = 0.0f;
    float mTranslationY = 0.0f;
    float mTranslationZ = 0.0f;
    float mHStep = 0.0f;
    float mVStep = 0.0f;
    std::array<float, 3> mFovCorner{};
    std::array<uint8_t, 6> mFaceIndices{};
    std::array<uint8_t, 36> mBoxIndices{};
    double mSensorX = 0.0;
    double mSensorY = 0.0;
    double mSensorZ = 0.0;
    double mSensorYaw = 0.0;
    double mSensorPitch = 0.0;
    double mSensorRoll = 0.0;
    double mInvertX = 1.0;
    double mInvertY = 1.0;
    double mInvertZ = 1.0;
    uint8_t mColorType = 0;
    double mColorMin = 0.0;
    double mColorMax = 0.0;
    double mAmplitudeMin = 0.0;
    double mAmplitudeMax = 0.0;
    double mDistanceMin = 0.0;
    double mDistanceMax = 0.0;
    bool mLogScale = false;
    bool mDisplayAxis = true;
    bool mDisplayFov = true;
    bool mFrozen = false;
    bool mDisplayFps = false;
    int mCameraPreset = 2;
    uint8_t mDisplayMode = 2;
    QElapsedTimer mFrameTimer;
    int64_t mFramesInWindow = 0;
    int64_t mFramesPerSecond = 0;
    std::vector<sChannel> mChannels;
    QPoint mLastPosition;
    std::vector<sEcho> mEchoes;
    // The OpenGL functions resolved in the current context.
    bool mGlReady = false;
};
