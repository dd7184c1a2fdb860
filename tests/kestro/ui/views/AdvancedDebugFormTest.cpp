// The debug dock's saved command lists: sorting, editing, running and
// deleting, the command editor, and the lists' trips through the settings
// and through JSON command files (also as plain functions over bytes).
#include "KsMemoryTestModel.h"

#include "ui/views/AdvancedDebugForm.h"
#include "ui/views/CommandEditor.h"
#include "ui/views/DebugCommandFile.h"
#include "ui/views/KsDebugForm.h"

#include "ModalAnswerer.h"
#include "SettingsIsolation.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>

#include <memory>
#include <stdexcept>

using Lists = DebugCommandFile::Lists;

namespace {

// Every test builds its commands here. The defaults make a one-byte command of memory type 4 at
// address 0x10, so Command("a", 1) is a read of one byte at 0x10 with no values.
DebugCommand Command(const QString& aName, uint8_t aRead, uint8_t aType = 4, uint64_t aAddress = 0x10,
                     uint32_t aLength = 1, const QString& aValues = {}, uint8_t aOptions = 0)
{
    DebugCommand command;
    command.mName = aName;
    command.mRead = aRead;
    command.mMemoryType = aType;
    command.mAddress = aAddress;
    command.mLength = aLength;
    // A read keeps no values, the same rule EditorReadStoresNoValues checks on the editor. Here
    // only aRead equal to 1 counts as a read; the settings reader also takes any other non-zero
    // value as a read.
    command.mValues = aRead == 1 ? QString() : aValues;
    command.mOptions = aOptions;
    return command;
}

// Flattens both lists into one string so a single QCOMPARE shows order, names and addresses. Each
// command becomes name@hex-address, commands in a list are joined by ',' and the lists by '|'. For
// example, reads r1 at 0x10 and r2 at 0xffffffffffff with a write w at 0x100000000 give
// "r1@10,r2@ffffffffffff|w@100000000".
QString Describe(const Lists& aLists)
{
    QStringList parts;
    // The read list always comes first, so the part before '|' is the reads. An empty list leaves
    // an empty part.
    for (const auto* list : {&aLists.mRead, &aLists.mWrite}) {
        QStringList names;
        for (const DebugCommand& command : *list)
            names << QStringLiteral("%1@%2").arg(command.mName).arg(command.mAddress, 0, 16);
        parts << names.join(QLatin1Char(','));
    }
    return parts.join(QLatin1Char('|'));
}

// Parses the bytes and throws the result away; only the failure matters here. It returns the
// exception's message, or an empty string when the bytes parse.
QString ThrownText(const QByteArray& aBytes)
{
    try {
        DebugCommandFile::FromJson(aBytes);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    return QString();
}

// Fills the editor's fields; a negative type or read leaves them unchosen.
void Fill(QWidget* aEditor, const QString& aName, int aRead, const QString& aTypeName, const QString& aAddress,
          int aLength, const QString& aValues)
{
    aEditor->findChild<QLineEdit*>(QStringLiteral("NameEdit"))->setText(aName);
    // Buttons are found by their label, not by object name. click() goes through the same path a
    // user's click takes.
    for (QRadioButton* button : aEditor->findChildren<QRadioButton*>()) {
        if ((aRead == 1 && button->text() == QStringLiteral("Read")) ||
            (aRead == 0 && button->text() == QStringLiteral("Write")) || button->text() == aTypeName)
            button->click();
    }
    // The address is given as text, so forms such as "0x20" or "1f" go through the editor's own
    // parsing.
    aEditor->findChild<QLineEdit*>(QStringLiteral("AddressEdit"))->setText(aAddress);
    aEditor->findChild<QSpinBox*>(QStringLiteral("LengthBox"))->setValue(aLength);
    aEditor->findChild<QLineEdit*>(QStringLiteral("ValuesEdit"))->setText(aValues);
}

} // namespace

// Each test builds a fresh debug dock through MakeTab and scripts every modal dialog in advance
// through the answerer. Each test also starts from cleared settings.
class AdvancedDebugFormTest : public QObject
{
    Q_OBJECT

private slots:
    // Clears the settings first, so lists saved by an earlier test's dock cannot show up in the
    // next one.
    void init();
    void cleanup();

    void AddedCommandsAreSorted();
    void EditToTheOtherListAppendsUnsorted();
    void EditKeepsAWideAddress();
    void DeleteRemovesTheRow();
    void RunLogs();
    void SettingsRoundTrip();
    void OlderSettingsStillRead();
    void JsonRoundTripAndLayout();
    void ExportGivesABareNameTheJsonSuffix();
    void JsonReadKey();
    void JsonAddressRefused_data();
    void JsonAddressRefused();
    void ImportIsAllOrNothing_data();
    void ImportIsAllOrNothing();
    void UnreadableFileLeavesTheLists();

