// The bit-field grids: KsBitFieldEditor (with the bit-field row of
// KsKCProperty::CreateWidget) and KsSegmentsWidget.
#include "KsMatrixSensorFixture.h"
#include "KsTestSensorModel.h"

#include "ui/core/KsKCProperty.h"
#include "ui/widgets/KsBitFieldEditor.h"
#include "ui/widgets/KsCheckBox.h"
#include "ui/widgets/KsSegmentsWidget.h"

#include "core/KsBitFieldProperty.h"

#include "errorlog/TxErrorLogForm.h"

#include "ModalAnswerer.h"
#include "ScopedInstantWaits.h"
#include "SettingsIsolation.h"
#include "TestProperties.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QTableWidget>
#include <QTest>

#include <memory>

using KestroTest::TestProperties;

namespace {

// Holds the property's lock only for the duration of the read, and returns element 0 as a 64-bit
// value.
uint64_t Value(const KestroCore::KsBitFieldProperty& aProperty)
{
    auto lock = aProperty.Lock();
    return aProperty.ValueT<uint64_t>(0);
}

// Grid position of a widget inside the editor's or the widget's grid.
QPoint Position(QWidget* aWidget)
{
    // Tries the parent's own layout first. When that is not a grid, it searches every grid layout
    // below the parent for one holding the widget, and the last match wins. The result is
    // QPoint(column, row), so x is the column.
    auto* grid = qobject_cast<QGridLayout*>(aWidget->parentWidget()->layout());
    if (grid == nullptr) {
        for (QGridLayout* candidate : aWidget->parentWidget()->findChildren<QGridLayout*>())
            if (candidate->indexOf(aWidget) >= 0)
                grid = candidate;
    }
    int row = -1;
    int column = -1;
    int rowSpan = 0;
    int columnSpan = 0;
    grid->getItemPosition(grid->indexOf(aWidget), &row, &column, &rowSpan, &columnSpan);
    return {column, row};
}

// A model whose sensor has a segment bit field 0x610008 of 4 bytes.
struct SegmentSensor
{
    // Properties 0x1020 and 0x1021 are set before the bit field is added. In the tests, the
    // segment count follows aHCount: 16 gives sixteen boxes and 8 gives eight. The bit field is
    // then registered as a KC property of the model so the segments widget can bind to it.
    SegmentSensor(unsigned aHCount, uint64_t aBits)
    {
        auto sensor = std::make_unique<KsModelTestSensor>();
        KsMatrixSensorFixture::SetInteger(*sensor->GetProperties(), 0x1020, {aHCount});
        KsMatrixSensorFixture::SetInteger(*sensor->GetProperties(), 0x1021, {1});
        sensor->GetProperties()->AddProperty(TestProperties::Bits(0x610008, TestProperties::Editable, 4, {aBits}).release());
        model = std::make_unique<KsTestSensorModel>(std::move(sensor));
        model->AddKCProperty(model->FindProperty(0x610008));
    }
    // Looks the bit field up in the model again on every call.
    KestroCore::KsBitFieldProperty& Bits() { return *model->GetBitProperty(0x610008); }
    std::unique_ptr<KsTestSensorModel> model;
};

} // namespace

class KsBitFieldGridsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void EditorGrid_data();
    void EditorGrid();
    void EditorToolTips();
    void EditorWritesOnlyTheClickedBit();
    void ReadOnlyEditorFollowsWithoutWriting();
    void BindingRefusals();
    void CreateWidgetBitFieldRow();
    void Segments_data();
    void Segments();
    void InvertedSegments();
    void AllSegments();

private:
    std::unique_ptr<KestroTest::SettingsIsolation> mSettings;
    std::unique_ptr<KestroTest::ScopedInstantWaits> mWaits;
};

void KsBitFieldGridsTest::initTestCase()
{
    // The settings isolation and instant waits live for the whole run. The error log form is
    // initialised because the read-only test counts its table rows.
    mSettings = std::make_unique<KestroTest::SettingsIsolation>();
    mWaits = std::make_unique<KestroTest::ScopedInstantWaits>();
    TxErrorLogForm::Init();
}

void KsBitFieldGridsTest::EditorGrid_data()
{
    QTest::addColumn<unsigned>("bytes");
    QTest::addColumn<int>("rows");
    QTest::newRow("1 byte: one row of 8") << 1u << 1;
    QTest::newRow("2 bytes: two rows of 8") << 2u << 2;
    QTest::newRow("4 bytes: four rows of 8") << 4u << 4;
}

