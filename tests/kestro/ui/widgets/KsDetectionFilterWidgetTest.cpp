// The detection-flag filter row and its dialog, on a test sensor model.
#include "KsTestSensorModel.h"

#include "ui/core/KsKCProperty.h"
#include "ui/widgets/KsCheckBox.h"
#include "ui/widgets/KsDetectionFilterDialog.h"
#include "ui/widgets/KsDetectionFilterWidget.h"
#include "ui/widgets/KsGroupBox.h"

#include "errorlog/TxErrorLogForm.h"

#include "SettingsIsolation.h"

#include "core/KsBitFieldProperty.h"
#include "core/KsBoolProperty.h"
#include "core/KsPropertiesContainer.h"

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <memory>

namespace {

// A model whose flag table the test chooses.
class FlagTableModel : public KsTestSensorModel
{
public:
    // Takes ownership of the sensor, hands it to the base model, and keeps the chosen table of bit
    // numbers and flag names.
    FlagTableModel(std::unique_ptr<KestroDevice::KsSensor> aSensor, QMap<unsigned char, QString> aFlags)
        : KsTestSensorModel(std::move(aSensor))
        , mFlags(std::move(aFlags))
    {
    }
    // Returns the table given at construction, so each test decides which bits have names.
    QMap<unsigned char, QString> GetDetectionsFlags() override { return mFlags; }

private:
    QMap<unsigned char, QString> mFlags;
};

// The default table names bit 0 "Valid" and bit 3 "Saturated", which most tests below click or
// check.
std::unique_ptr<FlagTableModel> MakeModel(QMap<unsigned char, QString> aFlags = {{0, QStringLiteral("Valid")},
                                                                                {3, QStringLiteral("Saturated")}})
{
    return std::make_unique<FlagTableModel>(std::make_unique<KsModelTestSensor>(), std::move(aFlags));
}

KestroCore::KsBitFieldProperty* Mask(KsSensorBase& aModel)
{
    // The mask is the UI bit-field property 0x180A; the next helper reads the bool property
    // 0x180B, which the dialog's group box follows.
    return aModel.GetUiProperties()->GetBitFieldProperty(0x180A);
}

KestroCore::KsBoolProperty* Strict(KsSensorBase& aModel)
{
    return aModel.GetUiProperties()->GetBoolProperty(0x180B);
}

uint64_t MaskValue(KsSensorBase& aModel)
{
    auto* mask = Mask(aModel);
    // The lock is held while element 0 is read, and is released when it goes out of scope at
    // return.
    auto lock = mask->Lock();
    return mask->ValueT<uint64_t>(0);
}

void SetMask(KsSensorBase& aModel, uint64_t aValue)
{
    auto* mask = Mask(aModel);
    auto lock = mask->Lock();
    mask->SetValue(0, aValue);
}

KsDetectionFilterDialog* OpenDialog(KsDetectionFilterWidget& aWidget)
{
    // Counts dialogs before the click, so a dialog is returned only if the click added exactly
    // one; otherwise the result is nullptr and the caller's QVERIFY fails.
    const auto before = aWidget.findChildren<KsDetectionFilterDialog*>().size();
    aWidget.findChild<QPushButton*>()->click();
    const auto dialogs = aWidget.findChildren<KsDetectionFilterDialog*>();
    return dialogs.size() == before + 1 ? dialogs.last() : nullptr;
}

// Returns the first checkbox with exactly this text, searching all descendants so that boxes
// inside the group box are found too; returns nullptr if none matches.
KsCheckBox* BoxOf(QWidget& aDialog, const QString& aText)
{
    for (auto* box : aDialog.findChildren<KsCheckBox*>()) {
        if (box->text() == aText)
            return box;
    }
    return nullptr;
}

} // namespace

class KsDetectionFilterWidgetTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void NewModelGetsDefaults();
    void SecondWidgetKeepsStoredValues();
    void TypedText_data();
    void TypedText();
    void TypingKeepsTheTypedText();
    void OtherWritersRefreshTheText();
    void DialogBitTogglesTheMask();
    void DialogLayoutFollowsTheFlagTable_data();
    void DialogLayoutFollowsTheFlagTable();
    void TwoDialogsStayInStep();

private:
    KestroTest::SettingsIsolation mSettings;
};

void KsDetectionFilterWidgetTest::initTestCase()
{
    TxErrorLogForm::Init();
}

