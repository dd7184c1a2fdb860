/*
 * Builds a unit-direction table for every channel of one sensor from its channel counts and fields
 * of view. On each repaint it copies the latest echoes and draws them with fixed-function OpenGL
 * over a grid, axes and a field-of-view frame. The constructor fixes the geometry, connects the
 * sensor's frame signal and display-unit changes to update(), and selects a camera preset. paintGL
 * then loads the matrices, calls DrawGrid and DrawDetections, and draws the frame-rate text last
 * with a QPainter. The camera fields change only through the presets, the zoom calls and the wheel
 * and mouse handlers, each of which schedules a repaint.
 */
#include "ui/viewer3d/Ks3DViewerWidget.h"

#include "ui/core/KsKCResultProvider.h"
#include "ui/core/KsSDKToKCCallback.h"
#include "ui/core/KsSensorBase.h"
#include "ui/core/KsUnits.h"

#include "core/KsFloatProperty.h"
#include "core/KsResultEchoes.h"
#include "device/KsSensor.h"

#include <QColor>
#include <QKeyEvent>
#include <QMatrix4x4>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <cmath>

namespace {

constexpr unsigned kHorizontalFovId = 0x200003;
constexpr unsigned kVerticalFovId = 0x200004;
constexpr int kDistanceUnitType = 1;
constexpr float kDegreesToRadians = 0.017453292f;
constexpr float kHalfPi = 1.57079632f;
// The field-of-view frame is drawn this far out.
constexpr float kFovFrameDistance = 30.0f;
// Depth of a box.
constexpr float kBoxDepth = 0.01f;

// Holds the property's lock object until return, so the read of the first value happens under it.
float FovDegrees(KsSensorBase& aSensor, unsigned aId)
{
    auto* property = aSensor.GetFloatProperty(aId);
    auto lock = property->Lock();
    return property->Value(0);
}

// Direction at azimuth aA (from +Z toward +X) and polar angle aP (from +Y).
QVector3D Direction(float aA, float aP)
{
    // Spherical to Cartesian with Y as the pole: polar π/2 lies in the XZ plane and azimuth 0
    // points along +Z, so Direction(0, π/2) is (0, 0, 1).
    return QVector3D(std::sin(aA) * std::sin(aP), std::cos(aP), std::cos(aA) * std::sin(aP));
}

// Face f fills floats f*12 to f*12+11 with one normal repeated for its four vertices; for example
// face 2 fills 24..35, so six faces fill all 72.
void SetNormals(std::array<float, 72>& aNormals, int aFace, const QVector3D& aNormal)
{
    for (int k = 0; k < 4; ++k) {
        float* normal = &aNormals[static_cast<size_t>((aFace * 4 + k) * 3)];
        normal[0] = aNormal.x();
        normal[1] = aNormal.y();
        normal[2] = aNormal.z();
    }
}

// The edge from aFrom to aTo as a unit vector, its length in double
// precision.
QVector3D UnitEdge(const QVector3D& aFrom, const QVector3D& aTo)
{
    // Neighbouring corners are close together, so the difference is taken in double before
    // normalising.
    const double x = double(aTo.x()) - double(aFrom.x());
    const double y = double(aTo.y()) - double(aFrom.y());
    const double z = double(aTo.z()) - double(aFrom.z());
    const double length = std::sqrt(x * x + y * y + z * z);
    // Coincident corners, as with a zero step, give a zero vector instead of a division by zero.
    if (length == 0.0) {
        return QVector3D();
    }
    return QVector3D(float(x / length), float(y / length), float(z / length));
}

} // namespace