    void EditorRefusesAnEmptyName();
    void EditorKeepsAnInvalidCommandOpen();
    void EditorReadStoresNoValues();
    void EditorRestoresAsicAndSaveToNvm();
    void EditorWithoutCommand();

private:
    // Replacing mParent destroys any earlier dock, which saves its lists to the settings, before
    // the new dock reads them. Tests rely on this to check the round trip through the settings.
    AdvancedDebugForm* MakeTab();
    // The names shown in a list's grid, top to bottom.
    QStringList Shown(bool aRead);
    // Returns the push button at a grid cell of the Read or Write group, or null when the cell
    // holds no button. Row r is the r-th command as shown. Column 1 runs the command, column 2
    // opens the editor and column 3 deletes it.
    QPushButton* RowButton(bool aRead, int aRow, int aColumn);
    // An empty log still splits into one empty string, not an empty list.
    QStringList LogLines() const;

    KestroTest::SettingsIsolation mSettings;
    std::unique_ptr<QWidget> mParent;
    std::unique_ptr<KsMemoryTestModel> mModel;
    // Owned by mParent as a child widget, so resetting mParent deletes it; cleanup nulls the
    // pointer for that reason.
    KsDebugForm* mDock = nullptr;
    // Holds answers queued for modal dialogs. Each answer runs while the dialog is open, inside
    // the call that opened it.
    std::unique_ptr<KestroTest::ModalAnswerer> mAnswerer;
    // Temporary folder for export and import files. It lives as long as the test object, which
    // QTEST_MAIN creates once for all tests.
    QTemporaryDir mDir;
};

void AdvancedDebugFormTest::init()
{
    QSettings().clear();
    mAnswerer = std::make_unique<KestroTest::ModalAnswerer>();
    mModel = std::make_unique<KsMemoryTestModel>(std::vector<uint8_t>{3, 4, 5});
    // Two ASICs, keyed 0x10 and 0x20. The editor test expects "Emitter" to be chosen for a command
    // whose options are 0x21.
    mModel->mAsics = {{0x10, QStringLiteral("Receiver")}, {0x20, QStringLiteral("Emitter")}};
}

void AdvancedDebugFormTest::cleanup()
{
    // The dock goes first, since it was built on the model's pointer and saves settings as it is
    // destroyed. The model is released only after that. Then any dialog that opened without a
    // queued answer fails the test.
    mParent.reset();
    mDock = nullptr;
    mModel.reset();
    QCOMPARE(mAnswerer->Unexpected(), 0);
    mAnswerer.reset();
}

AdvancedDebugForm* AdvancedDebugFormTest::MakeTab()
{
    // The dock is a child of mParent, so destroying mParent is the only step needed to tear down
    // and save.
    mParent = std::make_unique<QWidget>();
    mDock = new KsDebugForm(mModel.get(), mParent.get());
    return mDock->Advanced();
}

QStringList AdvancedDebugFormTest::Shown(bool aRead)
{
    QStringList names;
    // Picks the group by its title. Only QLabel cells in column 0 count, which skips empty cells
    // and button columns.
    for (QGroupBox* group : mDock->Advanced()->findChildren<QGroupBox*>()) {
        if (group->title() != (aRead ? QStringLiteral("Read") : QStringLiteral("Write")))
            continue;
        auto* grid = group->findChild<QGridLayout*>();
        for (int row = 0; row < grid->rowCount(); ++row) {
            QLayoutItem* item = grid->itemAtPosition(row, 0);
            if (item != nullptr && qobject_cast<QLabel*>(item->widget()) != nullptr)
                names << qobject_cast<QLabel*>(item->widget())->text();
        }
    }
    return names;
}

QPushButton* AdvancedDebugFormTest::RowButton(bool aRead, int aRow, int aColumn)
{
    // Only the first group with the matching title is searched.
    for (QGroupBox* group : mDock->Advanced()->findChildren<QGroupBox*>()) {
        if (group->title() == (aRead ? QStringLiteral("Read") : QStringLiteral("Write"))) {
            QLayoutItem* item = group->findChild<QGridLayout*>()->itemAtPosition(aRow, aColumn);
            return item != nullptr ? qobject_cast<QPushButton*>(item->widget()) : nullptr;
        }
    }
    return nullptr;
}

QStringList AdvancedDebugFormTest::LogLines() const
{
    // The log is found by its object name "Log".
    return mDock->Advanced()->findChild<QTextEdit*>(QStringLiteral("Log"))->toPlainText().split(QLatin1Char('\n'));
}

// ---- Lists ------------------------------------------------------------------------------

void AdvancedDebugFormTest::AddedCommandsAreSorted()
{
    AdvancedDebugForm* tab = MakeTab();
    // Added out of order on purpose, so the test shows the list is sorted on insertion.
    tab->AddCommand(Command(QStringLiteral("b"), 1));
    tab->AddCommand(Command(QStringLiteral("a"), 1));
    // The third through the Add button and the editor.
    mAnswerer->Answer([](QWidget* aModal) {
        Fill(aModal, QStringLiteral("B"), 1, QStringLiteral("FPGA register"), QStringLiteral("0x20"), 2, QString());
        KestroTest::ModalAnswerer::ClickDialogButton(aModal, QDialogButtonBox::Ok);
    });
    // Opens the command editor, which the queued answer fills and accepts.
    tab->findChild<QPushButton*>(QStringLiteral("AddButton"))->click();
    // Sorting compares names by code unit, so the upper-case "B" comes before "a" and "b": the
    // result is B, a, b.
    QCOMPARE(Shown(true), (QStringList{QStringLiteral("B"), QStringLiteral("a"), QStringLiteral("b")}));
    QCOMPARE(Shown(false), QStringList());
    // The editor's command sorts first, and it carries the address 0x20 and length 2 parsed from
    // its fields.
    QCOMPARE(tab->Commands().mRead.front().mAddress, uint64_t{0x20});
    QCOMPARE(tab->Commands().mRead.front().mLength, uint32_t{2});
    // Each row's buttons know their place.
    QCOMPARE(RowButton(true, 2, 1)->property("index").toInt(), 2);
    QCOMPARE(RowButton(true, 2, 2)->property("RW").toBool(), true);
    // The delete button shows only an icon, no text.
    QVERIFY(RowButton(true, 2, 3)->text().isEmpty());
    QVERIFY(!RowButton(true, 2, 3)->icon().isNull());
}

void AdvancedDebugFormTest::EditToTheOtherListAppendsUnsorted()
{
    AdvancedDebugForm* tab = MakeTab();
    // Write commands need values, here one byte each to match a length of 1.
    tab->AddCommand(Command(QStringLiteral("x"), 0, 4, 0, 1, QStringLiteral("01")));
    tab->AddCommand(Command(QStringLiteral("y"), 0, 4, 0, 1, QStringLiteral("02")));
    tab->AddCommand(Command(QStringLiteral("m"), 1));
    tab->AddCommand(Command(QStringLiteral("n"), 1));
    mAnswerer->Answer([](QWidget* aModal) {
        // Only switched to a write with its values.
        aModal->findChild<QLineEdit*>(QStringLiteral("NameEdit"))->setText(QStringLiteral("a"));
        for (QRadioButton* button : aModal->findChildren<QRadioButton*>()) {
            if (button->text() == QStringLiteral("Write"))
                button->click();
        }
        aModal->findChild<QLineEdit*>(QStringLiteral("ValuesEdit"))->setText(QStringLiteral("7e"));
        KestroTest::ModalAnswerer::ClickDialogButton(aModal, QDialogButtonBox::Ok);
    });
    // The edit button of read row 1, which after sorting is "n".
    RowButton(true, 1, 2)->click();
    QCOMPARE(Shown(true), QStringList{QStringLiteral("m")});
    // The edited command leaves the read list and is appended to the write list. It lands at the
    // end even though "a" would sort first.
    QCOMPARE(Shown(false), (QStringList{QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("a")}));
    QCOMPARE(tab->Commands().mWrite.back().mValues, QStringLiteral("7e"));
    // Its row buttons carry its new place, index 2.
    QCOMPARE(RowButton(false, 2, 1)->property("index").toInt(), 2);

    // A rename within its list keeps the place.
    mAnswerer->Answer([](QWidget* aModal) {
        aModal->findChild<QLineEdit*>(QStringLiteral("NameEdit"))->setText(QStringLiteral("zz"));
        KestroTest::ModalAnswerer::ClickDialogButton(aModal, QDialogButtonBox::Ok);
    });
    // Renaming "x" to "zz" keeps row 0, even though "zz" would sort last.
    RowButton(false, 0, 2)->click();
    QCOMPARE(Shown(false), (QStringList{QStringLiteral("zz"), QStringLiteral("y"), QStringLiteral("a")}));
}

void AdvancedDebugFormTest::EditKeepsAWideAddress()
{
    AdvancedDebugForm* tab = MakeTab();
    // 0x100000000 is 2^32, one past the 32-bit range.
    tab->AddCommand(Command(QStringLiteral("far"), 0, 4, 0x100000000ULL, 1, QStringLiteral("01")));
    mAnswerer->Answer([](QWidget* aModal) {
        // The editor shows the full address in hex, not one cut to 32 bits.
        QCOMPARE(aModal->findChild<QLineEdit*>(QStringLiteral("AddressEdit"))->text(), QStringLiteral("0x100000000"));
        aModal->findChild<QLineEdit*>(QStringLiteral("NameEdit"))->setText(QStringLiteral("renamed"));
        KestroTest::ModalAnswerer::ClickDialogButton(aModal, QDialogButtonBox::Ok);
    });
    RowButton(false, 0, 2)->click();
    QCOMPARE(tab->Commands().mWrite.front().mName, QStringLiteral("renamed"));
    QCOMPARE(tab->Commands().mWrite.front().mAddress, uint64_t{0x100000000ULL});

    // The largest address goes through the field too.
    mAnswerer->Answer([](QWidget* aModal) {
        // All 64 bits set. Accepting stores ~0, so the field's parsing does not overflow.
        aModal->findChild<QLineEdit*>(QStringLiteral("AddressEdit"))->setText(QStringLiteral("0xFFFFFFFFFFFFFFFF"));
        KestroTest::ModalAnswerer::ClickDialogButton(aModal, QDialogButtonBox::Ok);
    });
    RowButton(false, 0, 2)->click();
    QCOMPARE(tab->Commands().mWrite.front().mAddress, ~uint64_t{0});
}

void AdvancedDebugFormTest::DeleteRemovesTheRow()
{
    AdvancedDebugForm* tab = MakeTab();
    for (const char* name : {"a", "b", "c"})
        tab->AddCommand(Command(QString::fromLatin1(name), 1));
    // The delete button of row 1 removes "b". "c" moves up to row 1, and its index follows, as the
    // next check shows.
    RowButton(true, 1, 3)->click();
    QCOMPARE(Shown(true), (QStringList{QStringLiteral("a"), QStringLiteral("c")}));
    QCOMPARE(RowButton(true, 1, 1)->property("index").toInt(), 1);
    QCOMPARE(tab->Commands().mRead.size(), size_t{2});
}

void AdvancedDebugFormTest::RunLogs()
{
    AdvancedDebugForm* tab = MakeTab();
    // Seeds the byte that the read below returns, so the log shows "a5 ".
    mModel->Memory().mMemory[0x10] = 0xA5;
    tab->AddCommand(Command(QStringLiteral("read"), 1, 4, 0x10, 1));
    tab->AddCommand(Command(QStringLiteral("write"), 0, 3, 0x20, 2, QStringLiteral("0102"), 1));

    RowButton(true, 0, 1)->click();
    // Addresses are logged in decimal: 0x10 shows as 16 and 0x20 as 32. The read writes a second
    // line with its bytes in hex.
    QCOMPARE(LogLines(), (QStringList{QStringLiteral("Running Read. Address: 16, length: 1, memory: 4, options: 0"),
                                      QStringLiteral("a5 ")}));
    RowButton(false, 0, 1)->click();
    // A write adds only its "Running" line. The model records its two data bytes, 01 02.
    QCOMPARE(LogLines().size(), 3);
    QCOMPARE(LogLines().last(), QStringLiteral("Running Write. Address: 32, length: 2, memory: 3, options: 1"));
    QCOMPARE(mModel->Memory().Writes().back().mData, (std::vector<uint8_t>{1, 2}));

    // A failed read: its box, then an empty line.
    mModel->Memory().mFailOnAccess = [](const KestroTest::TestPrvSensor::Access&) {
        throw std::runtime_error("Timeout");
    };
    // Queued before the click for the same reason as the editor: the box is modal inside the
    // click.
    mAnswerer->AnswerMessageBox(QMessageBox::Ok);
    RowButton(true, 0, 1)->click();
    // Five lines: read, bytes, write, the second read's "Running" line, and an empty line for the
    // failure.
    QCOMPARE(LogLines().size(), 5);
    QCOMPARE(LogLines().last(), QString());
    // The box shows the exception's message as its text.
    QCOMPARE(mAnswerer->SeenModals().last().mText, QStringLiteral("Timeout"));
}

// ---- Settings and files ---------------------------------------------------------------------

void AdvancedDebugFormTest::SettingsRoundTrip()
{
    AdvancedDebugForm* tab = MakeTab();
    // Values wider than 32 bits for the address, options 0x21 and, below, a 48-bit address with
    // length 0xFFFF. They test that the settings keep full widths.
    tab->AddCommand(Command(QStringLiteral("w"), 0, 3, 0x100000000ULL, 1, QStringLiteral("ff"), 0x21));
    tab->AddCommand(Command(QStringLiteral("r2"), 1, 5, 0xFFFFFFFFFFFFULL, 0xFFFF, {}, 0x10));
    tab->AddCommand(Command(QStringLiteral("r1"), 1));
    const Lists saved = tab->Commands();
    // Destroying the dock is what writes the lists to the settings.
    mParent.reset(); // the dock goes and saves

    {
        QSettings settings;
        settings.beginGroup(QStringLiteral("DebugCommands"));
        // One array of three entries under "DebugCommands/commands". Reads are stored first in
        // sorted order, so entry 0 is r1 and entry 2 is the write w.
        QCOMPARE(settings.beginReadArray(QStringLiteral("commands")), 3);
        settings.setArrayIndex(0);
        QCOMPARE(settings.value(QStringLiteral("mName")).toString(), QStringLiteral("r1"));
        settings.setArrayIndex(2);
        QCOMPARE(settings.value(QStringLiteral("mAddress")).toULongLong(), 0x100000000ULL);
        settings.endArray();
    }
    MakeTab();
    // A new dock reads back lists equal to the ones saved, field by field.
    QVERIFY(mDock->Advanced()->Commands() == saved);
    QCOMPARE(Describe(mDock->Advanced()->Commands()), QStringLiteral("r1@10,r2@ffffffffffff|w@100000000"));
}

void AdvancedDebugFormTest::OlderSettingsStillRead()
{
    {
        QSettings settings;
        settings.beginGroup(QStringLiteral("DebugCommands"));
        settings.beginWriteArray(QStringLiteral("commands"), 2);
        settings.setArrayIndex(0);
        settings.setValue(QStringLiteral("mName"), QStringLiteral("old"));
        settings.setValue(QStringLiteral("mRead"), 0);
        // 0x103 and, below, options 0x101 read back as 3 and 1. Only the low byte of each is kept.
        settings.setValue(QStringLiteral("mMemoryType"), 0x103);
        // A 32-bit unsigned address reads back unchanged as a 64-bit one.
        settings.setValue(QStringLiteral("mAddress"), 0xFFFFFFFFu);
        settings.setValue(QStringLiteral("mLength"), 2u);
        settings.setValue(QStringLiteral("mValues"), QStringLiteral("0102"));
        settings.setValue(QStringLiteral("mOptions"), 0x101);
        settings.setArrayIndex(1);
        settings.setValue(QStringLiteral("mName"), QStringLiteral("reader"));
        // mRead 7 still makes a read, stored as 1.
        settings.setValue(QStringLiteral("mRead"), 7);
        settings.endArray();
    }
    AdvancedDebugForm* tab = MakeTab();
    QCOMPARE(tab->Commands().mWrite.size(), size_t{1});
    const DebugCommand& old = tab->Commands().mWrite.front();
    QCOMPARE(old.mAddress, uint64_t{0xFFFFFFFFu});
    QCOMPARE(old.mMemoryType, uint8_t{3});
    QCOMPARE(old.mOptions, uint8_t{1});
    // Any non-zero mRead reads as a read.
    QCOMPARE(tab->Commands().mRead.size(), size_t{1});
    QCOMPARE(tab->Commands().mRead.front().mRead, uint8_t{1});
}

// Export's save dialog: a name typed without suffix is written as .json, so
// that Import's "*.json" filter shows the file; a typed suffix stays.
void AdvancedDebugFormTest::ExportGivesABareNameTheJsonSuffix()
{
    AdvancedDebugForm* tab = MakeTab();
    tab->AddCommand(Command(QStringLiteral("w"), 0, 3, 0x10, 1, QStringLiteral("ff"), 1));
    QPushButton* exportButton = nullptr;
    // The Export button is found by its label.
    for (QPushButton* button : tab->findChildren<QPushButton*>()) {
        if (button->text() == QStringLiteral("Export"))
            exportButton = button;
    }
    QVERIFY(exportButton != nullptr);
    const QString folder = mDir.filePath(QStringLiteral("export"));
    QVERIFY(QDir().mkpath(folder));
    // One bare name and one with a suffix; the listing below expects commands.json and kept.txt.
    for (const QString& typed : {QStringLiteral("commands"), QStringLiteral("kept.txt")}) {
        // Captures by reference, which is fine here: the answer runs inside exportButton->click(),
        // while typed and folder are still alive.
        mAnswerer->Answer([&](QWidget* aModal) {
            auto* dialog = qobject_cast<QFileDialog*>(aModal);
            QVERIFY(dialog != nullptr);
            QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptSave);
            dialog->setDirectory(folder);
            auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            QVERIFY(name != nullptr);
            name->setText(typed);
            static_cast<QDialog*>(dialog)->accept();
        });
        exportButton->click();
        // Each queued answer was used by that click, so no dialog stayed pending.
        QCOMPARE(mAnswerer->PendingAnswers(), 0);
    }
    // Listed by name, so the order of the expected pair is fixed.
    QCOMPARE(QDir(folder).entryList(QDir::Files, QDir::Name), QStringList({QStringLiteral("commands.json"), QStringLiteral("kept.txt")}));
}

