// The operation log: text types, their settings, the coloured lines and the
// colour dialog.
#include "ui/views/KsOperationLog.h"
#include "ui/views/KsOperationLogColorPicker.h"
#include "ui/widgets/ColoredWidget.h"

#include "ModalAnswerer.h"
#include "SettingsIsolation.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QTest>
#include <QTextBlock>

#include <memory>
#include <stdexcept>

using KestroTest::ModalAnswerer;

namespace {

// One stored text type; with mWriteVisibility false the entry is written without its visibility
// key.
struct StoredType
{
    int mId;
    QString mDescription;
    QColor mColor;
    bool mWriteVisibility;
    bool mVisible;
};

// Writes the settings array the log reads: group OPERATIONLOG_ plus the log's name, array
// TEXT_TYPES with one entry per type. Tests use it to prepare stored state before a log is built.
void StoreTypes(const QString& aName, const QList<StoredType>& aTypes)
{
    QSettings settings;
    settings.beginGroup(QStringLiteral("OPERATIONLOG_") + aName);
    settings.beginWriteArray(QStringLiteral("TEXT_TYPES"), static_cast<int>(aTypes.size()));
    for (int i = 0; i < aTypes.size(); ++i) {
        settings.setArrayIndex(i);
        settings.setValue(QStringLiteral("TEXT_ID"), aTypes[i].mId);
        settings.setValue(QStringLiteral("TEXT_DESC"), aTypes[i].mDescription);
        settings.setValue(QStringLiteral("TEXT_COLOR"), aTypes[i].mColor);
        if (aTypes[i].mWriteVisibility) {
            settings.setValue(QStringLiteral("TEXT_VISIBILITY"), aTypes[i].mVisible);
        }
    }
    settings.endArray();
    settings.endGroup();
}

// Reads the stored ids back in stored order; a missing group or array gives an empty list.
QList<int> StoredIds(const QString& aName)
{
    QSettings settings;
    settings.beginGroup(QStringLiteral("OPERATIONLOG_") + aName);
    const int count = settings.beginReadArray(QStringLiteral("TEXT_TYPES"));
    QList<int> ids;
    for (int i = 0; i < count; ++i) {
        settings.setArrayIndex(i);
        ids << settings.value(QStringLiteral("TEXT_ID")).toInt();
    }
    return ids;
}

// Each shown line with the colour it was drawn in.
QList<QPair<QString, QColor>> ShownLines(const KsOperationLog& aLog)
{
    QList<QPair<QString, QColor>> lines;
    for (QTextBlock block = aLog.document()->begin(); block.isValid(); block = block.next()) {
        // Only the lone block of an empty document is skipped, so an empty log reads as no lines
        // while empty lines in a filled log are kept.
        if (block.text().isEmpty() && block == aLog.document()->begin() && block.next() == aLog.document()->end()) {
            break; // an empty document still has one empty block
        }
        // A line's colour is taken from its first fragment; a block without fragments gets an
        // invalid QColor.
        const QColor color = block.begin().atEnd() ? QColor() : block.begin().fragment().charFormat().foreground().color();
        lines << qMakePair(block.text(), color);
    }
    return lines;
}

QStringList ShownTexts(const KsOperationLog& aLog)
{
    QStringList texts;
    for (const auto& line : ShownLines(aLog)) {
        texts << line.first;
    }
    return texts;
}

// Clicking the log's colour button opens the dialog, which ColorDialog returns; the checkable
// button stays checked while the dialog is open.
KsOperationLogColorPicker* OpenDialog(KsOperationLog& aLog)
{
    aLog.ColorButton()->click();
    return aLog.ColorDialog();
}

// The dialog grid has one row per text type in ascending id order from row 0; column 1 holds the
// visibility check box and column 2 the colour button.
QCheckBox* VisibilityBox(KsOperationLogColorPicker* aDialog, int aRow)
{
    auto* grid = aDialog->findChild<QGridLayout*>();
    return qobject_cast<QCheckBox*>(grid->itemAtPosition(aRow, 1)->widget());
}

ColoredWidget* ColorButton(KsOperationLogColorPicker* aDialog, int aRow)
{
    auto* grid = aDialog->findChild<QGridLayout*>();
    return dynamic_cast<ColoredWidget*>(grid->itemAtPosition(aRow, 2)->widget());
}

} // namespace

class KsOperationLogTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void UnnamedLogNeverTouchesSettings();
    void NamedLogStoresAndRestoresItsTypes();
    void StoredTypesWithDamage();
    void RegisteringTwice();
    void ReplaceRefusesTheFixedIds_data();
    void ReplaceRefusesTheFixedIds();
    void ReplaceOrMerge();
    void UnknownIdBecomesAType();
    void LinesAreEscapedAndColoured();
    void HidingAndShowingThroughTheDialog();
    void DialogButtons_data();
    void DialogButtons();
    void TogglingTheButtonOffClosesUnapplied();
    void ColourChosenInTheDialog();
    void ButtonSitsLeftOfTheScrollBar();
    void MetaObjects();

private:
    std::unique_ptr<KestroTest::SettingsIsolation> mSettings;
};

void KsOperationLogTest::init()
{
    // The old isolation is destroyed before the new one is created, so each test starts from
    // settings no earlier test has written.
    mSettings.reset();
    mSettings = std::make_unique<KestroTest::SettingsIsolation>();
}

void KsOperationLogTest::UnnamedLogNeverTouchesSettings()
{
    // A type is stored under the empty name to show that an unnamed log neither reads nor replaces
    // it.
    StoreTypes(QString(), {{7, QStringLiteral("Stored"), Qt::green, true, true}});
    {
        KsOperationLog log;
        // An unnamed log starts with exactly the two fixed types: default in black and error in
        // red.
        QCOMPARE(log.TextTypes().size(), size_t{2});
        QCOMPARE(log.TextTypes().at(KsOperationLog::DEFAULT_ID).mDescription, QStringLiteral("Default"));
        QCOMPARE(log.TextTypes().at(KsOperationLog::DEFAULT_ID).mColor, QColor(Qt::black));
        QCOMPARE(log.TextTypes().at(KsOperationLog::ERROR_ID).mDescription, QStringLiteral("Error"));
        QCOMPARE(log.TextTypes().at(KsOperationLog::ERROR_ID).mColor, QColor(Qt::red));
        log.RegisterTextType(3, {QStringLiteral("Mine"), Qt::blue, true});
    }
    // The stored array of the empty name is the one written above, untouched.
    QCOMPARE(StoredIds(QString()), QList<int>{7});
}

void KsOperationLogTest::NamedLogStoresAndRestoresItsTypes()
{
    {
        KsOperationLog log(QStringLiteral("Demo"));
        // Nothing is stored on construction; the types are written when the log is destroyed at
        // the end of this block.
        QVERIFY(StoredIds(QStringLiteral("Demo")).isEmpty()); // written only at destruction
        log.RegisterTextType(5, {QStringLiteral("Steps"), QColor(0x12, 0x34, 0x56), false});
    }
    // Ids are stored in ascending order: error -1, default 0 and the registered 5.
    QCOMPARE(StoredIds(QStringLiteral("Demo")), (QList<int>{-1, 0, 5}));

    KsOperationLog again(QStringLiteral("Demo"));
    QCOMPARE(again.TextTypes().size(), size_t{3});
    QCOMPARE(again.TextTypes().at(5).mColor, QColor(0x12, 0x34, 0x56));
    // The stored colour and hidden state of type 5 survive the round trip.
    QVERIFY(!again.TextTypes().at(5).mVisible);
    // The stored types win over the code's registrations, without an error.
    again.RegisterTextType(5, {QStringLiteral("Steps"), Qt::magenta, true});
    QCOMPARE(again.TextTypes().at(5).mColor, QColor(0x12, 0x34, 0x56));
    again.RegisterTextType(5, {QStringLiteral("Steps"), Qt::magenta, true}, true);
    QCOMPARE(again.TextTypes().at(5).mColor, QColor(Qt::magenta));
}

