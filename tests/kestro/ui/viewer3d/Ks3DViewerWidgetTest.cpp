// The fixed-function OpenGL view on a real X server with Mesa (xvfb-run):
// channel geometry, which echoes are drawn where and in which colour, the
// frame-rate text, freezing, what makes it repaint (a new frame, input; never
// nothing), the camera presets and the mouse and wheel, and the subscription
// it keeps while it lives.

#include "ui/viewer3d/Ks3DViewerWidget.h"

#include "Ks3DViewerFixture.h"
#include "MesaDriverPin.h"
#include "SettingsIsolation.h"
#include "VtkTestImages.h"

#include "ui/core/KsUnits.h"

#include <QMouseEvent>
#include <QTest>
#include <QWheelEvent>

#include <cmath>
#include <functional>
#include <memory>

using namespace KestroTest;
using Echo = KsTestEchoProducer::sEcho;

namespace {

Ks3DViewerFixture::Options Options(unsigned aH = 2, unsigned aV = 2, float aHFov = 40.0f, float aVFov = 20.0f)
{
    Ks3DViewerFixture::Options options;
    options.mMatrix.mHCount = aH;
    options.mMatrix.mVCount = aV;
    options.mMatrix.mHFov = aHFov;
    options.mMatrix.mVFov = aVFov;
    return options;
}

// Builds one echo on a channel. aFlags defaults to 1, which the tests treat as the valid bit:
// InvalidEchoesLeaveNoPixels expects flags 0x2 to draw nothing and 0x3 to draw.
Echo At(uint16_t aChannel, float aDistance, float aAmplitude, uint32_t aFlags = 1)
{
    Echo echo;
    echo.mChannel = aChannel;
    echo.mDistance = aDistance;
    echo.mAmplitude = aAmplitude;
    echo.mFlags = aFlags;
    return echo;
}

// Parts of the image: the four quadrants without a margin around the
// centre lines.
enum Quadrant
{
    eTopLeft,
    eTopRight,
    eBottomLeft,
    eBottomRight
};

// For a 400 × 300 image, w is 200 and h is 150. The top-right rect then starts at (204, 0) and the
// bottom-left rect at (0, 154), each 196 × 146. The 4-pixel margin leaves a band along both centre
// lines that belongs to no quadrant.
QRect QuadrantRect(const QImage& aImage, Quadrant aQuadrant)
{
    const int margin = 4;
    const int w = aImage.width() / 2;
    const int h = aImage.height() / 2;
    const int x = (aQuadrant == eTopRight || aQuadrant == eBottomRight) ? w + margin : 0;
    const int y = (aQuadrant == eBottomLeft || aQuadrant == eBottomRight) ? h + margin : 0;
    return QRect(x, y, w - margin, h - margin);
}

// Copies the rect out of the image first, so the shared pixel counter works on a sub-image without
// needing an offset.
int CountIn(const QImage& aImage, const QRect& aRect, const std::function<bool(QRgb)>& aPredicate)
{
    return CountPixels(aImage.copy(aRect), aPredicate);
}

// Matches any strongly coloured pixel, whatever its hue. White and grey fail the saturation test,
// and very dark pixels fail the value test.
bool Saturated(QRgb aPixel)
{
    const QColor colour(aPixel);
    return colour.hsvSaturationF() >= 0.6 && colour.valueF() >= 0.35;
}

// Red and Blue below tell apart the two ends of the colour key. With a 0..0 range the tests expect
// amplitude 0 to come out blue and anything above it red.
bool Red(QRgb aPixel)
{
    return IsHue(aPixel, 0.0, 20.0);
}

bool Blue(QRgb aPixel)
{
    return IsHue(aPixel, 238.0, 20.0);
}

// Marks the frame-rate text: low saturation and bright. The guides are checked separately through
// IsLightGrey.
bool White(QRgb aPixel)
{
    const QColor colour(aPixel);
    return colour.hsvSaturationF() < 0.25 && colour.valueF() > 0.6;
}

// aButton is the button whose state changed, which is NoButton on a move, and aButtons holds all
// pressed buttons. sendEvent delivers synchronously, so the camera has already changed when this
// returns.
void SendMouse(QWidget* aWidget, QEvent::Type aType, const QPoint& aPoint, Qt::MouseButton aButton,
               Qt::MouseButtons aButtons, Qt::KeyboardModifiers aModifiers = Qt::NoModifier)
{
    QMouseEvent event(aType, QPointF(aPoint), aWidget->mapToGlobal(QPointF(aPoint)), aButton, aButtons, aModifiers);
    QApplication::sendEvent(aWidget, &event);
}

// The view with its paintGL calls counted.
class CountingWidget : public Ks3DViewerWidget
{
public:
    using Ks3DViewerWidget::Ks3DViewerWidget;