void AdvancedDebugFormTest::JsonRoundTripAndLayout()
{
    AdvancedDebugForm* tab = MakeTab();
    tab->AddCommand(Command(QStringLiteral("w"), 0, 3, 0x100000000ULL, 1, QStringLiteral("ff"), 1));
    // An address with all 64 bits set, which must be written as an exact integer.
    tab->AddCommand(Command(QStringLiteral("zr"), 1, 5, ~uint64_t{0}, 4, {}, 0x20));
    tab->AddCommand(Command(QStringLiteral("ar"), 1));
    const Lists exported = tab->Commands();
    const QString path = mDir.filePath(QStringLiteral("commands.json"));
    tab->ExportCommands(path);

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    // Read list first, keys sorted, four blanks per level.
    QVERIFY(text.startsWith("{\n    \"Commands\": [\n        {\n            \"Address\": 16,\n"));
    // Keys appear in alphabetical order, checked by where each one first occurs.
    const QList<QByteArray> keys = {"\"Address\"", "\"Length\"", "\"MemoryType\"", "\"Name\"",
                                    "\"Options\"", "\"Read\"", "\"Values\""};
    for (qsizetype i = 1; i < keys.size(); ++i)
        QVERIFY(text.indexOf(keys[i - 1]) < text.indexOf(keys[i]));
    // Reads are written in sorted order, ar before zr, and writes after all reads.
    QVERIFY(text.indexOf("\"ar\"") < text.indexOf("\"zr\""));
    QVERIFY(text.indexOf("\"zr\"") < text.indexOf("\"w\""));
    // 2^64-1 and 2^32 are written in full as integers, with no rounding through a double.
    QVERIFY(text.contains("\"Address\": 18446744073709551615,"));
    QVERIFY(text.contains("\"Address\": 4294967296,"));

    mParent.reset();
    // Clearing the settings means the new dock starts empty and only the import fills it.
    QSettings().clear();
    tab = MakeTab();
    QVERIFY(tab->Commands().mRead.empty());
    tab->ImportCommands(path);
    // Importing the exported file gives lists equal to the ones exported, and the grids show them.
    QVERIFY(tab->Commands() == exported);
    QCOMPARE(Shown(true), (QStringList{QStringLiteral("ar"), QStringLiteral("zr")}));
    QCOMPARE(Shown(false), QStringList{QStringLiteral("w")});
}

