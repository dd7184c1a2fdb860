// The 2D matrix drawing: cell colours on screen, the frame rules, freezing
// and the tooltip, on a test sensor fed by the echo producer.
#include "KsMatrixSensorFixture.h"

#include "ui/core/KsUnits.h"
#include "ui/views/Ks2DMatrixForm.h"
#include "ui/views/Ks2DMatrixRules.h"
#include "ui/views/Ks2DMatrixWidget.h"
#include "ui/widgets/KsFlagColorPicker.h"

#include "errorlog/TxErrorLogForm.h"

#include "ScopedInstantWaits.h"
#include "SettingsIsolation.h"

#include <QCheckBox>
#include <QCursor>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSpinBox>
#include <QTest>
#include <QToolTip>

#include <cmath>
#include <memory>

using Echo = KsTestEchoProducer::sEcho;
using Echoes = std::vector<Echo>;
using Ks2DMatrixRules::sCellGeometry;

// Lets QTest data columns and QFETCH carry a whole vector of echoes as one value, as the
// table-driven tests below need.
Q_DECLARE_METATYPE(Echoes)

namespace {

// Expected colour of a cell with no drawn echo. It is also the colour beyond the range when black
// and white is on.
const QColor kBlack(Qt::black);
// Expected colour of submodule separators, compared exactly. The grid-line test also uses its grey
// level of 60 as the top of the range it accepts.
const QColor kGrid(60, 60, 60);

// The colour of a distance on the 0 to 50 m scale, as the operator reads it:
// blue at 0, red at 50 and beyond.
QColor DistanceColor(double aMetres)
{
    // The hue falls linearly from 0.66 at 0 m to 0 at 50 m and is clamped outside that range. For
    // example, 25 m gives (1 - 25/50) * 0.66 = 0.33, and 60 m gives 0.
    const double hue = aMetres <= 0.0 ? 0.66 : aMetres >= 50.0 ? 0.0 : (1.0 - aMetres / 50.0) * 0.66;
    return QColor::fromHsvF(static_cast<float>(hue), 1.0f, 1.0f);
}

// Counts paint events reaching the watched widget. The filter returns false, so each paint still
// goes through and is only observed.
class PaintCounter : public QObject
{
public:
    explicit PaintCounter(QWidget* aWidget)
    {
        aWidget->installEventFilter(this);
    }
    int mPaints = 0;

protected:
    bool eventFilter(QObject*, QEvent* aEvent) override
    {
        if (aEvent->type() == QEvent::Paint)
            ++mPaints;
        return false;
    }
};

// Runs several event-loop passes rather than one, so events posted while handling earlier ones,
// such as a published frame and the repaint it triggers, are handled before the test goes on.
void Settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

// A shown dock over a fixture sensor with the colour map at 0 to 50 m.
struct Dock
{
    // The 0 to 50 m range makes DistanceColor match the widget's colours. The fixed size keeps
    // cell geometry the same between runs, and the exposure wait lets grabs and cursor moves see a
    // real window. A failed wait only warns.
    explicit Dock(const KsMatrixSensorFixture::Options& aOptions)
        : mFixture(aOptions)
    {
        mForm = std::make_unique<Ks2DMatrixForm>(&mFixture.Model(), nullptr);
        mMatrix = mForm->Matrix();
        Spin("SBMinDistance")->setValue(0.0);
        Spin("SBMaxDistance")->setValue(50.0);
        mForm->resize(520, 420);
        mForm->show();
        if (!QTest::qWaitForWindowExposed(mForm.get()))
            qWarning("dock not exposed");
    }

    // Looks controls up by object name. A wrong name gives null, and callers dereference it at
    // once.
    template <typename T = QWidget>
    T* Control(const char* aName) const
    {
        return mForm->findChild<T*>(QLatin1String(aName));
    }
    QDoubleSpinBox* Spin(const char* aName) const { return Control<QDoubleSpinBox>(aName); }
    QCheckBox* Box(const char* aName) const { return Control<QCheckBox>(aName); }

    // Geometry and Centre read the checkbox each time they are called, so they follow the current
    // UI state. This is why RotateTransposes toggles the box before each Centre call.
    bool Rotated() const { return Box("CBRotate")->isChecked(); }

    // Geometry of the current window of hCount x vCount displayed channels.
    sCellGeometry Geometry(unsigned aColumns, unsigned aRows) const
    {
        // Under Rotate the column and row counts and the two angles are swapped before the shared
        // geometry rule is applied. A 4 x 2 window is then laid out as 2 columns of 4 rows.
        const bool rotate = Rotated();
        const float hAngle = mMatrix->HAnglePerColumn();
        const float vAngle = mMatrix->VAnglePerRow();
        return Ks2DMatrixRules::CellGeometry(
            static_cast<float>(mMatrix->width()), static_cast<float>(mMatrix->height()), rotate ? aRows : aColumns,
            rotate ? aColumns : aRows, rotate ? vAngle : hAngle, rotate ? hAngle : vAngle,
            Box("CBExpand")->isChecked());
    }