void KsDetectionFilterWidgetTest::NewModelGetsDefaults()
{
    auto model = MakeModel();
    // A fresh model has no elements in either property until a widget is built.
    QCOMPARE(Mask(*model)->Count(), size_t{0});
    QCOMPARE(Strict(*model)->Count(), size_t{0});

    KsDetectionFilterWidget widget(model.get(), nullptr);
    // Building the widget stores the default mask 0xFFFF, which the edit shows in decimal as
    // 65535, and sets strict to true.
    QCOMPARE(widget.MaskEdit()->text(), QStringLiteral("65535"));
    QCOMPARE(MaskValue(*model), uint64_t{0xFFFF});
    QVERIFY(Strict(*model)->ValueLocked(0));
    QCOMPARE(widget.windowTitle(), QString());

    auto* dialog = OpenDialog(widget);
    QVERIFY(dialog != nullptr);
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Detections Flags Filter"));
    QVERIFY(dialog->isVisible());
    QVERIFY(!dialog->isModal());
    // Bit 0's box sits in a checkable group box whose checked state mirrors the strict property;
    // the other boxes are searched on the whole dialog.
    auto* group = dialog->findChild<KsGroupBox*>();
    QVERIFY(group != nullptr);
    QVERIFY(group->isChecked());
    QCOMPARE(group->title(), QString());
    QVERIFY(BoxOf(*group, QStringLiteral("Valid")) != nullptr);
    QVERIFY(BoxOf(*group, QStringLiteral("Valid"))->isChecked());
    QVERIFY(BoxOf(*dialog, QStringLiteral("Saturated"))->isChecked());
    // With no button box, the dialog's changes apply as soon as a box is clicked.
    QCOMPARE(dialog->findChildren<QDialogButtonBox*>().size(), 0);
}

void KsDetectionFilterWidgetTest::SecondWidgetKeepsStoredValues()
{
    auto model = MakeModel();
    {
        KsDetectionFilterWidget first(model.get(), nullptr);
    }
    // The first widget has already created the elements, so these values are set over its
    // defaults.
    SetMask(*model, 5);
    Strict(*model)->SetValueLocked(0, false);

    // The second widget does not reapply the defaults: it shows 5 and leaves strict false.
    KsDetectionFilterWidget second(model.get(), nullptr);
    QCOMPARE(second.MaskEdit()->text(), QStringLiteral("5"));
    QCOMPARE(MaskValue(*model), uint64_t{5});
    QVERIFY(!Strict(*model)->ValueLocked(0));
}

void KsDetectionFilterWidgetTest::TypedText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qulonglong>("before");
    QTest::addColumn<qulonglong>("after");

    // Bits 16 to 31 of the mask belong to nobody typing: they stay.
    QTest::newRow("5 sets bits 0 and 2 only") << "5" << 0xABCDFFFFull << 0xABCD0005ull;
    // 70000 is 0x11170; its low 16 bits are 0x1170, which is 4464, and the upper bits of the old
    // mask were 0.
    QTest::newRow("above 16 bits keeps the low 16") << "70000" << 0x0000FFFFull << 4464ull;
    // 4294901760 is 0xFFFF0000, whose low 16 bits are all zero, so only the stored upper half
    // 0x1234 is left.
    QTest::newRow("upper typed bits are ignored") << "4294901760" << 0x1234FFFFull << 0x12340000ull;
    QTest::newRow("letters write nothing") << "12a" << 0xFFFFull << 0xFFFFull;
    QTest::newRow("empty writes nothing") << "" << 0xFFFFull << 0xFFFFull;
    QTest::newRow("sign writes nothing") << "-1" << 0xFFFFull << 0xFFFFull;
    QTest::newRow("blank writes nothing") << " 5" << 0xFFFFull << 0xFFFFull;
    // 4294967296 is 2 to the 32nd power, one past the largest 32-bit value, so the text is
    // rejected like the other malformed inputs.
    QTest::newRow("overflow writes nothing") << "4294967296" << 0xFFFFull << 0xFFFFull;
}

void KsDetectionFilterWidgetTest::TypedText()
{
    QFETCH(QString, text);
    QFETCH(qulonglong, before);
    QFETCH(qulonglong, after);

    auto model = MakeModel();
    KsDetectionFilterWidget widget(model.get(), nullptr);
    SetMask(*model, before);
    widget.MaskEdit()->setText(text);
    QCOMPARE(MaskValue(*model), uint64_t{after});
    // The edit keeps the text as typed, even when the stored mask differs from it or nothing was
    // written.
    QCOMPARE(widget.MaskEdit()->text(), text);
}

void KsDetectionFilterWidgetTest::TypingKeepsTheTypedText()
{
    auto model = MakeModel();
    KsDetectionFilterWidget widget(model.get(), nullptr);
    widget.MaskEdit()->selectAll();
    // keyClicks types one character at a time, so each partial text is parsed and written before
    // the last one leaves 4464.
    QTest::keyClicks(widget.MaskEdit(), QStringLiteral("70000"));
    QCOMPARE(widget.MaskEdit()->text(), QStringLiteral("70000"));
    QCOMPARE(MaskValue(*model), uint64_t{4464});
}