    // Read by RepaintsOnlyForNewFramesAndInput to tell whether anything triggered a repaint.
    int mPaints = 0;

protected:
    // Counts before calling the base class, so a paint is counted even if the base returns early.
    void paintGL() override
    {
        ++mPaints;
        Ks3DViewerWidget::paintGL();
    }
};

// The widget on screen over a fixture sensor, seen from behind the sensor
// (camera preset 2) without guides, colour key 0..0 by amplitude with every
// amplitude and distance shown.
struct GlView
{
    // The amplitude range 0..65535 and distance range 0..1000 keep every echo the tests publish
    // inside the limits, so only the limits a test sets itself hide anything.
    explicit GlView(const Ks3DViewerFixture::Options& aOptions = Options())
        : mFixture(aOptions)
    {
        mWidget = std::make_unique<CountingWidget>(&mFixture.Model(), nullptr);
        // 400 × 300 sets the quadrant sizes above and the centre (200, 150) that the wheel test
        // aims at.
        mWidget->resize(400, 300);
        mWidget->SetAmplitudeMinMax(0, 65535);
        mWidget->SetDistanceMinMax(0, 1000);
        mWidget->SetDisplayAxis(false);
        mWidget->SetDisplayFOV(false);
        // PresetsCycle shows presets cycling 0 → 1 → 2 → 0. A new widget starts at 0, so this
        // takes two calls, and the loop also works from any other start.
        while (mWidget->CameraPreset() != 2) {
            mWidget->ResetCamera();
        }
        mWidget->show();
    }

    // Publishes a frame and waits until the widget drew it.
    bool Draw(const std::vector<Echo>& aEchoes)
    {
        // Polls for up to 5000 ms and returns false on timeout, which is why every call is wrapped
        // in QVERIFY.
        mFixture.Producer().Publish(aEchoes);
        return QTest::qWaitFor([&]() { return Drawn(aEchoes); }, 5000);
    }

    // Only channel and distance are compared, per index and in order; amplitude and flags are not.
    // A new frame is therefore only recognised if it differs from the last in one of those.
    // DrawnEchoes must also list invalid echoes, since Draw of an all-invalid frame is expected to
    // succeed.
    bool Drawn(const std::vector<Echo>& aEchoes) const
    {
        const auto& drawn = mWidget->DrawnEchoes();
        if (drawn.size() != aEchoes.size()) {
            return false;
        }
        for (size_t i = 0; i < drawn.size(); ++i) {
            if (drawn[i].mChannel != aEchoes[i].mChannel || std::fabs(drawn[i].mDistance - aEchoes[i].mDistance) > 1e-3f) {
                return false;
            }
        }
        return true;
    }

    // grabFramebuffer renders the current state before reading it back, so a grab also shows
    // settings changed after the last frame. RGB32 gives plain QRgb values for the predicates.
    QImage Image() { return mWidget->grabFramebuffer().convertToFormat(QImage::Format_RGB32); }

    // The fixture is declared before the widget, so it is destroyed after it. The widget holds a
    // pointer to the fixture's model, so the model must outlive it.
    Ks3DViewerFixture mFixture;
    std::unique_ptr<CountingWidget> mWidget;
};

} // namespace

class Ks3DViewerWidgetTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void ChannelGeometry();
    void SubscribedWhileAlive();

    void InvalidEchoesLeaveNoPixels_data();
    void InvalidEchoesLeaveNoPixels();
    void ColourRangeZeroSplitsBlueAndRed();
    void DistanceLimitsZeroShowOnlyDistanceZero();
    void DoubleLimitsKeepFractions();
    void ShapesDrawnAtTheirChannel_data();
    void ShapesDrawnAtTheirChannel();
    void GuidesDrawn();
    void DKeyShowsTheFrameRate();
    void FreezeKeepsTheImage();
    void RepaintsOnlyForNewFramesAndInput();

    void PresetsCycle();
    void WheelAndZoom();
    void MouseDrags_data();
    void MouseDrags();

private:
    // Held for the whole test case, so every test runs against the same isolated settings.
    std::unique_ptr<SettingsIsolation> mSettings;
};