void KsBitFieldGridsTest::EditorGrid()
{
    QFETCH(unsigned, bytes);
    QFETCH(int, rows);
    // The value 0x5 sets bits 0 and 2, so only boxes 0 and 2 are expected to be checked.
    auto bits = TestProperties::Bits(0x12, TestProperties::Editable, bytes, {0x5});
    KsKCProperty wrapper(bits.get());
    KsBitFieldEditor editor(QStringLiteral("Options"));
    QCOMPARE(editor.GroupBox()->title(), QStringLiteral("Options"));
    editor.SetProperty(&wrapper, 0, nullptr);
    const QList<QCheckBox*>& boxes = editor.CheckBoxes();
    // Eight boxes per byte, each captioned with its 1-based bit number.
    QCOMPARE(boxes.size(), static_cast<int>(8 * bytes));
    for (int i = 0; i < boxes.size(); ++i) {
        QCOMPARE(boxes[i]->text(), QString::number(i + 1));
        // Boxes fill column by column. With 2 bytes, box 5 lands in column 2, row 1.
        QCOMPARE(Position(boxes[i]), QPoint(i / rows, i % rows));
        QCOMPARE(boxes[i]->isChecked(), i == 0 || i == 2);
        QVERIFY(boxes[i]->isEnabled());
    }
}

void KsBitFieldGridsTest::EditorToolTips()
{
    // Eight bytes give 64 boxes, enough to test the upper 32 bits.
    auto bits = TestProperties::Bits(0x12, TestProperties::Editable, 8, {0});
    KsKCProperty wrapper(bits.get());
    // Keys are single-bit masks of the low 32 bits: 4 is bit 2 and 0x80000000 is bit 31. Key -1
    // gives the tip for any bit without its own key, such as bit 0.
    QMap<int, QString> tips{{4, QStringLiteral("Third")}, {-1, QStringLiteral("Other")},
                            {static_cast<int>(0x80000000u), QStringLiteral("Top")}};
    KsBitFieldEditor editor(QStringLiteral("Options"));
    editor.SetProperty(&wrapper, 0, &tips);
    const QList<QCheckBox*>& boxes = editor.CheckBoxes();
    QCOMPARE(boxes[2]->toolTip(), QStringLiteral("Third"));
    QCOMPARE(boxes[0]->toolTip(), QStringLiteral("Other"));
    QCOMPARE(boxes[31]->toolTip(), QStringLiteral("Top"));
    // Bits 32 to 63 reuse the keys of bits 0 to 31.
    QCOMPARE(boxes[34]->toolTip(), QStringLiteral("Third"));
    QCOMPARE(boxes[63]->toolTip(), QStringLiteral("Top"));

    QMap<int, QString> noFallback{{4, QStringLiteral("Third")}};
    KsBitFieldEditor plain(QStringLiteral("Options"));
    plain.SetProperty(&wrapper, 0, &noFallback);
    // Without a -1 key, a bit with no key of its own gets an empty tooltip.
    QVERIFY(plain.CheckBoxes()[0]->toolTip().isEmpty());
}

void KsBitFieldGridsTest::EditorWritesOnlyTheClickedBit()
{
    // Starting from 0xFFFF, clicking box 4 clears only bit 4, giving 0xFFEF.
    auto bits = TestProperties::Bits(0x12, TestProperties::Editable, 2, {0xFFFF});
    KsKCProperty wrapper(bits.get());
    KsBitFieldEditor editor(QStringLiteral("Options"));
    editor.SetProperty(&wrapper, 0, nullptr);
    editor.CheckBoxes()[4]->click();
    QCOMPARE(Value(*bits), uint64_t{0xFFEF});
    // An outside change moves the boxes.
    bits->SetValueLocked(0, 0x0100);
    QVERIFY(editor.CheckBoxes()[8]->isChecked());
    QVERIFY(!editor.CheckBoxes()[0]->isChecked());
}