    // Centre of the screen cell of the channel at window offsets (h, v)
    // (plain orientation, or transposed with Rotate).
    QPoint Centre(unsigned aH, unsigned aV, unsigned aColumns, unsigned aRows) const
    {
        // Swaps the window offsets when rotated, then takes the cell origin plus half a cell,
        // floored. For example, with mX0 20, cell width 100 and u 1, x = 20 + 1.5 * 100 = 170.
        const sCellGeometry g = Geometry(aColumns, aRows);
        const unsigned u = Rotated() ? aV : aH;
        const unsigned v = Rotated() ? aH : aV;
        return QPoint(static_cast<int>(std::floor(g.mX0 + (u + 0.5f) * g.mCellWidth)),
                      static_cast<int>(std::floor(g.mY0 + (v + 0.5f) * g.mCellHeight)));
    }

    // Renders the widget straight into an image, so pixel checks read what the widget paints for
    // its current state.
    QImage Grab() const { return mMatrix->grab().toImage(); }

    // Declared before the form, so the fixture whose model the form points to is built first and
    // destroyed last.
    KsMatrixSensorFixture mFixture;
    std::unique_ptr<Ks2DMatrixForm> mForm;
    // Taken from the form in the constructor and never deleted here.
    Ks2DMatrixWidget* mMatrix = nullptr;
};

} // namespace

class Ks2DMatrixWidgetTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void CellColours_data();
    void CellColours();
    void RotateTransposes();
    void ZoneOfInterestShowsItsChannels();
    void FlagColours();
    void GridLines();
    void Submodules_data();
    void Submodules();
    void FewerZoneCountsThanSubmodules_data();
    void FewerZoneCountsThanSubmodules();

    void FullFramesOnly_data();
    void FullFramesOnly();
    void FrozenViewIgnoresFramesAndOptions();
    void ResizeWhileFrozenKeepsTheFrozenCells();
    void InvalidCountsPaintNothing();
    void NewChannelLayoutIsFollowed();

    void ToolTipText_data();
    void ToolTipText();
    void ToolTipEverySecondCall();

private:
    // Held for the whole test case: created once in initTestCase and released when the test object
    // goes away.
    std::unique_ptr<KestroTest::SettingsIsolation> mSettings;
    std::unique_ptr<KestroTest::ScopedInstantWaits> mWaits;
};

void Ks2DMatrixWidgetTest::initTestCase()
{
    // Registered under this name so the type can travel as an argument of queued signals.
    qRegisterMetaType<std::exception_ptr>("std::exception_ptr");
    // The C locale fixes '.' as the decimal separator, which the expected tooltip strings such as
    // "12.500" rely on.
    QLocale::setDefault(QLocale::c());
    mSettings = std::make_unique<KestroTest::SettingsIsolation>();
    mWaits = std::make_unique<KestroTest::ScopedInstantWaits>();
    TxErrorLogForm::Init();
    KsUnits::Initialize();
    KsUnits::SetUnit(1, 1);
}

void Ks2DMatrixWidgetTest::init()
{
    // Clears settings before every test function, so nothing an earlier test wrote carries over
    // into the next one.
    QSettings().clear();
}