void Ks3DViewerWidgetTest::initTestCase()
{
    // A skip in initTestCase skips every test in the class, so no test runs without a GL-capable X
    // server.
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) {
        QSKIP("needs an X server with OpenGL (run under xvfb-run with QT_QPA_PLATFORM=xcb)");
    }
    PinMesaDriver();
    mSettings = std::make_unique<SettingsIsolation>();
    KsUnits::Initialize();
}

void Ks3DViewerWidgetTest::ChannelGeometry()
{
    Ks3DViewerFixture fixture(Options(2, 2, 40.0f, 20.0f));
    Ks3DViewerWidget widget(&fixture.Model(), nullptr);
    const auto& channels = widget.Channels();
    QCOMPARE(channels.size(), size_t(4));
    for (size_t k = 0; k < channels.size(); ++k) {
        const auto& channel = channels[k];
        QVector3D sum;
        // Every corner is a unit direction, and corners 4..7 repeat 0..3. Each channel therefore
        // has four distinct directions, whose sum gives the mean direction the centre is checked
        // against below.
        for (int c = 0; c < 8; ++c) {
            QVERIFY(std::fabs(channel.mCorners[c].length() - 1.0f) < 1e-5f);
        }
        for (int c = 0; c < 4; ++c) {
            QCOMPARE(channel.mCorners[c + 4], channel.mCorners[c]);
            sum += channel.mCorners[c];
        }
        QVERIFY(std::fabs(channel.mCentre.length() - 1.0f) < 1e-5f);
        // The centre lies between the corners: along their mean direction
        // and nearer to each of them than they are to each other.
        QVERIFY(QVector3D::dotProduct(sum.normalized(), channel.mCentre) > 0.9999f);
        for (int c = 0; c < 4; ++c) {
            QVERIFY(QVector3D::dotProduct(channel.mCentre, channel.mCorners[c]) >
                    QVector3D::dotProduct(channel.mCorners[0], channel.mCorners[2]));
        }
        // Opposite faces have opposite normals; four equal normals a face.
        for (int face = 0; face < 6; ++face) {
            // The normals are laid out as 6 faces × 4 vertices × 3 floats. Face f starts at f × 12
            // and vertex n adds n × 3; for example, face 3, vertex 2 starts at float 42.
            const float* first = &channel.mNormals[size_t(face * 12)];
            const QVector3D normal(first[0], first[1], first[2]);
            QVERIFY(std::fabs(normal.length() - 1.0f) < 1e-5f);
            for (int n = 1; n < 4; ++n) {
                const float* other = &channel.mNormals[size_t(face * 12 + n * 3)];
                QCOMPARE(QVector3D(other[0], other[1], other[2]), normal);
            }
            // Faces come in pairs (0, 1), (2, 3), (4, 5). Each odd face must point exactly
            // opposite the even face before it, so their sum is near zero.
            if (face % 2 == 1) {
                const float* previous = &channel.mNormals[size_t((face - 1) * 12)];
                QVERIFY((normal + QVector3D(previous[0], previous[1], previous[2])).length() < 1e-6f);
            }
        }
        // The front face looks back at the sensor.
        QVERIFY(std::fabs(channel.mNormals[0] + channel.mCentre.x()) < 1e-6f);
    }
    // Row 0 at the top, above the horizon; column 0 at negative X.
    QVERIFY(channels[0].mCentre.y() > 0.0f);
    // Channels are numbered row by row: with 2 columns, channel 2 is row 1, column 0.
    QVERIFY(channels[2].mCentre.y() < 0.0f);
    // With a vertical FOV of 20, the top edge lies 10 degrees up, so y = sin 10° ≈ 0.1736.
    QVERIFY(std::fabs(channels[0].mCorners[0].y() - std::sin(10.0 * M_PI / 180.0)) < 1e-4);
    QVERIFY(channels[0].mCentre.x() < 0.0f);
    QVERIFY(channels[1].mCentre.x() > 0.0f);
    // With a horizontal FOV of 40, the left edge lies 20 degrees to negative X. Because the corner
    // is also raised 10 degrees, x = −sin 20° · cos 10° ≈ −0.3368.
    QVERIFY(std::fabs(channels[0].mCorners[0].x() + std::sin(20.0 * M_PI / 180.0) * std::cos(10.0 * M_PI / 180.0)) <
            1e-4);
    // The channel looks along +Z; its centre sits 10 degrees out horizontally and 5 degrees
    // vertically, giving z ≈ 0.98.
    QVERIFY(channels[0].mCentre.z() > 0.9f);
}