void KsBitFieldGridsTest::ReadOnlyEditorFollowsWithoutWriting()
{
    auto bits = TestProperties::Bits(0x12, TestProperties::ReadOnly, 1, {0x01});
    KsKCProperty wrapper(bits.get());
    KestroTest::ModalAnswerer answerer;
    KsBitFieldEditor editor(QStringLiteral("Options"));
    // A read-only property leaves the boxes disabled. The log row count is taken before the change
    // so that any refused write would show as a new row.
    editor.SetProperty(&wrapper, 0, nullptr);
    QVERIFY(!editor.CheckBoxes()[0]->isEnabled());
    const int logged = TxErrorLogForm::Singleton()->findChild<QTableWidget*>()->rowCount();
    {
        auto lock = bits->Lock();
        // Forcing 0x06 from outside moves the boxes to bits 1 and 2. The check on the value
        // confirms the editor did not write back.
        bits->ForceValue(0, 0x06);
    }
    QVERIFY(!editor.CheckBoxes()[0]->isChecked());
    QVERIFY(editor.CheckBoxes()[1]->isChecked());
    QVERIFY(editor.CheckBoxes()[2]->isChecked());
    QCOMPARE(Value(*bits), uint64_t{0x06});
    // No refused write: nothing logged, no box shown.
    QCOMPARE(TxErrorLogForm::Singleton()->findChild<QTableWidget*>()->rowCount(), logged);
    QCOMPARE(answerer.SeenModals().size(), 0);
}

void KsBitFieldGridsTest::BindingRefusals()
{
    auto flags = TestProperties::Bool(0x11, TestProperties::Editable, {true});
    KsKCProperty wrongKind(flags.get());
    KsBitFieldEditor editor(QStringLiteral("Options"));
    // A bool property is refused with logic_error. So is index 3 on a one-element bit field, and
    // after both refusals the editor has no boxes. A null property is accepted and also leaves no
    // boxes.
    QVERIFY_THROWS_EXCEPTION(std::logic_error, editor.SetProperty(&wrongKind, 0, nullptr));
    auto bits = TestProperties::Bits(0x12, TestProperties::Editable, 1, {0x1});
    KsKCProperty wrapper(bits.get());
    QVERIFY_THROWS_EXCEPTION(std::logic_error, editor.SetProperty(&wrapper, 3, nullptr));
    QVERIFY(editor.CheckBoxes().isEmpty());
    editor.SetProperty(nullptr, 0, nullptr);
    QVERIFY(editor.CheckBoxes().isEmpty());
}

void KsBitFieldGridsTest::CreateWidgetBitFieldRow()
{
    auto bits = TestProperties::Bits(0x12, TestProperties::Editable, 1, {0x3});
    KsKCProperty wrapper(bits.get());
    wrapper.SetDisplayName(QStringLiteral("Modes"));
    QWidget form;
    auto* layout = new QGridLayout(&form);
    // Row 0 already holds two labels, so the editor is expected in row 1, spanning both columns.
    layout->addWidget(new QLabel(QStringLiteral("a")), 0, 0);
    layout->addWidget(new QLabel(QStringLiteral("b")), 0, 1);
    QMap<int, QString> tips{{1, QStringLiteral("First")}};
    // A bit field row gives no buddy widget, and the tips reach the editor's boxes.
    const auto [widget, buddy] = wrapper.CreateWidget(layout, false, &tips);
    auto* editor = qobject_cast<KsBitFieldEditor*>(widget);
    QVERIFY(editor != nullptr);
    QVERIFY(buddy == nullptr);
    QCOMPARE(editor->GroupBox()->title(), QStringLiteral("Modes"));
    QCOMPARE(editor->CheckBoxes()[0]->toolTip(), QStringLiteral("First"));
    int row = 0;
    int column = 0;
    int rowSpan = 0;
    int columnSpan = 0;
    layout->getItemPosition(layout->indexOf(editor), &row, &column, &rowSpan, &columnSpan);
    QCOMPARE(row, 1);
    QCOMPARE(column, 0);
    QCOMPARE(rowSpan, 1);
    QCOMPARE(columnSpan, 2);

    // An indexer is refused once the editor is placed.
    try {
        // The refused call must throw invalid_argument with exactly this text.
        wrapper.CreateWidget(layout, true, nullptr);
        QFAIL("no exception");
    } catch (const std::invalid_argument& e) {
        QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Indexer not supported for bitfield"));
    }
    // Two editors under form show that the refused call had already placed a second editor before
    // throwing.
    QCOMPARE(form.findChildren<KsBitFieldEditor*>().size(), 2);
}