void KsOperationLogTest::StoredTypesWithDamage()
{
    // One id twice (a damaged or hand-edited file) and a type without its
    // visibility key: the log is still built, the first entry wins and the
    // missing visibility reads as hidden.
    StoreTypes(QStringLiteral("Damaged"),
               {{0, QStringLiteral("Default"), Qt::black, true, true},
                {4, QStringLiteral("First"), Qt::green, true, true},
                {4, QStringLiteral("Second"), Qt::blue, true, true},
                {6, QStringLiteral("No visibility"), Qt::gray, false, true}});
    // Construction runs inside try so that a throwing constructor fails this test with its
    // message.
    std::unique_ptr<KsOperationLog> log;
    try {
        log = std::make_unique<KsOperationLog>(QStringLiteral("Damaged"));
    } catch (const std::exception& error) {
        QFAIL(error.what());
    }
    QCOMPARE(log->TextTypes().at(4).mDescription, QStringLiteral("First"));
    QCOMPARE(log->TextTypes().at(4).mColor, QColor(Qt::green));
    QVERIFY(!log->TextTypes().at(6).mVisible);
    // Loaded types: the error type is not re-registered.
    QCOMPARE(log->TextTypes().count(KsOperationLog::ERROR_ID), size_t{0});
}

void KsOperationLogTest::RegisteringTwice()
{
    KsOperationLog log;
    log.RegisterTextType(2, {QStringLiteral("Steps"), Qt::blue, true});
    try {
        // A second registration of an id without force throws invalid_argument and keeps the first
        // definition.
        log.RegisterTextType(2, {QStringLiteral("Other"), Qt::green, true});
        QFAIL("a second registration must throw");
    } catch (const std::invalid_argument& error) {
        QCOMPARE(QString::fromUtf8(error.what()), QStringLiteral("Text type id already exist"));
    }
    QCOMPARE(log.TextTypes().at(2).mDescription, QStringLiteral("Steps"));
    log.RegisterTextType(2, {QStringLiteral("Other"), Qt::green, true}, true);
    QCOMPARE(log.TextTypes().at(2).mDescription, QStringLiteral("Other"));
}

void KsOperationLogTest::ReplaceRefusesTheFixedIds_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<bool>("force");
    QTest::newRow("default") << 0 << false;
    QTest::newRow("error") << -1 << false;
    QTest::newRow("error, forced") << -1 << true;
}

void KsOperationLogTest::ReplaceRefusesTheFixedIds()
{
    QFETCH(int, id);
    QFETCH(bool, force);
    KsOperationLog log;
    log.RegisterTextType(9, {QStringLiteral("Nine"), Qt::blue, true});
    try {
        // The map holds a fixed id beside the legal id 3. The whole call is refused, even when
        // forced, so 3 is never added and the log keeps its three types: -1, 0 and 9.
        log.ReplaceTextTypes({{id, {QStringLiteral("X"), Qt::green, true}}, {3, {QStringLiteral("Three"), Qt::gray, true}}},
                             force);
        QFAIL("must throw");
    } catch (const std::invalid_argument& error) {
        QCOMPARE(QString::fromUtf8(error.what()),
                 QStringLiteral("Default id (0) and error id (-1) must not be redefined"));
    }
    QCOMPARE(log.TextTypes().size(), size_t{3});
    QCOMPARE(log.TextTypes().count(3), size_t{0});
}