void AdvancedDebugFormTest::JsonReadKey()
{
    // A missing "Read" key counts as a write, "Read": 1 as a read, and "Read": 0 as a write.
    const Lists lists = DebugCommandFile::FromJson(R"({"Commands": [
        {"Name": "no read", "MemoryType": 3, "Address": 1, "Length": 1, "Values": "00", "Options": 0},
        {"Name": "read", "Read": 1, "MemoryType": 3, "Address": 2, "Length": 1, "Values": "", "Options": 0},
        {"Name": "zero", "Read": 0, "MemoryType": 3, "Address": 3, "Length": 1, "Values": "01", "Options": 0}]})");
    // Writes keep their file order: "no read" at 1, then "zero" at 3.
    QCOMPARE(Describe(lists), QStringLiteral("read@2|no read@1,zero@3"));
    QCOMPARE(lists.mWrite.front().mRead, uint8_t{0});
}

void AdvancedDebugFormTest::JsonAddressRefused_data()
{
    // An address must be a whole number from 0 to 2^64-1. A whole-valued double such as 4096.0
    // passes, while text, null, negatives, fractions and 2^64 are refused.
    QTest::addColumn<QByteArray>("address");
    QTest::addColumn<bool>("refused");
    QTest::newRow("negative") << QByteArray("-1") << true;
    QTest::newRow("fraction") << QByteArray("1.5") << true;
    QTest::newRow("beyond 64 bits") << QByteArray("18446744073709551616") << true;
    QTest::newRow("text") << QByteArray("\"16\"") << true;
    QTest::newRow("null") << QByteArray("null") << true;
    QTest::newRow("largest") << QByteArray("18446744073709551615") << false;
    QTest::newRow("above 32 bits") << QByteArray("4294967296") << false;
    QTest::newRow("whole double") << QByteArray("4096.0") << false;
}