void Ks3DViewerWidgetTest::SubscribedWhileAlive()
{
    Ks3DViewerFixture fixture(Options());
    // Bit 2 of the data mask is clear before the widget exists, set while it lives and clear again
    // after it is destroyed.
    QCOMPARE(fixture.Model().GetDataMask() & 2u, 0u);
    // Saved so the test can show the widget chose its own format without changing the application
    // default.
    const QSurfaceFormat defaults = QSurfaceFormat::defaultFormat();
    {
        Ks3DViewerWidget widget(&fixture.Model(), nullptr);
        QCOMPARE(fixture.Model().GetDataMask() & 2u, 2u);
        // Its own format, on itself only.
        QCOMPARE(widget.format().profile(), QSurfaceFormat::CompatibilityProfile);
        QCOMPARE(widget.format().samples(), 4);
        QCOMPARE(QSurfaceFormat::defaultFormat(), defaults);
        // A new widget reports 0 frames per second and starts at camera preset 0.
        QCOMPARE(widget.FramesPerSecond(), int64_t(0));
        QCOMPARE(widget.CameraPreset(), 0);
    }
    QCOMPARE(fixture.Model().GetDataMask() & 2u, 0u);
}

void Ks3DViewerWidgetTest::InvalidEchoesLeaveNoPixels_data()
{
    QTest::addColumn<int>("mode");
    // The three display modes the tests pass to SetDisplayMode: 0 points, 1 faces, 2 boxes.
    QTest::newRow("points") << 0;
    QTest::newRow("faces") << 1;
    QTest::newRow("boxes") << 2;
}

void Ks3DViewerWidgetTest::InvalidEchoesLeaveNoPixels()
{
    QFETCH(int, mode);
    GlView view;
    view.mWidget->SetDisplayMode(mode);
    QVERIFY(QTest::qWaitForWindowExposed(view.mWidget.get()));
    // Without the valid bit, and on a channel the sensor does not have.
    QVERIFY(view.Draw({At(0, 5.0f, 10.0f, 0x2), At(4, 5.0f, 10.0f), At(65535, 5.0f, 10.0f)}));
    QImage image = view.Image();
    // GlView turns the axis and FOV guides off, so any saturated pixel could only come from an
    // echo.
    QCOMPARE(CountPixels(image, Saturated), 0);
    // The same frame with one valid echo: it shows.
    QVERIFY(view.Draw({At(0, 5.0f, 10.0f, 0x2), At(4, 5.0f, 10.0f), At(0, 5.0f, 10.0f, 0x3)}));
    image = view.Image();
    QVERIFY(CountPixels(image, Saturated) > 0);
}

void Ks3DViewerWidgetTest::ColourRangeZeroSplitsBlueAndRed()
{
    GlView view;
    view.mWidget->SetColorMinMax(0, 0);
    QVERIFY(QTest::qWaitForWindowExposed(view.mWidget.get()));
    // Channel 0 (top row, negative X: right on screen from behind) at
    // amplitude 0; channel 3 (bottom row, positive X) at amplitude 0.1.
    QVERIFY(view.Draw({At(0, 5.0f, 0.0f), At(3, 5.0f, 0.1f)}));
    const QImage image = view.Image();
    const QRect topRight = QuadrantRect(image, eTopRight);
    const QRect bottomLeft = QuadrantRect(image, eBottomLeft);
    // The two echoes stay in their own quadrants, and the other two quadrants must hold no colour
    // at all.
    QVERIFY(CountIn(image, topRight, Blue) > 50);
    QCOMPARE(CountIn(image, topRight, Red), 0);
    QVERIFY(CountIn(image, bottomLeft, Red) > 50);
    QCOMPARE(CountIn(image, bottomLeft, Blue), 0);
    QCOMPARE(CountIn(image, QuadrantRect(image, eTopLeft), Saturated), 0);
    QCOMPARE(CountIn(image, QuadrantRect(image, eBottomRight), Saturated), 0);
}