Ks3DViewerWidget::Ks3DViewerWidget(KsSensorBase* aSensor, QWidget* aParent)
    : QOpenGLWidget(aParent)
    , mSensor(aSensor)
{
    mHChannels = mSensor->HChannelCount();
    mVChannels = mSensor->VChannelCount();
    mChannelCount = mHChannels * mVChannels;
    mHFovDegrees = FovDegrees(*mSensor, kHorizontalFovId);
    mVFovDegrees = FovDegrees(*mSensor, kVerticalFovId);
    mHFov = mHFovDegrees * kDegreesToRadians;
    mVFov = mVFovDegrees * kDegreesToRadians;
    // A zero channel count leaves the step at 0 instead of dividing by zero.
    mHStep = mHChannels ? mHFov / float(mHChannels) : 0.0f;
    mVStep = mVChannels ? mVFov / float(mVChannels) : 0.0f;
    // A 60° horizontal field gives x = sin 30° × 30 = 15 and z = cos 30° × 30 ≈ 25.98.
    mFovCorner = {std::sin(mHFov / 2) * kFovFrameDistance, std::sin(mVFov / 2) * kFovFrameDistance,
                  std::cos(mHFov / 2) * kFovFrameDistance};
    // Two triangles, 0-1-2 and 2-3-0, cover the four corners of one face.
    mFaceIndices = {0, 1, 2, 2, 3, 0};
    // Each box face owns four consecutive vertices, so face 5 yields 20,21,22,22,23,20; the
    // largest index, 23, fits the unsigned-byte index type used when drawing.
    for (uint8_t face = 0; face < 6; ++face) {
        const uint8_t base = static_cast<uint8_t>(face * 4);
        const uint8_t indices[6] = {base, uint8_t(base + 1), uint8_t(base + 2), uint8_t(base + 2), uint8_t(base + 3),
                                    base};
        std::copy(std::begin(indices), std::end(indices), mBoxIndices.begin() + face * 6);
    }

    // The channel table must exist before a frame can arrive and be drawn.
    Preprocessing();

    mSubscription.SetMask(2, false);
    mSensor->Subscribe(&mSubscription);
    // Without a provider no frame signal is connected, and the view repaints only on input, option
    // or unit changes.
    if (KsKCResultProvider* provider = mSensor->GetResultProvider(2)) {
        connect(provider->GetSDKCallbackNewData(), &KsSDKToKCCallback::SignalFromSDK, this,
                &Ks3DViewerWidget::NewFrame);
    }
    // Distances are drawn in the display unit.
    if (KsUnits* units = KsUnits::Singleton()) {
        // Repaints so distances are converted again with the new unit.
        connect(units, &KsUnits::Changed, this, [this]() { update(); });
    }
    // Opens the first one-second window in which paintGL counts frames.
    mFrameTimer.start();
    setFocusPolicy(Qt::StrongFocus);
    // The format must be set before the widget is first shown, so that its context is created with
    // it.
    setFormat(SurfaceFormat());
    // mCameraPreset starts at 2, so this first call wraps it to preset 0.
    ResetCamera();
}

Ks3DViewerWidget::~Ks3DViewerWidget()
{
    if (mSubscription.IsAttached()) {
        // Destructors are implicitly noexcept, so an exception escaping here would terminate the
        // process; it is logged instead.
        try {
            mSensor->Unsubscribe(&mSubscription);
        } catch (const std::exception& aError) {
            mSensor->AddErrorLog(QString::fromStdString(aError.what()));
        }
    }
    mChannels.clear();
    mChannels.shrink_to_fit();
}

QSurfaceFormat Ks3DViewerWidget::SurfaceFormat()
{
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    // The compatibility profile keeps glBegin, the matrix stack and lighting, all of which this
    // widget uses; the depth buffer serves the depth test on boxes.
    format.setProfile(QSurfaceFormat::CompatibilityProfile);
    format.setVersion(2, 0);
    format.setDepthBufferSize(24);
    format.setSamples(4);
    return format;
}

void Ks3DViewerWidget::Preprocessing()
{
    // Rebuilds the table from scratch; entry h + v * mHChannels is the channel index that echoes
    // carry.
    mChannels.assign(mChannelCount, sChannel{});
    for (uint32_t v = 0; v < mVChannels; ++v) {
        for (uint32_t h = 0; h < mHChannels; ++h) {
            sChannel& channel = mChannels[h + v * mHChannels];
            // Azimuths start at the left edge: with 4 channels over 40°, h = 0 spans -20° to -10°.
            const float a0 = float(h) * mHStep - mHFov / 2;
            const float a1 = a0 + mHStep;
            // Row 0 starts at the top: with a 20° vertical field in 2 rows, v = 0 spans polar 80°
            // to 90°, where y = cos p is positive.
            const float p0 = kHalfPi - (mVFov / 2 - float(v) * mVStep);
            const float p1 = p0 + mVStep;
            const QVector3D c0 = Direction(a0, p0);
            const QVector3D c1 = Direction(a1, p0);
            const QVector3D c2 = Direction(a1, p1);
            const QVector3D c3 = Direction(a0, p1);
            // Front and back corners share the same directions; only the distance they are scaled
            // by differs when drawn.
            channel.mCorners = {c0, c1, c2, c3, c0, c1, c2, c3};
            channel.mCentre = Direction((a0 + a1) / 2, (p0 + p1) / 2);

            const float centreLength = channel.mCentre.length();
            const QVector3D centre = centreLength > 0.0f ? channel.mCentre / centreLength : QVector3D();
            const QVector3D across = UnitEdge(c0, c1);
            const QVector3D down = UnitEdge(c0, c3);
            // Face order matches the 24-vertex layout in DrawDetections: front, back, then the
            // four sides.
            SetNormals(channel.mNormals, 0, -centre);
            SetNormals(channel.mNormals, 1, centre);
            SetNormals(channel.mNormals, 2, -across);
            SetNormals(channel.mNormals, 3, across);
            SetNormals(channel.mNormals, 4, -down);
            SetNormals(channel.mNormals, 5, down);
        }
    }
}