void KsOperationLogTest::ReplaceOrMerge()
{
    // Fresh log: the given map replaces everything but the two fixed types.
    KsOperationLog fresh;
    // Forcing lets RegisterTextType redefine the default type, which ReplaceTextTypes refuses.
    fresh.RegisterTextType(0, {QStringLiteral("Plain"), Qt::darkGray, true}, true);
    fresh.RegisterTextType(8, {QStringLiteral("Gone"), Qt::blue, true});
    // On a log without stored types, replacing drops 8 but keeps both fixed types as currently
    // defined, leaving -1, 0 and 1.
    fresh.ReplaceTextTypes({{1, {QStringLiteral("One"), Qt::green, true}}});
    QCOMPARE(fresh.TextTypes().size(), size_t{3});
    QCOMPARE(fresh.TextTypes().at(0).mColor, QColor(Qt::darkGray));
    QCOMPARE(fresh.TextTypes().at(1).mDescription, QStringLiteral("One"));

    // Loaded log: merge. Same description keeps the stored colour, another
    // description is replaced, ids not given stay.
    StoreTypes(QStringLiteral("Merge"), {{0, QStringLiteral("Default"), Qt::black, true, true},
                                         {1, QStringLiteral("One"), Qt::cyan, true, false},
                                         {2, QStringLiteral("Two"), Qt::cyan, true, true},
                                         {3, QStringLiteral("Three"), Qt::cyan, true, true}});
    KsOperationLog loaded(QStringLiteral("Merge"));
    // Merging works by id: 1 has the same description, so its stored cyan and hidden state stay; 2
    // differs in case ("two" against "Two") and is replaced; 3 is not given and stays; 4 is added.
    loaded.ReplaceTextTypes({{1, {QStringLiteral("One"), Qt::green, true}}, {2, {QStringLiteral("two"), Qt::green, true}},
                             {4, {QStringLiteral("Four"), Qt::green, true}}});
    QCOMPARE(loaded.TextTypes().at(1).mColor, QColor(Qt::cyan));
    QVERIFY(!loaded.TextTypes().at(1).mVisible);
    QCOMPARE(loaded.TextTypes().at(2).mColor, QColor(Qt::green));
    QCOMPARE(loaded.TextTypes().at(3).mColor, QColor(Qt::cyan));
    QCOMPARE(loaded.TextTypes().at(4).mDescription, QStringLiteral("Four"));
    // Forced: a replacement even of a loaded log.
    loaded.ReplaceTextTypes({{7, {QStringLiteral("Seven"), Qt::green, true}}}, true);
    QCOMPARE(loaded.TextTypes().size(), size_t{3});
    QCOMPARE(loaded.TextTypes().at(KsOperationLog::ERROR_ID).mColor, QColor(Qt::red));
}

void KsOperationLogTest::UnknownIdBecomesAType()
{
    KsOperationLog log;
    // Appending with an unregistered id creates a placeholder type, "Unknown type" in black.
    log.append(QStringLiteral("first"), 12);
    QCOMPARE(log.TextTypes().at(12).mDescription, QStringLiteral("Unknown type"));
    QCOMPARE(log.TextTypes().at(12).mColor, QColor(Qt::black));
    // Registering over the placeholder does not throw, unlike a second registration of a real
    // type.
    log.RegisterTextType(12, {QStringLiteral("Twelve"), Qt::blue, true});
    QCOMPARE(log.TextTypes().at(12).mDescription, QStringLiteral("Twelve"));
    log.append(QStringLiteral("second"), 12);
    // The first line keeps the placeholder's black; only the later line is blue.
    QCOMPARE(ShownLines(log).at(0).second, QColor(Qt::black));
    QCOMPARE(ShownLines(log).at(1).second, QColor(Qt::blue));
}

void KsOperationLogTest::LinesAreEscapedAndColoured()
{
    KsOperationLog log;
    // Text that looks like markup must appear literally, so the log escapes it instead of
    // interpreting it.
    log.append(QStringLiteral("a < b && <b>c</b>"));
    log.append(QStringLiteral("failed"), KsOperationLog::ERROR_ID);
    // Re-registering the error type in blue affects only lines appended afterwards.
    log.RegisterTextType(KsOperationLog::ERROR_ID, {QStringLiteral("Error"), Qt::blue, true}, true);
    log.append(QStringLiteral("failed again"), KsOperationLog::ERROR_ID);

    const auto lines = ShownLines(log);
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines[0].first, QStringLiteral("a < b && <b>c</b>"));
    QCOMPARE(lines[0].second, QColor(Qt::black));
    QCOMPARE(lines[1].second, QColor(Qt::red)); // older line keeps its colour
    QCOMPARE(lines[2].second, QColor(Qt::blue));
}