void Ks3DViewerWidgetTest::DistanceLimitsZeroShowOnlyDistanceZero()
{
    GlView view;
    view.mWidget->SetDisplayMode(0);
    // Colours by type 1 while limiting distance to 0..0. Distance 0.05 is then just outside the
    // range, along with 5.
    view.mWidget->SetColorType(1);
    view.mWidget->SetDistanceMinMax(0, 0);
    QVERIFY(QTest::qWaitForWindowExposed(view.mWidget.get()));
    // The point at distance 0 sits at the origin, in the middle of the image.
    QVERIFY(view.Draw({At(0, 0.0f, 10.0f), At(3, 5.0f, 10.0f), At(1, 0.05f, 10.0f)}));
    const QImage image = view.Image();
    // A 12 × 12 box around the centre; for 400 × 300 it starts at (194, 144).
    const QRect middle(image.width() / 2 - 6, image.height() / 2 - 6, 12, 12);
    QVERIFY(CountIn(image, middle, Saturated) > 0);
    // Every saturated pixel in the image must lie inside that box.
    QCOMPARE(CountPixels(image, Saturated), CountIn(image, middle, Saturated));
    QCOMPARE(CountIn(image, QuadrantRect(image, eBottomLeft), Saturated), 0);
}

void Ks3DViewerWidgetTest::DoubleLimitsKeepFractions()
{
    GlView view;
    view.mWidget->SetColorType(1);
    view.mWidget->SetDistanceMinMax(2.7, 9.9);
    view.mWidget->SetColorMinMax(0, 65535.0);
    // The getters must return the fractional limits exactly as set.
    QCOMPARE(view.mWidget->DistanceMin(), 2.7);
    QCOMPARE(view.mWidget->DistanceMax(), 9.9);
    QCOMPARE(view.mWidget->ColorMax(), 65535.0);
    QVERIFY(QTest::qWaitForWindowExposed(view.mWidget.get()));
    // 9.5 lies inside 2.7..9.9 (a whole-unit cut would drop it), 2.5 does
    // not (a whole-unit cut would show it).
    QVERIFY(view.Draw({At(0, 9.5f, 10.0f), At(3, 2.5f, 10.0f)}));
    const QImage image = view.Image();
    QVERIFY(CountIn(image, QuadrantRect(image, eTopRight), Saturated) > 0);
    QCOMPARE(CountIn(image, QuadrantRect(image, eBottomLeft), Saturated), 0);
    // Colour range up to 65535 colours small amplitudes blue, not red.
    view.mWidget->SetColorType(0);
    view.mWidget->SetAmplitudeMinMax(0, 65535.0);
    const QImage amplitudes = view.Image();
    QVERIFY(CountIn(amplitudes, QuadrantRect(amplitudes, eTopRight), Blue) > 0);
    QCOMPARE(CountPixels(amplitudes, Red), 0);
}

void Ks3DViewerWidgetTest::ShapesDrawnAtTheirChannel_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("minimumPixels");
    // A point covers only a few pixels, so points need at least 4 pixels while faces and boxes
    // need at least 200.
    QTest::newRow("points") << 0 << 4;
    QTest::newRow("faces") << 1 << 200;
    QTest::newRow("boxes") << 2 << 200;
}

void Ks3DViewerWidgetTest::ShapesDrawnAtTheirChannel()
{
    QFETCH(int, mode);
    QFETCH(int, minimumPixels);
    GlView view;
    view.mWidget->SetDisplayMode(mode);
    view.mWidget->SetColorMinMax(0, 0);
    QVERIFY(QTest::qWaitForWindowExposed(view.mWidget.get()));
    const struct
    {
        uint16_t mChannel;
        Quadrant mQuadrant;
    } cases[] = {{0, eTopRight}, {1, eTopLeft}, {2, eBottomRight}, {3, eBottomLeft}};
    for (const auto& entry : cases) {
        // Each case uses a different channel from the case before it, so Draw can see every frame
        // arrive.
        QVERIFY(view.Draw({At(entry.mChannel, 5.0f, 1.0f)}));
        const QImage image = view.Image();
        const int inside = CountIn(image, QuadrantRect(image, entry.mQuadrant), Red);
        QVERIFY2(inside >= minimumPixels, qPrintable(QStringLiteral("channel %1: %2 pixels")
                                                         .arg(entry.mChannel)
                                                         .arg(inside)));
        for (Quadrant other : {eTopLeft, eTopRight, eBottomLeft, eBottomRight}) {
            if (other != entry.mQuadrant) {
                QCOMPARE(CountIn(image, QuadrantRect(image, other), Saturated), 0);
            }
        }
    }
    // Inverting X mirrors the drawing.
    view.mWidget->SetInvertXYZ(true, false, false);
    QVERIFY(view.Draw({At(0, 5.0f, 1.0f)}));
    const QImage mirrored = view.Image();
    QVERIFY(CountIn(mirrored, QuadrantRect(mirrored, eTopLeft), Red) >= minimumPixels);
    QCOMPARE(CountIn(mirrored, QuadrantRect(mirrored, eTopRight), Saturated), 0);
}