// ---- Camera ---------------------------------------------------------------

void Ks3DViewerWidget::ResetCamera()
{
    // Cycles 0, 1, 2, 0 on each call.
    mCameraPreset = (mCameraPreset + 1) % 3;
    switch (mCameraPreset) {
    case 0:
        mTranslationX = 2.0f;
        mTranslationY = -2.0f;
        mTranslationZ = 0.0f;
        // Angles are stored in sixteenths of a degree, so 23° becomes 368 units.
        mRotationX = 23.0f * mRotationUnitsPerDegree;
        mRotationY = 157.0f * mRotationUnitsPerDegree;
        break;
    case 1:
        mTranslationX = 0.0f;
        mTranslationY = 0.0f;
        mTranslationZ = -2.0f;
        mRotationX = 90.0f * mRotationUnitsPerDegree;
        mRotationY = 180.0f * mRotationUnitsPerDegree;
        mRotationZ = 0.0f;
        break;
    default:
        mTranslationX = 0.0f;
        mTranslationY = 0.0f;
        mTranslationZ = 0.0f;
        mRotationX = 0.0f;
        mRotationY = 180.0f * mRotationUnitsPerDegree;
        mRotationZ = 0.0f;
        break;
    }
    // paintGL places the eye at -mCameraDistance, so every preset puts it 10 units out on +Z.
    mCameraDistance = -10.0f;
    update();
}

void Ks3DViewerWidget::ZoomIn()
{
    // mCameraDistance is negative, so adding 1 moves the eye nearer: -10 becomes -9 and the eye
    // sits at z = 9.
    mCameraDistance += 1.0f;
    update();
}

void Ks3DViewerWidget::ZoomOut()
{
    mCameraDistance -= 1.0f;
    update();
}

void Ks3DViewerWidget::NewFrame()
{
    // While frozen the signal is ignored, and the last copy stays on screen until SetFreeze(false)
    // repaints.
    if (!mFrozen) {
        update();
    }
}

void Ks3DViewerWidget::RotateBy(float aDx, float aDy, float aDz)
{
    // Amounts are in sixteenths of a degree and are never wrapped.
    mRotationX += aDx;
    mRotationY += aDy;
    mRotationZ += aDz;
}

void Ks3DViewerWidget::TranslateBy(float aDx, float aDy, float aDz)
{
    mTranslationX += aDx;
    mTranslationY += aDy;
    mTranslationZ += aDz;
}

// ---- OpenGL ---------------------------------------------------------------

void Ks3DViewerWidget::initializeGL()
{
    // Fails when the context lacks OpenGL 2.0; every other GL entry point then returns early on
    // mGlReady.
    mGlReady = initializeOpenGLFunctions();
    if (!mGlReady) {
        mSensor->AddErrorLog(tr("The 3D view needs OpenGL 2.0 with fixed-function drawing."));
        return;
    }
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    // With colour material on, glColor sets the ambient and diffuse material, so echo colours
    // survive lighting.
    glColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);
    glEnable(GL_COLOR_MATERIAL);
    glShadeModel(GL_SMOOTH);
    InitLight();
    glEnable(GL_MULTISAMPLE);
}

