// Text editor and value label: KsLineEdit and KsLabel.
#include "ui/core/KsColorConditionOutBoundPourcentage.h"
#include "ui/core/KsKCProperty.h"
#include "ui/core/KsSDKToKCCallback.h"
#include "ui/core/KsUnits.h"
#include "ui/widgets/KsLabel.h"
#include "ui/widgets/KsLineEdit.h"

#include "errorlog/TxErrorLogForm.h"

#include "ErrorLogProbe.h"
#include "ModalAnswerer.h"
#include "SettingsIsolation.h"
#include "TestProperties.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLocale>
#include <QSignalSpy>
#include <QTest>

using KestroTest::TestProperties;

// Qt Test fixture: each private slot runs as one test, initTestCase runs once before them all and
// init runs before every test.
class KsLineEditTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void MaximumLengthIsTheUnitSize();
    void WritesEveryKeystrokeKeepingTheCursor();
    void OutsideChangeReplacesTheText();
    void Utf16PropertyKeepsShowing();
    void RefusedWriteIsReportedAndStaysBound();
    void ClicksOnlySignal();
    void BuddyLabel();
    void LabelValueOnly();
    void LabelDisplayAll();
    void LabelIndexer();
    void LabelColor_data();
    void LabelColor();
    void LabelShowsMarkupLiterally();

private:
    // Constructed with the fixture, so it stays in place across every test slot of this class.
    KestroTest::SettingsIsolation mSettings;
};

void KsLineEditTest::initTestCase()
{
    // The error log is set up once because later tests count its entries through ErrorLogCount.
    TxErrorLogForm::Init();
    KsUnits::Initialize();
}

void KsLineEditTest::init()
{
    // The C locale fixes the decimal point, so comparisons such as "2.5" and "7.0" do not depend
    // on the machine's locale.
    QLocale::setDefault(QLocale::c());
    // Set again before every test, so each test starts from the same unit choice whatever an
    // earlier test changed.
    KsUnits::SetUnit(1, 1);
}

// Binding is what enables the editor, and the property's element size (32 here) becomes the
// editor's maximum length.
void KsLineEditTest::MaximumLengthIsTheUnitSize()
{
    auto name = TestProperties::Text(0x22, TestProperties::Editable, 32, "sensor");
    KsKCProperty wrapper(name.get());
    KsLineEdit line;
    // A fresh KsLineEdit stays disabled until a property is bound.
    QVERIFY(!line.isEnabled());
    line.SetProperty(&wrapper);
    QVERIFY(line.isEnabled());
    QCOMPARE(line.maxLength(), 32);
    QCOMPARE(line.text(), QStringLiteral("sensor"));
}

// Each keystroke is written to the property at once, not on editing finished, and the refresh that
// follows the write does not move the cursor.
void KsLineEditTest::WritesEveryKeystrokeKeepingTheCursor()
{
    auto name = TestProperties::Text(0x22, TestProperties::Editable, 32, "xyz");
    KsKCProperty wrapper(name.get());
    KsLineEdit line;
    line.SetProperty(&wrapper);
    QStringList written;
    QObject context;
    // Fires after each write to the property and records element 0 as it then stands.
    connect(wrapper.GetSDKCallbackValueChanged(), &KsSDKToKCCallback::SignalFromSDK, &context,
            [&] { written << QString::fromStdString(name->ValueLocked(0)); });

    line.setFocus();
    // The cursor sits after "x", so typing inserts in the middle: "a" gives "xayz", then "b" gives
    // "xabyz" with the cursor at 3. A refresh that reset the cursor to the end would fail the last
    // check.
    line.setCursorPosition(1);
    QTest::keyClicks(&line, QStringLiteral("ab"));
    QCOMPARE(written, (QStringList {"xayz", "xabyz"}));
    QCOMPARE(line.text(), QStringLiteral("xabyz"));
    QCOMPARE(line.cursorPosition(), 3);
}

// A change made on the property side replaces the shown text and must not cause a second write
// from the editor.
void KsLineEditTest::OutsideChangeReplacesTheText()
{
    auto name = TestProperties::Text(0x22, TestProperties::Editable, 32, "old");
    KsKCProperty wrapper(name.get());
    KsLineEdit line;
    line.SetProperty(&wrapper);
    // The spy starts after binding, so only signals from the outside change below are counted.
    QSignalSpy writes(wrapper.GetSDKCallbackValueChanged(), &KsSDKToKCCallback::SignalFromSDK);
    name->SetValueLocked(0, std::string("new"));
    QCOMPARE(line.text(), QStringLiteral("new"));
    QCOMPARE(writes.count(), 1); // text setters emit every time: a write-back would show here
}