void Ks3DViewerWidgetTest::GuidesDrawn()
{
    GlView view;
    QVERIFY(QTest::qWaitForWindowExposed(view.mWidget.get()));
    // An empty frame: every pixel then comes from the background and, after the switch, from the
    // guides.
    QVERIFY(view.Draw({}));
    const QImage bare = view.Image();
    QCOMPARE(CountPixels(bare, IsLightGrey), 0);
    view.mWidget->SetDisplayAxis(true);
    view.mWidget->SetDisplayFOV(true);
    // From preset 2 this moves to preset 0, the view the widget starts in.
    view.mWidget->ResetCamera();
    const QImage guides = view.Image();
    // More than 200 light-grey pixels are expected for the guides.
    QVERIFY(CountPixels(guides, IsLightGrey) > 200);
    // The axes: red, green and blue.
    QVERIFY(CountPixels(guides, Red) > 0);
    // Green at a hue of 120.
    QVERIFY(CountPixels(guides, [](QRgb aPixel) { return IsHue(aPixel, 120.0, 20.0); }) > 0);
}

void Ks3DViewerWidgetTest::DKeyShowsTheFrameRate()
{
    GlView view;
    QVERIFY(QTest::qWaitForWindowExposed(view.mWidget.get()));
    // The top-left area where the frame-rate text is expected.
    const QRect text(10, 10, 200, 100);
    QCOMPARE(CountIn(view.Image(), text, White), 0);
    QTest::keyClick(view.mWidget.get(), Qt::Key_D);
    QVERIFY(view.mWidget->DisplayFPS());
    QImage image = view.Image();
    QVERIFY(CountIn(image, text, White) > 10);
    // Every white pixel must lie inside that area.
    QCOMPARE(CountPixels(image, White), CountIn(image, text, White));
    // The text counts the frames drawn in the last second.
    const std::vector<Echo> frame = {At(0, 5.0f, 1.0f)};
    // Publishes a frame every 20 ms or so until the rate reads above zero, giving up after 10 s.
    QVERIFY(QTest::qWaitFor(
        [&]() {
            view.mFixture.Producer().Publish(frame);
            QTest::qWait(20);
            return view.mWidget->FramesPerSecond() > 0;
        },
        10000));
    // A second press of D hides the text again.
    QTest::keyClick(view.mWidget.get(), Qt::Key_D);
    QCOMPARE(CountIn(view.Image(), text, White), 0);
}

void Ks3DViewerWidgetTest::FreezeKeepsTheImage()
{
    GlView view;
    // With the 0..0 colour range, amplitude 1 draws red.
    view.mWidget->SetColorMinMax(0, 0);
    QVERIFY(QTest::qWaitForWindowExposed(view.mWidget.get()));
    const std::vector<Echo> first = {At(0, 5.0f, 1.0f)};
    const std::vector<Echo> second = {At(3, 5.0f, 1.0f)};
    QVERIFY(view.Draw(first));
    view.mWidget->SetFreeze(true);
    // Published twice while frozen, then given 100 ms for any redraw to happen.
    view.mFixture.Producer().Publish(second);
    view.mFixture.Producer().Publish(second);
    QTest::qWait(100);
    QImage image = view.Image();
    QVERIFY(view.Drawn(first));
    QVERIFY(CountIn(image, QuadrantRect(image, eTopRight), Red) > 50);
    QCOMPARE(CountIn(image, QuadrantRect(image, eBottomLeft), Saturated), 0);

    // Unfreezing shows the frame published while frozen, with no new publish. The grab right after
    // already expects the second frame.
    view.mWidget->SetFreeze(false);
    image = view.Image();
    QVERIFY(view.Drawn(second));
    QCOMPARE(CountIn(image, QuadrantRect(image, eTopRight), Saturated), 0);
    QVERIFY(CountIn(image, QuadrantRect(image, eBottomLeft), Red) > 50);
}