void Ks3DViewerWidget::InitLight()
{
    const GLfloat ambient[] = {0.5f, 0.5f, 0.5f, 1.0f};
    const GLfloat diffuse[] = {0.8f, 0.8f, 0.8f, 0.8f};
    // The position is loaded under an identity modelview, so the light sits at the eye; w = 1
    // makes it a point light.
    const GLfloat position[] = {0.0f, 0.0f, 0.0f, 1.0f};
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glLightfv(GL_LIGHT0, GL_AMBIENT, ambient);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, diffuse);
    glLightfv(GL_LIGHT0, GL_POSITION, position);
    glPopMatrix();
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
}

void Ks3DViewerWidget::resizeGL(int aWidth, int aHeight)
{
    if (!mGlReady) {
        return;
    }
    glViewport(0, 0, aWidth, aHeight);
}

void Ks3DViewerWidget::paintGL()
{
    if (!mGlReady) {
        return;
    }
    // The frame-rate text's painter leaves its own program and state behind.
    glUseProgram(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    // Blend and colour material are re-enabled for the same reason, before any geometry is drawn.
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_COLOR_MATERIAL);
    // The viewport is in device pixels: 800×600 logical at ratio 1.5 gives 1200×900.
    const qreal ratio = devicePixelRatioF();
    glViewport(0, 0, int(std::lround(width() * ratio)), int(std::lround(height() * ratio)));

    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);

    QMatrix4x4 projection;
    // Aspect comes from the logical size; a zero height falls back to 1 instead of dividing by
    // zero.
    projection.perspective(30.0f, height() > 0 ? float(width()) / float(height()) : 1.0f, 0.1f, 1000.0f);
    glMatrixMode(GL_PROJECTION);
    glLoadMatrixf(projection.constData());

    QMatrix4x4 modelView;
    // With the default distance of -10 the eye is at (0, 0, 10), looking at the origin with Y up.
    modelView.lookAt(QVector3D(0.0f, 0.0f, -mCameraDistance), QVector3D(0.0f, 0.0f, 0.0f), QVector3D(0.0f, 1.0f, 0.0f));
    // The matrices are post-multiplied, so a vertex is translated first, then rotated about Z, Y
    // and X, then viewed; panning therefore moves along the scene's own axes.
    modelView.rotate(mRotationX / mRotationUnitsPerDegree, 1.0f, 0.0f, 0.0f);
    modelView.rotate(mRotationY / mRotationUnitsPerDegree, 0.0f, 1.0f, 0.0f);
    modelView.rotate(mRotationZ / mRotationUnitsPerDegree, 0.0f, 0.0f, 1.0f);
    modelView.translate(mTranslationX, mTranslationY, mTranslationZ);
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixf(modelView.constData());

    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    DrawGrid();
    DrawDetections();

    // Counts paints, not sensor frames: with no repaint the window stays open past one second, and
    // the next paint closes it.
    ++mFramesInWindow;
    if (mFrameTimer.elapsed() >= 1000) {
        mFramesPerSecond = mFramesInWindow;
        mFramesInWindow = 0;
        mFrameTimer.restart();
    }

    // Drawn last because the QPainter changes GL state, which the next paintGL resets.
    DrawFPS();
}

void Ks3DViewerWidget::ApplySensorPose()
{
    // Pitch, yaw and roll are in degrees; as with the camera, vertices are rolled first and
    // translated last.
    glTranslated(mSensorX, mSensorY, mSensorZ);
    glRotated(mSensorPitch, 1.0, 0.0, 0.0);
    glRotated(mSensorYaw, 0.0, 1.0, 0.0);
    glRotated(mSensorRoll, 0.0, 0.0, 1.0);
}