void Ks2DMatrixWidgetTest::CellColours_data()
{
    QTest::addColumn<QString>("setup");
    // Each echo is written as {channel, distance, amplitude, flags, timestamp, x, y, z}; omitted
    // trailing fields keep their defaults.
    QTest::addColumn<Echoes>("echoes");
    // One colour per channel of the 4 x 2 sensor, row by row.
    QTest::addColumn<QList<QColor>>("colours");

    const QColor b = kBlack;
    // Channel 0 gets two echoes, and 2 m beats 3 m. Channel 5 shows 25 m. Channel 7 at 60 m is
    // past the scale and takes the 50 m red.
    QTest::newRow("nearest echo, empty channels black")
        << "" << Echoes{{0, 3.0f, 10.0f}, {0, 2.0f, 10.0f}, {5, 25.0f, 10.0f}, {7, 60.0f, 10.0f}}
        << QList<QColor>{DistanceColor(2.0), b, b, b, b, DistanceColor(25.0), b, DistanceColor(50.0)};
    // The nearer echo arrives first and the farther one does not replace it, so the result does
    // not depend on arrival order.
    QTest::newRow("nearer echo first keeps it")
        << "" << Echoes{{1, 2.0f, 10.0f}, {1, 3.0f, 10.0f}}
        << QList<QColor>{b, DistanceColor(2.0), b, b, b, b, b, b};
    // A stored distance of 0 counts as nothing stored, so the later 30 m echo is shown even though
    // it is farther.
    QTest::newRow("stored 0 is taken over")
        << "" << Echoes{{2, 0.0f, 10.0f}, {2, 30.0f, 10.0f}}
        << QList<QColor>{b, b, DistanceColor(30.0), b, b, b, b, b};
    // In amplitude mode on a 0 to 500 scale, the later echo at the same distance wins. Its 900 is
    // past the scale, so the cell is pure red.
    QTest::newRow("equal distances: the later echo")
        << "amplitude" << Echoes{{3, 10.0f, 100.0f}, {3, 10.0f, 900.0f}}
        << QList<QColor>{b, b, b, QColor::fromHsvF(0.0f, 1.0f, 1.0f), b, b, b, b};
    // With default settings, echoes whose flags field is 0 are left out. Channel 0 therefore shows
    // its 20 m echo, and channel 4 stays black.
    QTest::newRow("flag filter skips an echo")
        << "" << Echoes{{0, 2.0f, 10.0f, 0}, {0, 20.0f, 10.0f, 1}, {4, 5.0f, 10.0f, 0}}
        << QList<QColor>{DistanceColor(20.0), b, b, b, b, b, b, b};
    // The amplitude window is 10 to 20. Channel 0 drops the amplitude-5 echo and keeps 20 m.
    // Channel 1's amplitude of 25 is outside, so it stays black.
    QTest::newRow("amplitude filter skips an echo")
        << "filter amplitude" << Echoes{{0, 2.0f, 5.0f}, {0, 20.0f, 15.0f}, {1, 4.0f, 25.0f}}
        << QList<QColor>{DistanceColor(20.0), b, b, b, b, b, b, b};
    // The distance window is 5 to 40 m. The 2 m and 45 m echoes fall outside, so only 30 m on
    // channel 0 is drawn.
    QTest::newRow("distance filter skips an echo")
        << "filter distance" << Echoes{{0, 2.0f, 5.0f}, {0, 30.0f, 15.0f}, {1, 45.0f, 25.0f}}
        << QList<QColor>{DistanceColor(30.0), b, b, b, b, b, b, b};
    // The filter values and radio are set but the group is unchecked, so no echo is filtered and
    // the nearest, 2 m, is shown.
    QTest::newRow("filter group unchecked shows everything")
        << "filter radios only" << Echoes{{0, 2.0f, 5.0f}, {0, 30.0f, 15.0f}}
        << QList<QColor>{DistanceColor(2.0), b, b, b, b, b, b, b};
    // With a minimum of 5 m, 60 m above the range is black and 2 m below it is white. The expected
    // colour for 25 m is recomputed further down for the 5 to 50 scale.
    QTest::newRow("out of range black and white")
        << "bw" << Echoes{{0, 60.0f, 1.0f}, {1, 2.0f, 1.0f}, {2, 25.0f, 1.0f}}
        << QList<QColor>{b, QColor(Qt::white), DistanceColor(25.0), b, b, b, b, b};
    // Mirroring columns moves channel 0 at (0, 0) to column 3, index 3. Channel 5 at (1, 1) moves
    // to column 2 of row 1, index 6.
    QTest::newRow("inverted horizontally")
        << "invert h" << Echoes{{0, 2.0f, 1.0f}, {5, 25.0f, 1.0f}}
        << QList<QColor>{b, b, b, DistanceColor(2.0), b, b, DistanceColor(25.0), b};
    // Mirroring rows moves channel 0 to row 1, index 4, and channel 5 to row 0 column 1, index 1.
    QTest::newRow("inverted vertically")
        << "invert v" << Echoes{{0, 2.0f, 1.0f}, {5, 25.0f, 1.0f}}
        << QList<QColor>{b, DistanceColor(25.0), b, b, DistanceColor(2.0), b, b, b};
}

void Ks2DMatrixWidgetTest::CellColours()
{
    QFETCH(QString, setup);
    QFETCH(Echoes, echoes);
    QFETCH(QList<QColor>, colours);

    Dock dock({});
    if (setup == QLatin1String("amplitude")) {
        dock.Control<QRadioButton>("RBColorModeAmplitude")->setChecked(true);
        dock.Spin("SBMinAmplitude")->setValue(0.0);
        dock.Spin("SBMaxAmplitude")->setValue(500.0);
    } else if (setup.startsWith(QLatin1String("filter"))) {
        // Only the "filter radios only" row leaves the filter group unchecked.
        dock.Control<QGroupBox>("GBFilters")->setChecked(setup != QLatin1String("filter radios only"));
        dock.Control<QSpinBox>("SBFilterAmpMin")->setValue(10);
        dock.Control<QSpinBox>("SBFilterAmpMax")->setValue(20);
        dock.Spin("SBFilterDistMin")->setValue(5.0);
        dock.Spin("SBFilterDistMax")->setValue(40.0);
        // The "only" suffix routes the radios-only row to the amplitude radio, so it has a filter
        // mode selected even though the group is off.
        if (setup.endsWith(QLatin1String("amplitude")) || setup.endsWith(QLatin1String("only")))
            dock.Control<QRadioButton>("RBFilterAmplitude")->setChecked(true);
        else
            dock.Control<QRadioButton>("RBFilterDistance")->setChecked(true);
    } else if (setup == QLatin1String("bw")) {
        dock.Box("CBOutboundBW")->setChecked(true);
        dock.Spin("SBMinDistance")->setValue(5.0);
    } else if (setup == QLatin1String("invert h")) {
        dock.Box("CBInvH")->setChecked(true);
    } else if (setup == QLatin1String("invert v")) {
        dock.Box("CBInvV")->setChecked(true);
    }
    if (setup == QLatin1String("bw")) {
        // min 5: 2 m is below the range, 25 m keeps its hue on the 5 to 50 scale.
        colours[2] = QColor::fromHsvF(static_cast<float>((1.0 - 20.0 / 45.0) * 0.66), 1.0f, 1.0f);
    }

    dock.mFixture.Producer().Publish(echoes);
    const QImage image = dock.Grab();
    for (unsigned channel = 0; channel < 8; ++channel) {
        // Channels are numbered row by row over 4 columns. For example, channel 5 is column 1, row
        // 1. Colours are compared by RGB name only.
        const QPoint centre = dock.Centre(channel % 4, channel / 4, 4, 2);
        QCOMPARE(QColor(image.pixel(centre)).name(), colours[static_cast<int>(channel)].name());
    }
}