void Ks3DViewerWidgetTest::RepaintsOnlyForNewFramesAndInput()
{
    GlView view;
    QVERIFY(QTest::qWaitForWindowExposed(view.mWidget.get()));
    QVERIFY(view.Draw({At(0, 5.0f, 1.0f)}));
    // Flushes pending updates before the baseline count is taken, so they are not counted as idle
    // repaints.
    QCoreApplication::processEvents();

    // At rest: no frame, no input, no repaint.
    int paints = view.mWidget->mPaints;
    // 500 ms with neither a frame nor input must add no paint.
    QTest::qWait(500);
    QCOMPARE(view.mWidget->mPaints, paints);

    // A new frame is drawn.
    QVERIFY(view.Draw({At(3, 5.0f, 1.0f)}));
    QVERIFY(view.mWidget->mPaints > paints);

    // Frozen, a new frame is not.
    view.mWidget->SetFreeze(true);
    paints = view.mWidget->mPaints;
    view.mFixture.Producer().Publish({At(1, 5.0f, 1.0f)});
    // A frame published while frozen must not cause a paint within 300 ms.
    QTest::qWait(300);
    QCOMPARE(view.mWidget->mPaints, paints);
    view.mWidget->SetFreeze(false);
    // After unfreezing, the frame held back during the freeze is drawn.
    QVERIFY(QTest::qWaitFor([&]() { return view.Drawn({At(1, 5.0f, 1.0f)}); }, 5000));

    // Input repaints: the wheel.
    paints = view.mWidget->mPaints;
    // One wheel notch (120) at the widget's centre.
    QWheelEvent wheel(QPointF(200, 150), view.mWidget->mapToGlobal(QPointF(200, 150)), QPoint(), QPoint(0, 120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view.mWidget.get(), &wheel);
    QTRY_VERIFY_WITH_TIMEOUT(view.mWidget->mPaints > paints, 5000);
}

void Ks3DViewerWidgetTest::PresetsCycle()
{
    Ks3DViewerFixture fixture(Options());
    Ks3DViewerWidget widget(&fixture.Model(), nullptr);
    QCOMPARE(widget.CameraPreset(), 0);
    // Rotation values are multiples of 16; the tests below give a right drag a Z turn of 8 per
    // pixel of horizontal movement.
    QCOMPARE(widget.CameraRotation(), QVector3D(23 * 16, 157 * 16, 0));
    QCOMPARE(widget.CameraTranslation(), QVector3D(2, -2, 0));
    QCOMPARE(widget.CameraDistance(), -10.0f);

    // A turn about Z, then three resets: preset 0 again with the same turn.
    SendMouse(&widget, QEvent::MouseButtonPress, QPoint(10, 10), Qt::RightButton, Qt::RightButton);
    // A 5-pixel horizontal move gives a Z turn of 5 × 8 = 40.
    SendMouse(&widget, QEvent::MouseMove, QPoint(15, 10), Qt::NoButton, Qt::RightButton);
    // Moves the distance to −9, so the later return to preset 0 can show the distance restored to
    // −10.
    widget.ZoomIn();
    QCOMPARE(widget.CameraRotation().z(), 40.0f);

    widget.ResetCamera();
    QCOMPARE(widget.CameraPreset(), 1);
    // Presets 1 and 2 set Z to 0, whatever turn was made before.
    QCOMPARE(widget.CameraRotation(), QVector3D(90 * 16, 180 * 16, 0));
    QCOMPARE(widget.CameraTranslation(), QVector3D(0, 0, -2));
    widget.ResetCamera();
    QCOMPARE(widget.CameraPreset(), 2);
    QCOMPARE(widget.CameraRotation(), QVector3D(0, 180 * 16, 0));
    QCOMPARE(widget.CameraTranslation(), QVector3D(0, 0, 0));
    SendMouse(&widget, QEvent::MouseButtonPress, QPoint(10, 10), Qt::RightButton, Qt::RightButton);
    // 3 pixels × 8 = 24, made while at preset 2.
    SendMouse(&widget, QEvent::MouseMove, QPoint(13, 10), Qt::NoButton, Qt::RightButton);
    widget.ResetCamera();
    QCOMPARE(widget.CameraPreset(), 0);
    // Preset 0 keeps the Z turn made just before the reset: 24, not the earlier 40.
    QCOMPARE(widget.CameraRotation(), QVector3D(23 * 16, 157 * 16, 24));
    QCOMPARE(widget.CameraTranslation(), QVector3D(2, -2, 0));
    QCOMPARE(widget.CameraDistance(), -10.0f);
}

void Ks3DViewerWidgetTest::WheelAndZoom()
{
    Ks3DViewerFixture fixture(Options());
    Ks3DViewerWidget widget(&fixture.Model(), nullptr);
    QCOMPARE(widget.CameraDistance(), -10.0f);
    QWheelEvent up(QPointF(5, 5), widget.mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, 120), Qt::NoButton,
                   Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&widget, &up);
    // One notch away scales the distance by 1.1: −10 becomes −11.
    QVERIFY(std::fabs(widget.CameraDistance() + 11.0f) < 1e-5f);
    QWheelEvent down(QPointF(5, 5), widget.mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, -120), Qt::NoButton,
                     Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&widget, &down);
    // One notch back scales by 0.9: −11 becomes −9.9.
    QVERIFY(std::fabs(widget.CameraDistance() + 9.9f) < 1e-5f);

    // Three resets complete the cycle back to preset 0 and restore a distance of −10.
    widget.ResetCamera();
    widget.ResetCamera();
    widget.ResetCamera();
    QCOMPARE(widget.CameraDistance(), -10.0f);
    // ZoomIn and ZoomOut move by a fixed 1: −10 becomes −9, then −11 after two steps out.
    widget.ZoomIn();
    QCOMPARE(widget.CameraDistance(), -9.0f);
    widget.ZoomOut();
    widget.ZoomOut();
    QCOMPARE(widget.CameraDistance(), -11.0f);
}