void AdvancedDebugFormTest::JsonAddressRefused()
{
    QFETCH(QByteArray, address);
    QFETCH(bool, refused);
    // The address bytes go in unquoted, so each row's text is the raw JSON value. Every refusal
    // gives the same message.
    const QByteArray json = R"({"Commands": [{"Name": "n", "MemoryType": 3, "Address": )" + address +
                            R"(, "Length": 1, "Values": "00", "Options": 0}]})";
    QCOMPARE(ThrownText(json), refused ? QStringLiteral("Invalid json when fetching Address") : QString());
}

void AdvancedDebugFormTest::ImportIsAllOrNothing_data()
{
    // Each row holds a file's bytes and the message its import must give.
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("message");
    const QByteArray good = R"({"Name": "n", "MemoryType": 3, "Address": 1, "Length": 1, "Values": "00", "Options": 0})";
    // Two good elements, then one without "Length". The message names the first key that fails,
    // and the good elements do not survive.
    QTest::newRow("third element without Length")
        << QByteArray(R"({"Commands": [)" + good + "," + good +
                      R"(, {"Name": "n", "MemoryType": 3, "Address": 1, "Values": "00", "Options": 0}]})")
        << QStringLiteral("Invalid json when fetching Length");
    // Truncated JSON reports "Commands", the same as a top level without that key or a top level
    // that is an array.
    QTest::newRow("not JSON") << QByteArray("{\"Commands\": [") << QStringLiteral("Invalid json when fetching Commands");
    QTest::newRow("no Commands") << QByteArray(R"({"Command": []})")
                                 << QStringLiteral("Invalid json when fetching Commands");
    QTest::newRow("an array") << QByteArray("[1, 2]") << QStringLiteral("Invalid json when fetching Commands");
    // An element that is not an object fails at its first key, "Name".
    QTest::newRow("element not an object")
        << QByteArray(R"({"Commands": [)" + good + R"(, 5]})") << QStringLiteral("Invalid json when fetching Name");
    // A million levels cost the parser heap, not stack.
    const qsizetype million = 1000000;
    QTest::newRow("million levels left open")
        << (QByteArray(R"({"Commands": )") + QByteArray(million, '['))
        << QStringLiteral("Invalid json when fetching Commands");
    QTest::newRow("million levels closed")
        << (QByteArray(R"({"Commands": [)") + good + "," + QByteArray(million, '[') + QByteArray(million, ']') + "]}")
        << QStringLiteral("Invalid json when fetching Name");
    // '{"a":' a million times, never closed.
    QTest::newRow("million objects") << QByteArray(R"({"a":)").repeated(million)
                                     << QStringLiteral("Invalid json when fetching Commands");
}