void Ks2DMatrixWidgetTest::RotateTransposes()
{
    Dock dock({});
    const Echoes echoes{{0, 2.0f, 1.0f}, {3, 12.0f, 1.0f}, {5, 25.0f, 1.0f}, {6, 40.0f, 1.0f}};
    dock.mFixture.Producer().Publish(echoes);
    const QImage plain = dock.Grab();
    dock.Box("CBRotate")->setChecked(true);
    const QImage rotated = dock.Grab();

    // Both images are grabbed before the loop. The box is toggled here only because Centre reads
    // it to pick the plain or transposed cell position.
    for (unsigned channel = 0; channel < 8; ++channel) {
        const unsigned h = channel % 4;
        const unsigned v = channel / 4;
        dock.Box("CBRotate")->setChecked(false);
        const QColor before = plain.pixel(dock.Centre(h, v, 4, 2));
        dock.Box("CBRotate")->setChecked(true);
        // Rotated: column v, row h.
        QCOMPARE(QColor(rotated.pixel(dock.Centre(h, v, 4, 2))).name(), before.name());
    }
    // The picture really changed shape: 2 columns of 4 rows.
    const sCellGeometry g = dock.Geometry(4, 2);
    QVERIFY(g.mCellWidth > 0);
    // The box is still checked after the loop, so window offset (3, 0) maps to column 0, row 3,
    // where channel 3's 12 m echo must appear.
    QCOMPARE(QColor(rotated.pixel(dock.Centre(3, 0, 4, 2))).name(), DistanceColor(12.0).name());
}

void Ks2DMatrixWidgetTest::ZoneOfInterestShowsItsChannels()
{
    KsMatrixSensorFixture::Options options;
    options.mHCount = 16;
    options.mVCount = 4;
    Dock dock(options);
    // On the 16 x 4 sensor this zone shows a 2 x 2 window. Channel 1 (1, 0) and channel 18 (2, 1)
    // appear at window cells (0, 0) and (1, 1).
    dock.Control<QGroupBox>("GBZoneOfInterest")->setChecked(true);
    dock.Control<QSpinBox>("SBZOIStart")->setValue(3);
    dock.Control<QSpinBox>("SBZOIEnd")->setValue(18);
    // Channels (1, 0), (2, 1) inside; (0, 0) and (3, 1) outside.
    dock.mFixture.Producer().Publish({{1, 5.0f, 1.0f}, {18, 25.0f, 1.0f}, {0, 2.0f, 1.0f}, {19, 2.0f, 1.0f}});
    const QImage image = dock.Grab();
    QCOMPARE(QColor(image.pixel(dock.Centre(0, 0, 2, 2))).name(), DistanceColor(5.0).name());
    QCOMPARE(QColor(image.pixel(dock.Centre(1, 1, 2, 2))).name(), DistanceColor(25.0).name());
    // Window cells (1, 0) and (0, 1) hold channels that received no echo, so they are black.
    // Channels 0 and 19 lie outside the window and do not appear anywhere.
    QCOMPARE(QColor(image.pixel(dock.Centre(1, 0, 2, 2))).name(), kBlack.name());
    QCOMPARE(QColor(image.pixel(dock.Centre(0, 1, 2, 2))).name(), kBlack.name());
    // Angles follow the displayed counts.
    QCOMPARE(dock.mMatrix->HAnglePerColumn(), 20.0f);
    QCOMPARE(dock.mMatrix->VAnglePerRow(), 5.0f);
}