// A UTF-16 property is shown and kept up to date like an 8-bit one, without an error log entry for
// the string conversion.
void KsLineEditTest::Utf16PropertyKeepsShowing()
{
    auto name = TestProperties::Text(0x23, TestProperties::Editable, 16, "abc",
                                     KestroCore::KsTextProperty::ENCODING_UTF16);
    KsKCProperty wrapper(name.get());
    KsLineEdit line;
    line.SetProperty(&wrapper);
    QCOMPARE(line.text(), QStringLiteral("abc"));
    name->SetValueLocked(0, std::u16string(u"defg"));
    QCOMPARE(line.text(), QStringLiteral("defg"));
    QCOMPARE(KestroTest::ErrorLogCount(QStringLiteral("Can not return string")), 0);
}

// A write that does not fit the element is refused with a message box and a log line, the old text
// comes back, and the binding still works in both directions.
void KsLineEditTest::RefusedWriteIsReportedAndStaysBound()
{
    auto name = TestProperties::Text(0x24, TestProperties::Editable, 4, "ab");
    KsKCProperty wrapper(name.get());
    KsLineEdit line;
    line.SetProperty(&wrapper);

    // Three characters fit the length, but not the four bytes of the element.
    KestroTest::ModalAnswerer answerer;
    // The message box is answered automatically so the refused write does not block the test.
    answerer.AnswerMessageBox(QMessageBox::Ok);
    // Each "é" takes two bytes in UTF-8, so three of them make six bytes against the element's
    // four.
    line.setText(QStringLiteral("ééé"));
    QCOMPARE(answerer.SeenModals().size(), 1);
    QVERIFY(answerer.SeenModals().at(0).mText.startsWith(QStringLiteral("Input string is too long.")));
    QCOMPARE(KestroTest::ErrorLogCount(QStringLiteral("Input string is too long. Property id: 0x24")), 1);
    // The refusal restores the previous text in the editor, and the property keeps its old value.
    QCOMPARE(line.text(), QStringLiteral("ab"));
    QCOMPARE(name->ValueLocked(0), std::string("ab"));

    // Still bound both ways.
    name->SetValueLocked(0, std::string("cd"));
    QCOMPARE(line.text(), QStringLiteral("cd"));
    // One "é" is two bytes, which fits, so this write goes through.
    line.setText(QStringLiteral("é"));
    QCOMPARE(name->ValueLocked(0), std::string("é"));
}

// Single and double clicks emit only the widget's own signals; the double click does not select a
// word and the text is left as it was.
void KsLineEditTest::ClicksOnlySignal()
{
    auto name = TestProperties::Text(0x22, TestProperties::Editable, 32, "word one");
    KsKCProperty wrapper(name.get());
    KsLineEdit line;
    line.SetProperty(&wrapper);
    // Enabled before the widget is shown and clicked.
    line.EnableCursorReposition();
    line.show();
    QSignalSpy clicked(&line, &KsLineEdit::KsClicked);
    QSignalSpy doubleClicked(&line, &KsLineEdit::KsDoubleClicked);

    QTest::mouseClick(&line, Qt::LeftButton, Qt::NoModifier, QPoint(5, line.height() / 2));
    QCOMPARE(clicked.count(), 1);
    // Only checks that the click leaves the cursor within the text, not at a given place.
    QVERIFY(line.cursorPosition() <= line.text().size());
    QTest::mouseDClick(&line, Qt::LeftButton, Qt::NoModifier, QPoint(5, line.height() / 2));
    QCOMPARE(doubleClicked.count(), 1);
    QVERIFY(!line.hasSelectedText()); // the base handler that selects a word is not called
    QCOMPARE(line.text(), QStringLiteral("word one"));
}

// SetLayout puts a buddy label in the column left of the editor, enabled with it and hidden with
// it.
void KsLineEditTest::BuddyLabel()
{
    auto name = TestProperties::Text(0x22, TestProperties::Editable, 32, "x");
    KsKCProperty wrapper(name.get());
    wrapper.SetDisplayName(QStringLiteral("Device name"));
    QWidget page;
    auto* grid = new QGridLayout(&page);
    auto* line = new KsLineEdit();
    line->SetProperty(&wrapper);
    // The editor goes into column 1, and the buddy appears at column 0 of the same row.
    line->SetLayout(grid, 0, 1);
    QVERIFY(line->GetBuddy() != nullptr);
    QVERIFY(line->GetBuddy()->isEnabled());
    QCOMPARE(grid->itemAtPosition(0, 0)->widget(), line->GetBuddy());
    // The page is shown first, so isVisible reports real visibility after the editor is hidden.
    page.show();
    line->hide();
    QVERIFY(!line->GetBuddy()->isVisible());
}

// A value-only label shows one element with no name; an index past the last element shows "--" and
// stays so when other elements change.
void KsLineEditTest::LabelValueOnly()
{
    // Declared with 1 and shown with one decimal: 2.5 prints as "2.5" and 7 as "7.0".
    auto levels = TestProperties::Float(0x90, TestProperties::ReadOnly, 1, {1.5f, 2.5f});
    KsKCProperty wrapper(static_cast<const KestroCore::KsProperty*>(levels.get()));
    wrapper.SetDisplayName(QStringLiteral("Level"));
    KsLabel second;
    second.SetPropertyValueOnly(&wrapper, 1);
    QCOMPARE(second.text(), QStringLiteral("2.5"));
    KsLabel fourth;
    fourth.SetPropertyValueOnly(&wrapper, 3);
    QCOMPARE(fourth.text(), QStringLiteral("--"));
    // Forcing the value also works on the read-only property and refreshes the label bound to
    // element 1.
    levels->ForceValueLocked(1, 7.0f);
    QCOMPARE(second.text(), QStringLiteral("7.0"));
    QCOMPARE(fourth.text(), QStringLiteral("--"));
}