void Ks3DViewerWidget::DrawGrid()
{
    // Lighting is off so the lines take their glColor directly; it is re-enabled at the end for
    // the lit echoes.
    glDisable(GL_LIGHTING);
    if (mDisplayAxis) {
        glColor4f(0.5f, 0.5f, 0.5f, 1.0f);
        // The strip leaves the -X edge open; the x = -30 line below closes it.
        glBegin(GL_LINE_STRIP);
        glVertex3f(-30.0f, 0.0f, -30.0f);
        glVertex3f(30.0f, 0.0f, -30.0f);
        glVertex3f(30.0f, 0.0f, 30.0f);
        glVertex3f(-30.0f, 0.0f, 30.0f);
        glEnd();
        glBegin(GL_LINES);
        for (const float x : {-30.0f, -20.0f, -10.0f, 10.0f, 20.0f}) {
            glVertex3f(x, 0.0f, -30.0f);
            glVertex3f(x, 0.0f, 30.0f);
        }
        // z = ±30 are left out because the strip already draws them.
        for (const float z : {-20.0f, -10.0f, 10.0f, 20.0f}) {
            glVertex3f(-30.0f, 0.0f, z);
            glVertex3f(30.0f, 0.0f, z);
        }
        glEnd();
        // Range circles of radius 1, 10, 20 and 30 units lie on the ground plane.
        for (const float radius : {1.0f, 10.0f, 20.0f, 30.0f}) {
            DrawCircleArroundY(0.0f, 0.0f, radius, static_cast<uint16_t>(mCircleSegments));
        }
    }
    if (mDisplayFov) {
        glPushMatrix();
        // The frame follows the sensor pose, while the grid and axes stay in world space.
        ApplySensorPose();
        const float cx = mFovCorner[0];
        const float cy = mFovCorner[1];
        const float cz = mFovCorner[2];
        const float corners[4][3] = {{-cx, cy, cz}, {cx, cy, cz}, {cx, -cy, cz}, {-cx, -cy, cz}};
        glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
        glBegin(GL_LINES);
        // Each pass draws a ray from the origin to a corner and the edge to the next corner; (k +
        // 1) % 4 wraps the last corner back to the first.
        for (int k = 0; k < 4; ++k) {
            glVertex3f(0.0f, 0.0f, 0.0f);
            glVertex3fv(corners[k]);
            glVertex3fv(corners[k]);
            glVertex3fv(corners[(k + 1) % 4]);
        }
        glEnd();
        glPopMatrix();
    }
    // World axes at the origin, not moved by the pose: X red, Y green, Z blue, each one unit long.
    if (mDisplayAxis) {
        glBegin(GL_LINES);
        glColor4f(1.0f, 0.0f, 0.0f, 1.0f);
        glVertex3f(0.0f, 0.0f, 0.0f);
        glVertex3f(1.0f, 0.0f, 0.0f);
        glColor4f(0.0f, 1.0f, 0.0f, 1.0f);
        glVertex3f(0.0f, 0.0f, 0.0f);
        glVertex3f(0.0f, 1.0f, 0.0f);
        glColor4f(0.0f, 0.0f, 1.0f, 1.0f);
        glVertex3f(0.0f, 0.0f, 0.0f);
        glVertex3f(0.0f, 0.0f, 1.0f);
        glEnd();
    }
    glEnable(GL_LIGHTING);
}

void Ks3DViewerWidget::DrawCircleArroundY(float aX, float aZ, float aRadius, uint16_t aSegments)
{
    glColor4f(0.5f, 0.5f, 0.5f, 1.0f);
    glBegin(GL_LINE_LOOP);
    for (uint16_t i = 0; i < aSegments; ++i) {
        // t steps by 2π / aSegments, which is 7.2° for 50 segments; LINE_LOOP joins the last point
        // to the first, and zero segments draws nothing.
        const float t = float(i) * 6.283185f / float(aSegments);
        glVertex3f(std::cos(t) * aRadius + aX, 0.0f, std::sin(t) * aRadius + aZ);
    }
    glEnd();
}

void Ks3DViewerWidget::TakeEchoes()
{
    // Keeps the previous copy, so a frozen view redraws the same echoes.
    if (mFrozen) {
        return;
    }
    // Cleared first, so a missing sensor or an uninitialised buffer draws no echoes rather than
    // stale ones.
    mEchoes.clear();
    KestroDevice::KsSensor* sensor = mSensor->GetSDKSensor();
    KestroConnection::KsResultEchoes* echoes = sensor ? sensor->GetResultEchoes() : nullptr;
    if (!echoes || !echoes->IsInitialized()) {
        return;
    }
    // The lock object is held until return, covering the count, the frame and every per-echo read.
    auto readLock = echoes->GetBuffer()->GetReadLock(false);
    const uint32_t count = echoes->GetEchoCount(1);
    const auto& frame = echoes->GetEchoes(1);
    mEchoes.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        const KestroConnection::KsEcho& record = frame.At(i);
        sEcho& echo = mEchoes[i];
        echo.mChannel = record.mChannelIndex;
        echo.mFlags = record.mFlags;
        echo.mDistance = echoes->GetEchoDistance(i);
        echo.mAmplitude = echoes->GetEchoAmplitude(i);
    }
}