void Ks2DMatrixWidgetTest::FlagColours()
{
    Dock dock({});
    dock.Control<QRadioButton>("RBColorModeFlag")->setChecked(true);
    auto* picker = dock.mForm->findChild<KsFlagColorPicker*>();
    // The keys act as bit positions. 0x7 has bit 2 set and gets red. 0x3 has bits 0 and 1 and gets
    // green through bit 1. 0x1 matches no key and gets the fallback yellow.
    picker->SetFlagColors({{2, Qt::red}, {1, Qt::green}}, Qt::yellow);
    dock.mFixture.Producer().Publish({{0, 5.0f, 1.0f, 0x7}, {1, 5.0f, 1.0f, 0x3}, {2, 5.0f, 1.0f, 0x1}});
    const QImage image = dock.Grab();
    QCOMPARE(QColor(image.pixel(dock.Centre(0, 0, 4, 2))).name(), QColor(Qt::red).name());
    QCOMPARE(QColor(image.pixel(dock.Centre(1, 0, 4, 2))).name(), QColor(Qt::green).name());
    QCOMPARE(QColor(image.pixel(dock.Centre(2, 0, 4, 2))).name(), QColor(Qt::yellow).name());
    // Channel 3 received no echo, so flag mode leaves it black.
    QCOMPARE(QColor(image.pixel(dock.Centre(3, 0, 4, 2))).name(), kBlack.name());
}

void Ks2DMatrixWidgetTest::GridLines()
{
    Dock dock({});
    dock.mFixture.Producer().Publish({{0, 5.0f, 1.0f}, {1, 5.0f, 1.0f}});
    const QImage image = dock.Grab();
    const sCellGeometry g = dock.Geometry(4, 2);
    // The darkest-to-brightest transition: somewhere on the line between two
    // black cells the pixels are the grid colour or its blend with black.
    const int y = static_cast<int>(g.mY0 + 1.5f * g.mCellHeight);
    const float x = g.mX0 + 3.0f * g.mCellWidth;
    int brightest = 0;
    for (int px = static_cast<int>(std::floor(x)) - 1; px <= static_cast<int>(std::floor(x)) + 1; ++px)
        brightest = std::max(brightest, QColor(image.pixel(px, y)).red());
    // Anti-aliasing may blend the line with black, so the brightest of the three pixels must lie
    // between 30 and the grid's 60, not equal it exactly.
    QVERIFY2(brightest >= 30 && brightest <= 60, qPrintable(QString::number(brightest)));
    // Every pixel across the line must be a neutral grey, so no cell colour bleeds into it.
    for (int px = static_cast<int>(std::floor(x)) - 1; px <= static_cast<int>(std::floor(x)) + 1; ++px) {
        const QColor c = image.pixel(px, y);
        QCOMPARE(c.red(), c.green());
        QCOMPARE(c.green(), c.blue());
    }
    // Half-way between two lines a black cell stays black.
    QCOMPARE(QColor(image.pixel(dock.Centre(3, 1, 4, 2))).name(), kBlack.name());
}

void Ks2DMatrixWidgetTest::Submodules_data()
{
    QTest::addColumn<bool>("rotate");
    QTest::newRow("vertical separator") << false;
    QTest::newRow("horizontal separator with Rotate") << true;
}

void Ks2DMatrixWidgetTest::Submodules()
{
    QFETCH(bool, rotate);
    KsMatrixSensorFixture::Options options;
    options.mHCount = 8;
    options.mVCount = 2;
    // Two zones of four channels put the submodule boundary after column 4.
    options.mZoneChannels = {4, 4};
    options.mSubmodules = {QStringLiteral("Left"), QStringLiteral("Right")};
    Dock dock(options);
    dock.Box("CBRotate")->setChecked(rotate);
    // Channels on both sides of the boundary, so the cell colour would show
    // if the separator were a plain grid line.
    dock.mFixture.Producer().Publish({{3, 5.0f, 1.0f}, {4, 5.0f, 1.0f}, {11, 5.0f, 1.0f}, {12, 5.0f, 1.0f}});
    const QImage image = dock.Grab();
    const sCellGeometry g = dock.Geometry(8, 2);
    if (!rotate) {
        const int x = static_cast<int>(std::floor(g.mX0 + 4 * g.mCellWidth));
        const int y = static_cast<int>(g.mY0 + 0.5f * g.mCellHeight);
        // All three pixels around the boundary are exactly the separator colour, even though the
        // cells on either side are coloured. This distinguishes the separator from the thinner
        // blended grid line.
        for (int px : {x - 1, x, x + 1})
            QCOMPARE(QColor(image.pixel(px, y)), kGrid);
        // Four pixels to the left is already inside column 3, which keeps its echo colour, so the
        // separator is narrower than that.
        QCOMPARE(QColor(image.pixel(x - 4, y)).name(), DistanceColor(5.0).name());
        // The labels above the headers, one per submodule: dark pixels in
        // the first submodule's label band.
        bool labelDrawn = false;
        // The band scanned for the label runs from four font heights above the grid down to one
        // font height above it, across the first submodule's columns.
        const int top = static_cast<int>(g.mY0 - 4 * QFontMetrics(dock.mMatrix->font()).height());
        for (int py = std::max(top, 0); py < static_cast<int>(g.mY0) - QFontMetrics(dock.mMatrix->font()).height();
             ++py) {
            for (int px = static_cast<int>(g.mX0); px < x; ++px)
                labelDrawn = labelDrawn || QColor(image.pixel(px, py)).lightness() < 128;
        }
        QVERIFY(labelDrawn);
    } else {
        // Rotated, the same boundary becomes a horizontal line after four rows, and the checks are
        // mirrored onto the y axis.
        const int y = static_cast<int>(std::floor(g.mY0 + 4 * g.mCellHeight));
        const int x = static_cast<int>(g.mX0 + 0.5f * g.mCellWidth);
        for (int py : {y - 1, y, y + 1})
            QCOMPARE(QColor(image.pixel(x, py)), kGrid);
        QCOMPARE(QColor(image.pixel(x, y - 4)).name(), DistanceColor(5.0).name());
    }
}