// With DisplayAllValues set before binding, each element goes on its own line, prefixed by the
// display name.
void KsLineEditTest::LabelDisplayAll()
{
    auto levels = TestProperties::Float(0x91, TestProperties::ReadOnly, 1, {1.0f, 2.0f, 3.0f});
    KsKCProperty wrapper(static_cast<const KestroCore::KsProperty*>(levels.get()));
    wrapper.SetDisplayName(QStringLiteral("Level"));
    KsLabel label;
    label.DisplayAllValues(true);
    label.SetProperty(&wrapper);
    QCOMPARE(label.text(), QStringLiteral("Level 1.0\nLevel 2.0\nLevel 3.0"));
}

// The indexer combo box chooses which element the label shows. Row 2 points past the two elements,
// so it shows "--".
void KsLineEditTest::LabelIndexer()
{
    auto levels = TestProperties::Integer(0x92, TestProperties::ReadOnly, 2, true, {4, 5});
    KsKCProperty wrapper(static_cast<const KestroCore::KsProperty*>(levels.get()));
    wrapper.SetDisplayName(QStringLiteral("Count"));
    QComboBox rows;
    rows.addItems({QStringLiteral("first"), QStringLiteral("second"), QStringLiteral("third")});
    KsLabel label;
    // The indexer is set before binding so the first text already follows its current row.
    label.SetIndexer(&rows);
    label.SetProperty(&wrapper);
    QCOMPARE(label.text(), QStringLiteral("Count 4"));
    rows.setCurrentIndex(1);
    QCOMPARE(label.text(), QStringLiteral("Count 5"));
    rows.setCurrentIndex(2);
    QCOMPARE(label.text(), QStringLiteral("Count --"));
}

// With a reference of 10 and a 10 % bound, the limits are 9 and 11. Values on a limit stay black,
// and 8.5 or 11.5, outside it, turn red.
void KsLineEditTest::LabelColor_data()
{
    QTest::addColumn<float>("value");
    QTest::addColumn<QColor>("color");

    QTest::newRow("11.0 black") << 11.0f << QColor(Qt::black);
    QTest::newRow("11.5 red") << 11.5f << QColor(Qt::red);
    QTest::newRow("8.5 red") << 8.5f << QColor(Qt::red);
    QTest::newRow("9.0 black") << 9.0f << QColor(Qt::black);
}

void KsLineEditTest::LabelColor()
{
    QFETCH(float, value);
    QFETCH(QColor, color);

    auto reference = TestProperties::Float(0x93, TestProperties::Editable, 1, {10.0f});
    auto measured = TestProperties::Float(0x94, TestProperties::Editable, 1, {10.0f});
    // The rule compares the measured value against the reference with a 0.1 ratio and uses red
    // when the value is outside.
    KsColorConditionOutBoundPourcentage rule(reference.get(), 0.1, Qt::red);
    KsKCProperty wrapper(measured.get());
    wrapper.SetColorCondition(&rule);
    KsLabel label;
    label.SetPropertyValueOnly(&wrapper, 0);
    // Black at 10, the same value as the reference.
    QCOMPARE(label.palette().color(QPalette::Active, QPalette::WindowText), QColor(Qt::black));

    measured->SetValueLocked(0, 20.0f); // first away from the value under test
    measured->SetValueLocked(0, value);
    QCOMPARE(label.palette().color(QPalette::Active, QPalette::WindowText), color);
    // The colour is set for the disabled group too, so a disabled label shows the same warning.
    QCOMPARE(label.palette().color(QPalette::Disabled, QPalette::WindowText), color);
}

// Rich text in a property value is shown as typed: the label's format is plain text, so the tags
// are not rendered.
void KsLineEditTest::LabelShowsMarkupLiterally()
{
    auto name = TestProperties::Text(0x22, TestProperties::ReadOnly, 64, "<b>x</b><img src=\"a.png\">");
    KsKCProperty wrapper(static_cast<const KestroCore::KsProperty*>(name.get()));
    wrapper.SetDisplayName(QStringLiteral("Name"));
    KsLabel label;
    label.SetProperty(&wrapper);
    QCOMPARE(label.textFormat(), Qt::PlainText);
    QCOMPARE(label.text(), QStringLiteral("Name <b>x</b><img src=\"a.png\">"));
}

// QTEST_MAIN supplies main(). The .moc include is needed because the Q_OBJECT class is declared in
// this .cpp file.
QTEST_MAIN(KsLineEditTest)
#include "KsLineEditTest.moc"