void Ks3DViewerWidgetTest::MouseDrags_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<bool>("shift");
    QTest::addColumn<QVector3D>("rotation");
    QTest::addColumn<QVector3D>("translation");
    // A drag of (+30, +60) pixels.
    QTest::newRow("middle") << int(Qt::MiddleButton) << false << QVector3D() << QVector3D(-1, -2, 0);
    QTest::newRow("middle with shift") << int(Qt::MiddleButton) << true << QVector3D() << QVector3D(1, 0, -2);
    QTest::newRow("right") << int(Qt::RightButton) << false << QVector3D(0, 0, 240) << QVector3D();
    QTest::newRow("left") << int(Qt::LeftButton) << false << QVector3D(480, 240, 0) << QVector3D();
    QTest::newRow("left with shift") << int(Qt::LeftButton) << true << QVector3D(480, 240, 0) << QVector3D();
}

void Ks3DViewerWidgetTest::MouseDrags()
{
    QFETCH(int, button);
    QFETCH(bool, shift);
    QFETCH(QVector3D, rotation);
    QFETCH(QVector3D, translation);
    Ks3DViewerFixture fixture(Options());
    Ks3DViewerWidget widget(&fixture.Model(), nullptr);
    const QVector3D rotationBefore = widget.CameraRotation();
    const QVector3D translationBefore = widget.CameraTranslation();
    const auto pressed = static_cast<Qt::MouseButton>(button);
    const Qt::KeyboardModifiers modifiers = shift ? Qt::ShiftModifier : Qt::NoModifier;
    SendMouse(&widget, QEvent::MouseButtonPress, QPoint(100, 100), pressed, pressed, modifiers);
    // In two steps: each move counts from the last one.
    SendMouse(&widget, QEvent::MouseMove, QPoint(110, 130), Qt::NoButton, pressed, modifiers);
    // The steps (+10, +30) and (+20, +30) add up to (+30, +60). Counting each move from the press
    // would give (+40, +90) instead.
    SendMouse(&widget, QEvent::MouseMove, QPoint(130, 160), Qt::NoButton, pressed, modifiers);
    const QVector3D turned = widget.CameraRotation() - rotationBefore;
    const QVector3D moved = widget.CameraTranslation() - translationBefore;
    // Rotation is compared within 1e-3, translation within 1e-4.
    QVERIFY2((turned - rotation).length() < 1e-3f, qPrintable(QStringLiteral("%1 %2 %3")
                                                                 .arg(turned.x())
                                                                 .arg(turned.y())
                                                                 .arg(turned.z())));
    QVERIFY2((moved - translation).length() < 1e-4f, qPrintable(QStringLiteral("%1 %2 %3")
                                                                  .arg(moved.x())
                                                                  .arg(moved.y())
                                                                  .arg(moved.z())));
}

// QTEST_MAIN creates the application object the widgets need and runs every private slot in order.
QTEST_MAIN(Ks3DViewerWidgetTest)
#include "Ks3DViewerWidgetTest.moc"