void Ks2DMatrixWidgetTest::FewerZoneCountsThanSubmodules_data()
{
    QTest::addColumn<std::vector<int64_t>>("counts");
    QTest::addColumn<int>("separators");
    // With one count for three submodules, only the boundary after column 4 gets a separator. With
    // no counts, there is none.
    QTest::newRow("one count for three submodules") << std::vector<int64_t>{4} << 1;
    QTest::newRow("no property") << std::vector<int64_t>{} << 0;
}

void Ks2DMatrixWidgetTest::FewerZoneCountsThanSubmodules()
{
    QFETCH(std::vector<int64_t>, counts);
    QFETCH(int, separators);
    KsMatrixSensorFixture::Options options;
    options.mHCount = 8;
    options.mVCount = 1;
    options.mZoneChannels = counts;
    options.mSubmodules = {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")};
    Dock dock(options);
    dock.mFixture.Producer().Publish({{3, 5.0f, 1.0f}, {4, 5.0f, 1.0f}});
    // Painting must not throw out of the paint event.
    const QImage image = dock.Grab();
    const sCellGeometry g = dock.Geometry(8, 1);
    const int x = static_cast<int>(std::floor(g.mX0 + 4 * g.mCellWidth));
    const int y = static_cast<int>(g.mY0 + 0.5f * g.mCellHeight);
    // The separator is checked one pixel left of the boundary. Its presence must match the
    // expected count, and the neighbouring cell colour must still be drawn.
    QCOMPARE(QColor(image.pixel(x - 1, y)) == kGrid, separators == 1);
    QCOMPARE(QColor(image.pixel(dock.Centre(3, 0, 8, 1))).name(), DistanceColor(5.0).name());
}

void Ks2DMatrixWidgetTest::FullFramesOnly_data()
{
    QTest::addColumn<bool>("withProperty");
    // Three states map to an optional below: -1 leaves it empty, 0 is false and 1 is true. Only an
    // explicit false blocks the repaint while CBFullFrames is on.
    QTest::addColumn<int>("complete"); // -1 no value, 0 false, 1 true
    QTest::addColumn<bool>("repaint");
    QTest::newRow("incomplete frame keeps the picture") << true << 0 << false;
    QTest::newRow("complete frame is drawn") << true << 1 << true;
    QTest::newRow("frame without value is drawn") << true << -1 << true;
    QTest::newRow("sensor without the property") << false << -1 << true;
}

void Ks2DMatrixWidgetTest::FullFramesOnly()
{
    QFETCH(bool, withProperty);
    QFETCH(int, complete);
    QFETCH(bool, repaint);
    KsMatrixSensorFixture::Options options;
    options.mFrameComplete = withProperty;
    Dock dock(options);
    dock.Box("CBFullFrames")->setChecked(true);
    PaintCounter counter(dock.mMatrix);
    // Lets the paints from showing and ticking the box finish, so the baseline counts only what
    // the new frame causes.
    Settle();
    const int before = counter.mPaints;
    std::optional<bool> value;
    if (complete >= 0)
        value = complete == 1;
    dock.mFixture.Producer().Publish({{0, 5.0f, 1.0f}}, value);
    if (repaint) {
        QTRY_VERIFY(counter.mPaints > before);
    } else {
        Settle();
        QCOMPARE(counter.mPaints, before);
        // Without the option the same frame is drawn.
        dock.Box("CBFullFrames")->setChecked(false);
        dock.mFixture.Producer().Publish({{0, 5.0f, 1.0f}}, value);
        QTRY_VERIFY(counter.mPaints > before);
    }
}

void Ks2DMatrixWidgetTest::FrozenViewIgnoresFramesAndOptions()
{
    Dock dock({});
    PaintCounter counter(dock.mMatrix);
    dock.mFixture.Producer().Publish({{0, 5.0f, 1.0f}});
    QTRY_VERIFY(counter.mPaints > 0);
    // PBFreeze is a checkable button, and its checked state is the frozen state.
    dock.Control<QPushButton>("PBFreeze")->setChecked(true);
    Settle();
    const int before = counter.mPaints;

    dock.mFixture.Producer().Publish({{1, 5.0f, 1.0f}});
    // Orientation and colour options that repaint a live view must not repaint while frozen.
    for (const char* name : {"CBInvH", "CBInvV", "CBRotate", "CBOutboundBW"})
        dock.Box(name)->setChecked(true);
    Settle();
    QCOMPARE(counter.mPaints, before);

    dock.Control<QPushButton>("PBFreeze")->setChecked(false);
    dock.mFixture.Producer().Publish({{2, 5.0f, 1.0f}});
    QTRY_VERIFY(counter.mPaints > before);
}

void Ks2DMatrixWidgetTest::ResizeWhileFrozenKeepsTheFrozenCells()
{
    Dock dock({});
    dock.mFixture.Producer().Publish({{0, 5.0f, 1.0f}, {5, 25.0f, 1.0f}});
    const QImage first = dock.Grab();
    QCOMPARE(QColor(first.pixel(dock.Centre(0, 0, 4, 2))).name(), DistanceColor(5.0).name());

    dock.Control<QPushButton>("PBFreeze")->setChecked(true);
    dock.mFixture.Producer().Publish({{1, 40.0f, 1.0f}, {6, 45.0f, 1.0f}});
    // Centre recomputes the geometry from the new widget size, so the cells below are checked at
    // their resized positions.
    dock.mForm->resize(640, 520);
    Settle();
    const QImage frozen = dock.Grab();
    QCOMPARE(QColor(frozen.pixel(dock.Centre(0, 0, 4, 2))).name(), DistanceColor(5.0).name());
    QCOMPARE(QColor(frozen.pixel(dock.Centre(1, 1, 4, 2))).name(), DistanceColor(25.0).name());
    QCOMPARE(QColor(frozen.pixel(dock.Centre(1, 0, 4, 2))).name(), kBlack.name());
    QCOMPARE(QColor(frozen.pixel(dock.Centre(2, 1, 4, 2))).name(), kBlack.name());
    // The frozen cells follow the orientation options.
    dock.Box("CBInvH")->setChecked(true);
    const QImage inverted = dock.Grab();
    QCOMPARE(QColor(inverted.pixel(dock.Centre(3, 0, 4, 2))).name(), DistanceColor(5.0).name());

    // The next unfrozen frame is collected again.
    dock.Box("CBInvH")->setChecked(false);
    // No frame is published after unfreezing. The grab shows the frame received while frozen:
    // channel 1 at 40 m, with channel 0 now empty.
    dock.Control<QPushButton>("PBFreeze")->setChecked(false);
    const QImage live = dock.Grab();
    QCOMPARE(QColor(live.pixel(dock.Centre(1, 0, 4, 2))).name(), DistanceColor(40.0).name());
    QCOMPARE(QColor(live.pixel(dock.Centre(0, 0, 4, 2))).name(), kBlack.name());
}

void Ks2DMatrixWidgetTest::InvalidCountsPaintNothing()
{
    KsMatrixSensorFixture fixture({});
    Ks2DMatrixForm form(&fixture.Model(), nullptr);
    auto* matrix = form.Matrix();
    // The form is never shown. The checks go straight to the widget's parameter state.
    QVERIFY(!matrix->IsInvalid());
    // A row count of 0 makes the widget invalid. Passing valid counts afterwards does not clear
    // that state.
    matrix->UpdateSensorParams(40.0f, 10.0f, 4, 0);
    QVERIFY(matrix->IsInvalid());
    matrix->UpdateSensorParams(40.0f, 10.0f, 4, 2);
    QVERIFY(matrix->IsInvalid());
    fixture.Producer().Publish({{0, 5.0f, 1.0f}});
    matrix->resize(200, 200);
    const QImage image = matrix->grab().toImage();
    // While invalid, only the background is painted, even after a frame arrives.
    QCOMPARE(QColor(image.pixel(100, 100)), matrix->palette().color(QPalette::Window));
}

void Ks2DMatrixWidgetTest::NewChannelLayoutIsFollowed()
{
    Dock dock({});
    dock.mFixture.Producer().Publish({{5, 5.0f, 1.0f}});
    QCOMPARE(QColor(dock.Grab().pixel(dock.Centre(1, 1, 4, 2))).name(), DistanceColor(5.0).name());

    // The sensor now has one row of 8 channels: channel 5 is the sixth cell.
    auto& container = *dock.mFixture.Sensor().GetProperties();
    // The sensor's property values are changed, and the form is told the new parameters directly
    // before the next frame arrives.
    KsMatrixSensorFixture::SetInteger(container, 0x1020, {8});
    KsMatrixSensorFixture::SetInteger(container, 0x1021, {1});
    dock.mForm->UpdateSensorParams(40.0f, 10.0f, 8, 1);
    dock.mFixture.Producer().Publish({{5, 25.0f, 1.0f}});
    QCOMPARE(QColor(dock.Grab().pixel(dock.Centre(5, 0, 8, 1))).name(), DistanceColor(25.0).name());
}

void Ks2DMatrixWidgetTest::ToolTipText_data()
{
    QTest::addColumn<unsigned>("vCount");
    QTest::addColumn<Echo>("echo");
    QTest::addColumn<QString>("text");

    Echo plain{1, 12.5f, 100.0f, 1, 0, 1.0f, 2.0f, 3.0f};
    // With one vertical channel the V line is omitted. Numbers are 1-based: channel 1 is shown as
    // H Channel 2 and Channel 2. A timestamp of 0 adds no line.
    QTest::newRow("one vertical channel, no timestamp")
        << 1u << plain
        << "H Channel: 2<br>Channel: 2<br>Distance: 12.500<br>Amplitude: 100.0<br/>Coordinates: 1.00, 2.00, 3.00";
    Echo timed{5, 7.25f, 33.3f, 1, 42, -1.5f, 0.25f, 4.0f};
    // On a 4 x 2 sensor, channel 5 is h 1, v 1, shown as 2, 2 and Channel 6. Distance has three
    // decimals, amplitude one and coordinates two. The nonzero timestamp adds the last line.
    QTest::newRow("two vertical channels with a timestamp")
        << 2u << timed
        << "H Channel: 2<br>V Channel: 2<br>Channel: 6<br>Distance: 7.250<br>Amplitude: 33.3<br/>Coordinates: "
           "-1.50, 0.25, 4.00<br>Timestamp: 42";
}

void Ks2DMatrixWidgetTest::ToolTipText()
{
    QFETCH(unsigned, vCount);
    QFETCH(Echo, echo);
    QFETCH(QString, text);

    KsMatrixSensorFixture::Options options;
    options.mVCount = vCount;
    Dock dock(options);
    dock.mFixture.Producer().Publish({echo});
    dock.mMatrix->repaint();
    const QPoint centre = dock.Centre(echo.mChannel % 4, echo.mChannel / 4, 4, vCount);
    // Moves the real system cursor. The underMouse check makes the test fail at that point if the
    // platform did not move it.
    QCursor::setPos(dock.mMatrix->mapToGlobal(centre));
    Settle();
    QVERIFY(dock.mMatrix->underMouse());
    QCOMPARE(dock.mMatrix->ToolTipText(), text);

    // Over the headers the text is empty.
    const sCellGeometry g = dock.Geometry(4, vCount);
    // Half a cell left of the grid origin lies over the row headers, where no channel is hit.
    QCursor::setPos(dock.mMatrix->mapToGlobal(QPoint(static_cast<int>(g.mX0 - g.mCellWidth / 2), centre.y())));
    Settle();
    QCOMPARE(dock.mMatrix->ToolTipText(), QString());
}

void Ks2DMatrixWidgetTest::ToolTipEverySecondCall()
{
    Dock dock({});
    dock.mFixture.Producer().Publish({{6, 5.0f, 1.0f}});
    Settle();
    dock.mMatrix->repaint();
    const QPoint centre = dock.Centre(2, 1, 4, 2);
    QCursor::setPos(dock.mMatrix->mapToGlobal(centre));
    Settle();
    QVERIFY(dock.mMatrix->underMouse());

    // Moves and repaints count together; each call is answered on its own.
    int calls = dock.mMatrix->ToolTipCounter();
    int shows = dock.mMatrix->ToolTipShowCount();
    for (int step = 0; step < 4; ++step) {
        const bool shownNow = calls % 2 == 0;
        if (step % 2 == 0) {
            // Each move shifts the cursor by a few more pixels than the last, so it is a real move
            // yet stays in the same cell.
            QCursor::setPos(dock.mMatrix->mapToGlobal(centre - QPoint(step + 1, step + 1)));
            Settle();
        } else {
            // A new frame repaints once, and the paint asks for the tooltip.
            dock.mFixture.Producer().Publish({{6, 5.0f, 1.0f}});
            QTRY_COMPARE(dock.mMatrix->ToolTipCounter(), calls + 1);
            Settle();
        }
        QCOMPARE(dock.mMatrix->ToolTipCounter(), calls + 1);
        QCOMPARE(dock.mMatrix->ToolTipShowCount(), shows + (shownNow ? 1 : 0));
        calls = dock.mMatrix->ToolTipCounter();
        shows = dock.mMatrix->ToolTipShowCount();
    }
    // The cursor is still over channel 6: column 2, row 1, shown 1-based as H 3, V 2, Channel 7.
    QVERIFY(dock.mMatrix->ToolTipText().startsWith(QStringLiteral("H Channel: 3<br>V Channel: 2<br>Channel: 7")));
}

// The moc include supplies the meta-object code for the Q_OBJECT test class declared in this
// source file.
QTEST_MAIN(Ks2DMatrixWidgetTest)
#include "Ks2DMatrixWidgetTest.moc"