void KsBitFieldGridsTest::Segments_data()
{
    QTest::addColumn<bool>("paired");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QList<QPoint>>("positions");
    QStringList single;
    QList<QPoint> singlePositions;
    // Unpaired boxes sit in columns 0 and 2, in rows 1 to 8. For example, i = 9 is caption 10 at
    // column 2, row 2. Row 0 is left free.
    for (int i = 0; i < 16; ++i) {
        single << QString::number(i + 1);
        singlePositions << QPoint(2 * (i / 8), 1 + i % 8);
    }
    QStringList pairs;
    QList<QPoint> pairPositions;
    // Paired boxes are captioned by channel pairs, one per row in column 0, rows 1 to 8.
    for (int i = 0; i < 8; ++i) {
        pairs << QStringLiteral("%1-%2").arg(2 * i + 1).arg(2 * i + 2);
        pairPositions << QPoint(0, 1 + i);
    }
    QTest::newRow("16 channels") << false << single << singlePositions;
    QTest::newRow("16 channels paired") << true << pairs << pairPositions;
}

void KsBitFieldGridsTest::Segments()
{
    QFETCH(bool, paired);
    QFETCH(QStringList, texts);
    QFETCH(QList<QPoint>, positions);
    // In both rows box i stands for bit i, even where its caption is "3-4". So 0x5 checks boxes 0
    // and 2, and clicking box 1 sets bit 1, giving 0x7.
    SegmentSensor sensor(16, 0x0005);
    KsSegmentsWidget widget(sensor.model.get(), nullptr, false, paired);
    QCOMPARE(widget.findChild<QGroupBox*>()->title(), QStringLiteral("Enable"));
    const QList<KsCheckBox*>& boxes = widget.CheckBoxes();
    QCOMPARE(boxes.size(), texts.size());
    for (int i = 0; i < boxes.size(); ++i) {
        QCOMPARE(boxes[i]->text(), texts[i]);
        QCOMPARE(Position(boxes[i]), positions[i]);
        QCOMPARE(boxes[i]->isChecked(), i == 0 || i == 2);
    }
    // The all-segments box sits in the free row 0.
    QCOMPARE(Position(widget.AllSegmentsBox()), QPoint(0, 0));
    QVERIFY(widget.AllSegmentsBox()->isEnabled());
    boxes[1]->click();
    QCOMPARE(Value(sensor.Bits()), uint64_t{0x0007});
}

void KsBitFieldGridsTest::InvertedSegments()
{
    SegmentSensor sensor(8, 0x0001);
    // Inverted means a box is checked while its bit is clear. From 0x0001, clicking box 1 sets bit
    // 1, giving 0x3.
    KsSegmentsWidget widget(sensor.model.get(), nullptr, true, false);
    QVERIFY(!widget.CheckBoxes()[0]->isChecked());
    QVERIFY(widget.CheckBoxes()[1]->isChecked());
    widget.CheckBoxes()[1]->click();
    QCOMPARE(Value(sensor.Bits()), uint64_t{0x0003});
}

void KsBitFieldGridsTest::AllSegments()
{
    // Bits above the eight segments (0xF00) are never touched. Checked sets all eight (0xFFF),
    // partially checked leaves the value alone, and unchecked clears only the eight (0xF00).
    SegmentSensor sensor(8, 0xF00);
    KsSegmentsWidget widget(sensor.model.get(), nullptr, false, false);
    KsCheckBox* all = widget.AllSegmentsBox();
    all->setCheckState(Qt::Checked);
    QCOMPARE(Value(sensor.Bits()), uint64_t{0xFFF});
    for (KsCheckBox* box : widget.CheckBoxes())
        QVERIFY(box->isChecked());
    all->setCheckState(Qt::PartiallyChecked);
    QCOMPARE(Value(sensor.Bits()), uint64_t{0xFFF});
    all->setCheckState(Qt::Unchecked);
    QCOMPARE(Value(sensor.Bits()), uint64_t{0xF00});

    SegmentSensor invertedSensor(8, 0x0);
    KsSegmentsWidget inverted(invertedSensor.model.get(), nullptr, true, false);
    // Setting Unchecked first makes the following Checked a real change of state whatever the box
    // started in. Inverted, Checked clears all eight bits and Unchecked sets them (0xFF).
    inverted.AllSegmentsBox()->setCheckState(Qt::Unchecked);
    inverted.AllSegmentsBox()->setCheckState(Qt::Checked);
    QCOMPARE(Value(invertedSensor.Bits()), uint64_t{0x0});
    inverted.AllSegmentsBox()->setCheckState(Qt::Unchecked);
    QCOMPARE(Value(invertedSensor.Bits()), uint64_t{0xFF});
}

QTEST_MAIN(KsBitFieldGridsTest)
#include "KsBitFieldGridsTest.moc"