void Ks3DViewerWidget::DrawDetections()
{
    glPushMatrix();
    ApplySensorPose();
    TakeEchoes();

    // Each factor is ±1 and flips one axis of every vertex.
    const float ix = float(mInvertX);
    const float iy = float(mInvertY);
    const float iz = float(mInvertZ);
    // One scratch array is reused for every echo; 72 floats hold the 24 box vertices, the largest
    // mode.
    std::array<float, 72> vertices{};
    glEnableClientState(GL_VERTEX_ARRAY);
    glPointSize(3.0f);
    for (size_t i = 0; i < mEchoes.size(); ++i) {
        const sEcho& echo = mEchoes[i];
        // Only echoes with flag bit 0 set are drawn.
        if ((echo.mFlags & 1u) == 0) {
            continue;
        }
        // Converted to the display unit before filtering, so the distance limits are in that unit.
        const double d = KsUnits::Convert(kDistanceUnitType, echo.mDistance);
        // Filtering follows the colour type: 0 by amplitude, 1 by distance, any other value draws
        // every echo; the limits are inclusive.
        if (mColorType == 0) {
            if (echo.mAmplitude < mAmplitudeMin || echo.mAmplitude > mAmplitudeMax) {
                continue;
            }
        } else if (mColorType == 1) {
            if (d < mDistanceMin || d > mDistanceMax) {
                continue;
            }
        }
        const QColor colour = GetColor(i);
        glColor3f(colour.redF(), colour.greenF(), colour.blueF());
        // Echoes whose channel index lies beyond the table are skipped.
        if (echo.mChannel >= mChannelCount) {
            continue;
        }
        const sChannel& channel = mChannels[echo.mChannel];
        const float near = float(d);
        switch (mDisplayMode) {
        case 0: {
            // The point lies at the distance along the unit centre direction: 5 units on (0, 0, 1)
            // lands at (0, 0, 5), or at (0, 0, -5) with Z inverted.
            vertices[0] = ix * near * channel.mCentre.x();
            vertices[1] = iy * near * channel.mCentre.y();
            vertices[2] = iz * near * channel.mCentre.z();
            glVertexPointer(3, GL_FLOAT, 0, vertices.data());
            glDrawArrays(GL_POINTS, 0, 1);
            break;
        }
        case 1: {
            for (int k = 0; k < 4; ++k) {
                const QVector3D& corner = channel.mCorners[static_cast<size_t>(k)];
                vertices[k * 3 + 0] = ix * near * corner.x();
                vertices[k * 3 + 1] = iy * near * corner.y();
                vertices[k * 3 + 2] = iz * near * corner.z();
            }
            // The normal array is enabled only around this draw; point mode draws without it.
            glEnableClientState(GL_NORMAL_ARRAY);
            glVertexPointer(3, GL_FLOAT, 0, vertices.data());
            // Only face 0's normals are read, one for each of the four corners.
            glNormalPointer(GL_FLOAT, 0, channel.mNormals.data());
            glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_BYTE, mFaceIndices.data());
            glDisableClientState(GL_NORMAL_ARRAY);
            break;
        }
        case 2: {
            // The box reaches 0.01 units past the echo distance.
            const float far = near + kBoxDepth;
            // Corner indices of the six faces; 0..3 at the front, 4..7 at
            // the back.
            static constexpr int kFaces[24] = {0, 1, 2, 3, 4, 5, 6, 7, 1, 2, 6, 5,
                                               0, 3, 7, 4, 0, 1, 5, 4, 2, 6, 7, 3};
            for (int k = 0; k < 24; ++k) {
                const int corner = kFaces[k];
                const QVector3D& direction = channel.mCorners[static_cast<size_t>(corner)];
                // Corner indices 0..3 in kFaces take the front distance and 4..7 the back.
                const float scale = corner < 4 ? near : far;
                vertices[k * 3 + 0] = ix * scale * direction.x();
                vertices[k * 3 + 1] = iy * scale * direction.y();
                vertices[k * 3 + 2] = iz * scale * direction.z();
            }
            glEnableClientState(GL_NORMAL_ARRAY);
            glVertexPointer(3, GL_FLOAT, 0, vertices.data());
            glNormalPointer(GL_FLOAT, 0, channel.mNormals.data());
            // 36 indices: 6 faces × 2 triangles × 3 vertices.
            glDrawElements(GL_TRIANGLES, 36, GL_UNSIGNED_BYTE, mBoxIndices.data());
            glDisableClientState(GL_NORMAL_ARRAY);
            break;
        }
        default:
            break;
        }
    }
    glDisableClientState(GL_VERTEX_ARRAY);
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
}