void KsOperationLogTest::HidingAndShowingThroughTheDialog()
{
    KsOperationLog log;
    log.RegisterTextType(1, {QStringLiteral("Steps"), Qt::blue, true});
    log.append(QStringLiteral("one"));
    log.append(QStringLiteral("two"), 1);
    log.append(QStringLiteral("three"));
    log.append(QStringLiteral("four"), 1);

    KsOperationLogColorPicker* dialog = OpenDialog(log);
    QVERIFY(dialog != nullptr);
    QVERIFY(dialog->isVisible());
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Color Configuration"));
    // Rows in ascending id order: -1, 0, 1.
    VisibilityBox(dialog, 2)->setChecked(false);
    // A type registered while the dialog is open is dropped at Apply.
    log.RegisterTextType(6, {QStringLiteral("Late"), Qt::green, true});
    // Apply keeps the dialog open and redraws the lines without type 1; a count of 0 for id 6
    // shows that the late registration did not survive.
    ModalAnswerer::ClickDialogButton(dialog, QDialogButtonBox::Apply);
    QCOMPARE(ShownTexts(log), (QStringList{QStringLiteral("one"), QStringLiteral("three")}));
    QCOMPARE(log.TextTypes().count(6), size_t{0});
    QVERIFY(dialog->isVisible());

    VisibilityBox(dialog, 2)->setChecked(true);
    // Showing type 1 again restores its lines in their original order and colour.
    ModalAnswerer::ClickDialogButton(dialog, QDialogButtonBox::Apply);
    QCOMPARE(ShownTexts(log),
             (QStringList{QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three"), QStringLiteral("four")}));
    QCOMPARE(ShownLines(log).at(1).second, QColor(Qt::blue));
}

void KsOperationLogTest::DialogButtons_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("applied");
    QTest::newRow("OK") << "ok" << true;
    QTest::newRow("Cancel") << "cancel" << false;
    QTest::newRow("title-bar close") << "close" << false;
}

void KsOperationLogTest::DialogButtons()
{
    QFETCH(QString, how);
    QFETCH(bool, applied);
    KsOperationLog log;
    log.append(QStringLiteral("shown"));
    // QPointer turns null when the dialog is deleted, which QTRY_VERIFY polls for because the
    // deletion may wait for the event loop.
    QPointer<KsOperationLogColorPicker> dialog = OpenDialog(log);
    QVERIFY(log.ColorButton()->isChecked());
    // Row 1 is the default type 0, the type of the only line.
    VisibilityBox(dialog, 1)->setChecked(false);
    if (how == QLatin1String("ok")) {
        ModalAnswerer::ClickDialogButton(dialog, QDialogButtonBox::Ok);
    } else if (how == QLatin1String("cancel")) {
        ModalAnswerer::ClickDialogButton(dialog, QDialogButtonBox::Cancel);
    } else {
        dialog->close();
    }
    QTRY_VERIFY(dialog.isNull());
    QVERIFY(!log.ColorButton()->isChecked());
    QVERIFY(log.ColorDialog() == nullptr);
    // OK applies the unchecked box and hides the only line; Cancel and closing from the title bar
    // discard the change.
    QCOMPARE(ShownTexts(log).isEmpty(), applied);
    QCOMPARE(log.TextTypes().at(0).mVisible, !applied);
}

void KsOperationLogTest::TogglingTheButtonOffClosesUnapplied()
{
    KsOperationLog log;
    log.append(QStringLiteral("shown"));
    QPointer<KsOperationLogColorPicker> dialog = OpenDialog(log);
    VisibilityBox(dialog, 1)->setChecked(false);
    // Clicking the checked button again closes the dialog without applying.
    log.ColorButton()->click();
    QVERIFY(!log.ColorButton()->isChecked());
    QTRY_VERIFY(dialog.isNull());
    QCOMPARE(ShownTexts(log), QStringList{QStringLiteral("shown")});
    // A second opening gives a new dialog.
    QVERIFY(OpenDialog(log) != nullptr);
}

void KsOperationLogTest::ColourChosenInTheDialog()
{
    ModalAnswerer answerer;
    KsOperationLog log;
    log.append(QStringLiteral("line"));
    KsOperationLogColorPicker* dialog = OpenDialog(log);

    // The first modal must be the colour chooser, opening at the row's current black; it is
    // answered with dark green.
    answerer.Answer([](QWidget* aModal) {
        auto* chooser = qobject_cast<QColorDialog*>(aModal);
        QVERIFY(chooser != nullptr);
        QCOMPARE(chooser->windowTitle(), QStringLiteral("Text color"));
        QCOMPARE(chooser->currentColor(), QColor(Qt::black));
        chooser->setCurrentColor(QColor(0, 128, 0));
        chooser->accept();
    });
    ColorButton(dialog, 1)->click();
    // The second click's chooser is cancelled, so the button keeps the green chosen before.
    answerer.AnswerDialog(QDialogButtonBox::Cancel);
    ColorButton(dialog, 1)->click(); // cancelled: unchanged
    QCOMPARE(ColorButton(dialog, 1)->GetColor(), QColor(0, 128, 0));
    QCOMPARE(answerer.Unexpected(), 0);

    // OK recolours the line already shown, unlike RegisterTextType, which affects only later
    // lines.
    ModalAnswerer::ClickDialogButton(dialog, QDialogButtonBox::Ok);
    QCOMPARE(ShownLines(log).at(0).second, QColor(0, 128, 0));
}

void KsOperationLogTest::ButtonSitsLeftOfTheScrollBar()
{
    KsOperationLog log;
    // At a width of 300 with no scroll bar, the 20-by-20 button sits in the top-right corner at x
    // = 300 - 20 = 280.
    log.resize(300, 120);
    log.show();
    QVERIFY(QTest::qWaitForWindowExposed(&log));
    QTRY_COMPARE(log.ColorButton()->pos(), QPoint(280, 0));
    QCOMPARE(log.ColorButton()->size(), QSize(20, 20));
    // Sixty lines overflow the 120-pixel height, so the vertical scroll bar appears.
    for (int i = 0; i < 60; ++i) {
        log.append(QStringLiteral("line %1").arg(i));
    }
    QTRY_VERIFY(log.verticalScrollBar()->isVisible());
    // After this forced repaint the button is expected to move left by the scroll bar's width.
    log.viewport()->repaint();
    QTRY_COMPARE(log.ColorButton()->pos(), QPoint(280 - log.verticalScrollBar()->width(), 0));
}

void KsOperationLogTest::MetaObjects()
{
    // Plugins find these classes by name; the log adds no signal or slot of
    // its own, the dialog has exactly Apply().
    QCOMPARE(QString::fromLatin1(KsOperationLog::staticMetaObject.className()), QStringLiteral("KsOperationLog"));
    // A methodCount equal to methodOffset means the class declares no signals, slots or invokables
    // beyond those of its base classes.
    QCOMPARE(KsOperationLog::staticMetaObject.methodCount(), KsOperationLog::staticMetaObject.methodOffset());
    const QMetaObject& picker = KsOperationLogColorPicker::staticMetaObject;
    QCOMPARE(QString::fromLatin1(picker.className()), QStringLiteral("KsOperationLogColorPicker"));
    // Apply() must be declared by the picker itself, so its index lies at or after the picker's
    // own method offset.
    QVERIFY(picker.indexOfSignal("Apply()") >= picker.methodOffset());
}

// QTEST_MAIN supplies main; the moc include is needed for the Q_OBJECT test class declared in this
// source file.
QTEST_MAIN(KsOperationLogTest)
#include "KsOperationLogTest.moc"