void KsDetectionFilterWidgetTest::OtherWritersRefreshTheText()
{
    auto model = MakeModel();
    KsDetectionFilterWidget widget(model.get(), nullptr);
    KsDetectionFilterWidget other(model.get(), nullptr);
    // Text typed in one widget writes the shared mask, and the other widget refreshes its edit
    // from it.
    widget.MaskEdit()->setText(QStringLiteral("12"));
    QCOMPARE(other.MaskEdit()->text(), QStringLiteral("12"));
    // 0x80000003 is 2147483648 plus 3; a refresh shows the whole mask in decimal, including the
    // bits above 16.
    SetMask(*model, 0x80000003);
    QCOMPARE(widget.MaskEdit()->text(), QStringLiteral("2147483651"));
    QCOMPARE(other.MaskEdit()->text(), QStringLiteral("2147483651"));
}

void KsDetectionFilterWidgetTest::DialogBitTogglesTheMask()
{
    auto model = MakeModel();
    KsDetectionFilterWidget widget(model.get(), nullptr);
    auto* dialog = OpenDialog(widget);
    QVERIFY(dialog != nullptr);
    // "Saturated" is bit 3, so unchecking it clears 8 from 65535, leaving 65527.
    BoxOf(*dialog, QStringLiteral("Saturated"))->click();
    QCOMPARE(widget.MaskEdit()->text(), QStringLiteral("65527"));
    QCOMPARE(MaskValue(*model), uint64_t{65527});

    // Unchecking the group box writes false into the strict property.
    dialog->findChild<KsGroupBox*>()->setChecked(false);
    QVERIFY(!Strict(*model)->ValueLocked(0));
}

void KsDetectionFilterWidgetTest::DialogLayoutFollowsTheFlagTable_data()
{
    QTest::addColumn<QList<int>>("bits");
    QTest::addColumn<bool>("groupBox");
    QTest::addColumn<int>("boxesInGroup");
    QTest::addColumn<int>("boxes");

    // The group box appears only when the table has bit 0, and it holds that one box; every named
    // bit, bit 31 included, gets its own box.
    QTest::newRow("no bit 0: no group box") << QList<int>{2, 7} << false << 0 << 2;
    QTest::newRow("only bit 0: one box in the group") << QList<int>{0} << true << 1 << 1;
    QTest::newRow("bit 0 and others") << QList<int>{0, 1, 31} << true << 1 << 3;
}

void KsDetectionFilterWidgetTest::DialogLayoutFollowsTheFlagTable()
{
    QFETCH(QList<int>, bits);
    QFETCH(bool, groupBox);
    QFETCH(int, boxesInGroup);
    QFETCH(int, boxes);

    QMap<unsigned char, QString> flags;
    for (int bit : bits)
        flags.insert(static_cast<unsigned char>(bit), QStringLiteral("Flag %1").arg(bit));
    auto model = MakeModel(flags);
    KsDetectionFilterWidget widget(model.get(), nullptr);
    auto* dialog = OpenDialog(widget);
    QVERIFY(dialog != nullptr);

    auto* group = dialog->findChild<KsGroupBox*>();
    QCOMPARE(group != nullptr, groupBox);
    if (group != nullptr)
        QCOMPARE(group->findChildren<KsCheckBox*>().size(), boxesInGroup);
    QCOMPARE(dialog->findChildren<KsCheckBox*>().size(), boxes);
    for (int bit : bits) {
        auto* box = BoxOf(*dialog, QStringLiteral("Flag %1").arg(bit));
        QVERIFY(box != nullptr);
        QVERIFY(box->isEnabled());
    }
}

// Two dialogs opened from the same widget both follow the model, so a change made in one shows in
// the other.
void KsDetectionFilterWidgetTest::TwoDialogsStayInStep()
{
    auto model = MakeModel();
    KsDetectionFilterWidget widget(model.get(), nullptr);
    auto* first = OpenDialog(widget);
    auto* second = OpenDialog(widget);
    QVERIFY(first != nullptr && second != nullptr && first != second);

    BoxOf(*first, QStringLiteral("Saturated"))->click();
    QVERIFY(!BoxOf(*second, QStringLiteral("Saturated"))->isChecked());
    first->findChild<KsGroupBox*>()->setChecked(false);
    QVERIFY(!second->findChild<KsGroupBox*>()->isChecked());

    // 8 is bit 3 alone, so in both dialogs "Saturated" turns checked and "Valid" (bit 0) turns
    // unchecked.
    widget.MaskEdit()->setText(QStringLiteral("8"));
    QVERIFY(BoxOf(*first, QStringLiteral("Saturated"))->isChecked());
    QVERIFY(BoxOf(*second, QStringLiteral("Saturated"))->isChecked());
    QVERIFY(!BoxOf(*second, QStringLiteral("Valid"))->isChecked());
}

QTEST_MAIN(KsDetectionFilterWidgetTest)
#include "KsDetectionFilterWidgetTest.moc"