QColor Ks3DViewerWidget::GetColor(uint64_t aIndex)
{
    double value = 0.0;
    // An out-of-range index, or a colour type other than 0 or 1, leaves the value at 0.
    if (aIndex < mEchoes.size()) {
        if (mColorType == 0) {
            value = mEchoes[aIndex].mAmplitude;
        } else if (mColorType == 1) {
            value = KsUnits::Convert(kDistanceUnitType, mEchoes[aIndex].mDistance);
        }
    }
    const double lo = mColorMin;
    const double hi = mColorMax;
    double hue = 0.0;
    // Hue runs from 0.66 (blue) at or below the minimum to 0 (red) at or above the maximum; equal
    // limits are caught here, so the division below never sees zero.
    if (value <= lo) {
        hue = 0.66;
    } else if (value >= hi) {
        hue = 0.0;
    } else {
        // With limits 0 and 100, a value of 50 gives t = 0.5 and hue 0.33 linearly, or t = log10
        // 51 / log10 101 ≈ 0.85 and hue ≈ 0.10 on the log scale.
        const double t = mLogScale ? std::log10(value - lo + 1.0) / std::log10(hi - lo + 1.0) : (value - lo) / (hi - lo);
        hue = 0.66 * (1.0 - t);
    }
    QColor colour;
    colour.setHsvF(float(hue), 1.0f, 1.0f, 1.0f);
    return colour;
}

void Ks3DViewerWidget::DrawFPS()
{
    if (!mDisplayFps) {
        return;
    }
    glPolygonMode(GL_FRONT, GL_FILL);
    // The painter draws into the same frame, on top of the scene.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::white);
    painter.drawText(QRect(10, 10, 200, 100), QStringLiteral("FPS:%1").arg(mFramesPerSecond));
    painter.end();
}

// ---- Input ----------------------------------------------------------------

void Ks3DViewerWidget::mousePressEvent(QMouseEvent* aEvent)
{
    // Anchor for the first move's delta.
    mLastPosition = aEvent->position().toPoint();
}

void Ks3DViewerWidget::mouseMoveEvent(QMouseEvent* aEvent)
{
    const QPoint position = aEvent->position().toPoint();
    const float dx = float(position.x() - mLastPosition.x());
    const float dy = float(position.y() - mLastPosition.y());
    const Qt::MouseButtons buttons = aEvent->buttons();
    // The middle button pans one unit per 30 pixels: with Shift along X and Z, otherwise along X
    // and Y.
    if (buttons & Qt::MiddleButton) {
        if (aEvent->modifiers() & Qt::ShiftModifier) {
            TranslateBy(dx / 30.0f, 0.0f, -dy / 30.0f);
        } else {
            TranslateBy(-dx / 30.0f, -dy / 30.0f, 0.0f);
        }
    } else if (buttons & Qt::RightButton) {
        // The right button rolls about Z; 8 units per pixel is half a degree.
        RotateBy(0.0f, 0.0f, 8.0f * dx);
    } else {
        // Any other button tilts about X with vertical motion and turns about Y with horizontal
        // motion, also half a degree per pixel.
        RotateBy(8.0f * dy, 0.0f, 0.0f);
        RotateBy(0.0f, 8.0f * dx, 0.0f);
    }
    // Stored so the next move measures from here.
    mLastPosition = position;
    update();
}

void Ks3DViewerWidget::wheelEvent(QWheelEvent* aEvent)
{
    // One notch forward (120) multiplies the distance by 1.1, for example -10 to -11, moving the
    // eye out; one notch back multiplies it by 0.9.
    mCameraDistance *= float(aEvent->angleDelta().y()) / 1200.0f + 1.0f;
    update();
}

void Ks3DViewerWidget::keyPressEvent(QKeyEvent* aEvent)
{
    if (aEvent->key() == Qt::Key_D) {
        mDisplayFps = !mDisplayFps;
        update();
    }
    // Passed on so that other keys reach the base handling.
    QOpenGLWidget::keyPressEvent(aEvent);
}