// The message is checked first on the parser alone, then through the dock's import.
void AdvancedDebugFormTest::ImportIsAllOrNothing()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, message);
    // The same text must reach the box that the import shows.
    QCOMPARE(ThrownText(json), message);

    AdvancedDebugForm* tab = MakeTab();
    tab->AddCommand(Command(QStringLiteral("kept read"), 1));
    tab->AddCommand(Command(QStringLiteral("kept write"), 0, 4, 0, 1, QStringLiteral("00")));
    const Lists before = tab->Commands();
    const QString path = mDir.filePath(QStringLiteral("bad.json"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(json);
    file.close();
    // Copied into the answer by value, since the answer runs later, inside ImportCommands.
    QWidget* expectedParent = tab;
    mAnswerer->Answer([expectedParent](QWidget* aModal) {
        // The error box is parented to the tab.
        QCOMPARE(aModal->parentWidget(), expectedParent);
        qobject_cast<QMessageBox*>(aModal)->button(QMessageBox::Ok)->click();
    });
    tab->ImportCommands(path);
    QCOMPARE(mAnswerer->SeenModals().last().mText, message);
    // A failed import leaves both lists as they were, and the grid still shows only the kept read.
    QVERIFY(tab->Commands() == before);
    QCOMPARE(Shown(true), QStringList{QStringLiteral("kept read")});

    // And the settings keep them too once the dock goes.
    mParent.reset();
    // The dock saved its own lists, not a partly imported set, so a new dock reads back the same
    // lists.
    MakeTab();
    QVERIFY(mDock->Advanced()->Commands() == before);
}

void AdvancedDebugFormTest::UnreadableFileLeavesTheLists()
{
    AdvancedDebugForm* tab = MakeTab();
    tab->AddCommand(Command(QStringLiteral("kept"), 1));
    const Lists before = tab->Commands();
    // A missing file and a path that is a folder. Both report the path at the end of the message
    // and change nothing.
    for (const QString& path : {mDir.filePath(QStringLiteral("absent.json")), mDir.path()}) {
        mAnswerer->AnswerMessageBox(QMessageBox::Ok);
        tab->ImportCommands(path);
        QVERIFY2(mAnswerer->SeenModals().last().mText.endsWith(QStringLiteral(": ") + path),
                 qPrintable(mAnswerer->SeenModals().last().mText));
        QVERIFY(tab->Commands() == before);
    }
    // An export that cannot open its file writes nothing and says so.
    mAnswerer->AnswerMessageBox(QMessageBox::Ok);
    // The "no/such" folder does not exist under the temporary folder, so the file cannot be
    // opened.
    tab->ExportCommands(mDir.filePath(QStringLiteral("no/such/folder.json")));
    QVERIFY(mAnswerer->SeenModals().last().mText.contains(QStringLiteral("folder.json")));
}

// ---- Command editor ---------------------------------------------------------------------------

void AdvancedDebugFormTest::EditorRefusesAnEmptyName()
{
    AdvancedDebugForm* tab = MakeTab();
    // A default command, which the editor must leave untouched when it is cancelled.
    DebugCommand command;
    bool stayedOpen = false;
    // Ok opens the box (answered next) and returns with the editor open.
    mAnswerer->Answer([&stayedOpen](QWidget* aModal) {
        Fill(aModal, QString(), 1, QStringLiteral("EEPROM"), QStringLiteral("0x1"), 1, QString());
        KestroTest::ModalAnswerer::ClickDialogButton(aModal, QDialogButtonBox::Ok);
        stayedOpen = aModal->isVisible();
        KestroTest::ModalAnswerer::ClickDialogButton(aModal, QDialogButtonBox::Cancel);
    });
    mAnswerer->Answer([](QWidget* aModal) {
        QCOMPARE(qobject_cast<QMessageBox*>(aModal)->text(), QStringLiteral("Set a name."));
        qobject_cast<QMessageBox*>(aModal)->button(QMessageBox::Ok)->click();
    });
    CommandEditor editor(&command, tab);
    QCOMPARE(editor.exec(), int(QDialog::Rejected));
    QVERIFY(stayedOpen);
    // A refused editor writes nothing into the command.
    QCOMPARE(command, DebugCommand());
}

void AdvancedDebugFormTest::EditorKeepsAnInvalidCommandOpen()
{
    AdvancedDebugForm* tab = MakeTab();
    DebugCommand command;
    bool stayedOpen = false;
    mAnswerer->Answer([&stayedOpen](QWidget* aModal) {
        // No memory type, and values that do not match the length.
        Fill(aModal, QStringLiteral("bad"), 0, QString(), QStringLiteral("0x1"), 2, QStringLiteral("01"));
        KestroTest::ModalAnswerer::ClickDialogButton(aModal, QDialogButtonBox::Ok);
        stayedOpen = aModal->isVisible();
        KestroTest::ModalAnswerer::ClickDialogButton(aModal, QDialogButtonBox::Cancel);
    });
    // Only one box is answered. It is the second modal seen, after the editor itself.
    mAnswerer->AnswerMessageBox(QMessageBox::Ok);
    CommandEditor editor(&command, tab);
    QCOMPARE(editor.exec(), int(QDialog::Rejected));
    QVERIFY(stayedOpen);
    QCOMPARE(mAnswerer->SeenModals()[1].mText, QStringLiteral("Values and length are inconsistent."));
    QCOMPARE(command, DebugCommand());
}

void AdvancedDebugFormTest::EditorReadStoresNoValues()
{
    AdvancedDebugForm* tab = MakeTab();
    DebugCommand command;
    mAnswerer->Answer([](QWidget* aModal) {
        // "1f" without a prefix is read as hex 0x1f. EEPROM stores memory type 3, and the values
        // "0102" are dropped because the command is a read.
        Fill(aModal, QStringLiteral("r"), 1, QStringLiteral("EEPROM"), QStringLiteral("1f"), 3, QStringLiteral("0102"));
        KestroTest::ModalAnswerer::ClickDialogButton(aModal, QDialogButtonBox::Ok);
    });
    CommandEditor editor(&command, tab);
    QCOMPARE(editor.exec(), int(QDialog::Accepted));
    QCOMPARE(command.mRead, uint8_t{1});
    QCOMPARE(command.mMemoryType, uint8_t{3});
    QCOMPARE(command.mAddress, uint64_t{0x1f});
    QCOMPARE(command.mLength, uint32_t{3});
    QVERIFY(command.mValues.isEmpty());
    QCOMPARE(command.mOptions, uint8_t{0});
}

void AdvancedDebugFormTest::EditorRestoresAsicAndSaveToNvm()
{
    AdvancedDebugForm* tab = MakeTab();
    // For each case: the command, the save-to-NVM box's expected state, and the ASIC the editor
    // should select.
    struct Case
    {
        DebugCommand mCommand;
        bool mNvmChecked;
        bool mNvmShown;
        QString mAsic; // empty: hidden
    };
    // Of these, only the EEPROM write shows the NVM box and has it checked. Only the type-5 write
    // shows the ASIC box, with "Emitter" selected for options 0x21.
    const Case cases[] = {
        {Command(QStringLiteral("eeprom write"), 0, 3, 0, 1, QStringLiteral("00"), 1), true, true, {}},
        {Command(QStringLiteral("eeprom read"), 1, 3, 0, 1, {}, 1), false, false, {}},
        {Command(QStringLiteral("register write"), 0, 4, 0, 1, QStringLiteral("00"), 1), false, false, {}},
        {Command(QStringLiteral("asic write"), 0, 5, 0, 1, QStringLiteral("00"), 0x21), false, false,
         QStringLiteral("Emitter")},
    };
    for (const Case& item : cases) {
        DebugCommand command = item.mCommand;
        // Captures item by reference, which is fine because exec below runs the answer within this
        // iteration.
        mAnswerer->Answer([&item](QWidget* aModal) {
            auto* nvm = aModal->findChild<QCheckBox*>(QStringLiteral("SaveToNvmBox"));
            auto* asic = aModal->findChild<QComboBox*>(QStringLiteral("AsicBox"));
            QCOMPARE(nvm->isChecked(), item.mNvmChecked);
            QCOMPARE(!nvm->isHidden(), item.mNvmShown);
            QCOMPARE(asic->isHidden(), item.mAsic.isEmpty());
            if (!item.mAsic.isEmpty())
                QCOMPARE(asic->currentText(), item.mAsic);
            KestroTest::ModalAnswerer::ClickDialogButton(aModal, QDialogButtonBox::Ok);
        });
        CommandEditor editor(&command, tab);
        QCOMPARE(editor.exec(), int(QDialog::Accepted));
        // Accepted unchanged: the options come back from the fields.
        QCOMPARE(command.mOptions, item.mCommand.mOptions & (item.mNvmChecked ? 0xFF : 0xFE));
    }
    // On a device of type 18 a write of any memory type offers the box.
    mParent.reset();
    // Destroying the old dock first means the new one is built on the changed device type.
    mModel->SetDeviceType(18);
    tab = MakeTab();
    DebugCommand command = Command(QStringLiteral("register write"), 0, 4, 0, 1, QStringLiteral("00"), 1);
    mAnswerer->Answer([](QWidget* aModal) {
        QVERIFY(aModal->findChild<QCheckBox*>(QStringLiteral("SaveToNvmBox"))->isChecked());
        KestroTest::ModalAnswerer::ClickDialogButton(aModal, QDialogButtonBox::Ok);
    });
    CommandEditor editor(&command, tab);
    QCOMPARE(editor.exec(), int(QDialog::Accepted));
    // The register write keeps option bit 0 here, where on the first device it lost it.
    QCOMPARE(command.mOptions, uint8_t{1});
}

void AdvancedDebugFormTest::EditorWithoutCommand()
{
    AdvancedDebugForm* tab = MakeTab();
    mAnswerer->AnswerMessageBox(QMessageBox::Ok);
    // With no command the editor shows "Invalid input command" and exec returns Rejected.
    CommandEditor editor(nullptr, tab);
    QCOMPARE(editor.exec(), int(QDialog::Rejected));
    QCOMPARE(mAnswerer->SeenModals().last().mText, QStringLiteral("Invalid input command"));
}

// Builds the application and one test object. The .moc include is needed because the Q_OBJECT
// class is declared in this .cpp.
QTEST_MAIN(AdvancedDebugFormTest)
#include "AdvancedDebugFormTest.moc"
