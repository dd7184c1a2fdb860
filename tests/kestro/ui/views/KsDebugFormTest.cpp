// The debug dock's basic tab and the rules both tabs share: the check of a
// command, running it against the private test sensor (its log of memory
// calls), the fields that follow the memory type, and the Intel HEX upload
// with its progress dialog.
#include "KsMemoryTestModel.h"
#include "KsUploadModals.h"

#include "ui/views/BasicDebugForm.h"
#include "ui/views/DebugCommand.h"
#include "ui/views/KsDebugForm.h"

#include "IntelHexRecord.h"
#include "ModalAnswerer.h"
#include "SettingsIsolation.h"

#include "dialogs/TxDialog.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include <deque>
#include <functional>
#include <memory>
#include <stdexcept>

using Access = KestroTest::TestPrvSensor::Access;

namespace {

using UploadModals = KsUploadModals;

// Picks the file in a file dialog.
auto ChooseFile(const QString& aPath)
{
    // Returns an answerer handler that types the given path into the file dialog's name field and
    // accepts it.
    return [aPath](QWidget* aModal) {
        auto* dialog = qobject_cast<QFileDialog*>(aModal);
        QVERIFY(dialog != nullptr);
        // Typed, as selectFile leaves a focused name field alone.
        dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(aPath);
        QMetaObject::invokeMethod(dialog, "accept");
    };
}

// The returned path is the same whether or not the write succeeded, so a failed write shows up
// later as a missing or empty file.
QString WriteFile(const QTemporaryDir& aDir, const QString& aName, const std::string& aText)
{
    const QString path = aDir.filePath(aName);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(aText.data(), static_cast<qint64>(aText.size()));
    return path;
}

// Builds a command from its five fields; mOptions keeps its default value.
DebugCommand Command(uint8_t aRead, uint8_t aType, uint64_t aAddress, uint32_t aLength, const QString& aValues = {})
{
    DebugCommand command;
    command.mRead = aRead;
    command.mMemoryType = aType;
    command.mAddress = aAddress;
    command.mLength = aLength;
    command.mValues = aValues;
    return command;
}

} // namespace

// Qt Test case for the debug dock. It covers DebugCommand's checks, commands run against the test
// sensor's access log, the basic tab's fields that follow the memory type, and the Intel HEX
// upload with its progress dialog.
class KsDebugFormTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void CommandCheck_data();
    void CommandCheck();
    void CheckShowsItsBoxWithoutParent();
    void WriteParsesEveryWhitespace();
    void ReadShowsTheBytes();
    void WordAddressedEeprom_data();
    void WordAddressedEeprom();
    void WideAddressRefusedOnWordEeprom();
    void SensorFailureShownOverTheDock_data();
    void SensorFailureShownOverTheDock();
    void NoDeviceTypeFailsEveryRun();

    void OneMemoryTypeStartsChecked();
    void NoMemoryTypeDisablesTheDock();
    void AsicRowFollowsTypeFive();
    void SaveToNvmVisibility_data();
    void SaveToNvmVisibility();
    void HiddenSaveToNvm();
    void AddressCaption();

    void UploadProgressReachesTheDialog();
    void UploadFailureShownOverTheTab();
    void UploadCountsAsAnOpenDialog();

private:
    // The defaults offer memory types 1 to 5 on device type 7.
    KsDebugForm* MakeDock(std::vector<uint8_t> aTypes = {1, 2, 3, 4, 5}, int64_t aDeviceType = 7);
    QPushButton* Button(const char* aName) { return mDock->findChild<QPushButton*>(QLatin1String(aName)); }
    template <typename T>
    T* Field(const char* aName)
    {
        return mDock->Basic()->findChild<T*>(QLatin1String(aName));
    }
    // Clicks the radio button of the memory type in the basic tab.
    void ChooseType(unsigned char aType);
    // Every memory access the test sensor receives is appended here, so each case reads the sent
    // fields back from this log.
    std::vector<Access>& Log() { return mModel->Memory().mAccesses; }

    // The dock is a child of mParent, so replacing mParent deletes the dock; mDock is only a view
    // of it.
    KestroTest::SettingsIsolation mSettings;
    std::unique_ptr<QWidget> mParent;
    std::unique_ptr<KsMemoryTestModel> mModel;
    KsDebugForm* mDock = nullptr;
    QTemporaryDir mDir;
};

void KsDebugFormTest::init()
{
    mParent = std::make_unique<QWidget>();
    mParent->setWindowTitle(QStringLiteral("Debug host"));
}

void KsDebugFormTest::cleanup()
{
    // The parent goes first, taking the dock with it, before the model the dock points to is
    // released.
    mParent.reset();
    mDock = nullptr;
    mModel.reset();
}

KsDebugForm* KsDebugFormTest::MakeDock(std::vector<uint8_t> aTypes, int64_t aDeviceType)
{
    // An existing model is kept and the arguments are ignored, so a case can prepare or reuse a
    // model before building a dock.
    if (!mModel)
        mModel = std::make_unique<KsMemoryTestModel>(std::move(aTypes), aDeviceType);
    mDock = new KsDebugForm(mModel.get(), mParent.get());
    return mDock;
}

// Matches by the name the model gives the type; if no radio button shows that name, the case
// fails.
void KsDebugFormTest::ChooseType(unsigned char aType)
{
    const QString name = mModel->GetMemoryTypeName(aType);
    for (QRadioButton* button : mDock->Basic()->findChildren<QRadioButton*>()) {
        if (button->text() == name) {
            button->click();
            return;
        }
    }
    QFAIL("memory type not offered");
}

// ---- Check ------------------------------------------------------------------------

void KsDebugFormTest::CommandCheck_data()
{
    // The value 255 in read or type means that field is unset; problems holds the exact text
    // Problems() must return.
    QTest::addColumn<int>("read");
    QTest::addColumn<int>("type");
    QTest::addColumn<uint>("length");
    QTest::addColumn<QString>("values");
    QTest::addColumn<QString>("problems");

    const QString odd = QStringLiteral("Values length is odd.");
    const QString inconsistent = QStringLiteral("Values and length are inconsistent.");
    const QString notHex = QStringLiteral("Values hold a character that is not a hexadecimal digit.");
    const QString badLength = QStringLiteral("Set a length from 0x1 to 0xFFFF.\n");
    // Each missing field adds its own line, and each line ends in a newline.
    QTest::newRow("nothing set") << 255 << 255 << 1u << QString()
                                 << QStringLiteral("Set read or write.\nSet a memory type.\n");
    QTest::newRow("read") << 1 << 3 << 4u << QString() << QString();
    // "0x12 34" passes with length 2: the prefix is dropped, blanks are ignored, and four digits
    // make two bytes.
    QTest::newRow("blank inside") << 0 << 3 << 2u << QStringLiteral("0x12 34") << QString();
    QTest::newRow("tab and line feed") << 0 << 3 << 3u << QStringLiteral("12\t34\n56") << QString();
    QTest::newRow("upper-case prefix") << 0 << 3 << 1u << QStringLiteral("0XaB") << QString();
    // The same text with length 3 no longer matches its two bytes.
    QTest::newRow("length differs") << 0 << 3 << 3u << QStringLiteral("0x12 34") << inconsistent;
    QTest::newRow("odd") << 0 << 3 << 1u << QStringLiteral("123") << odd;
    // An odd digit count is the only problem reported, even though the type is also unset.
    QTest::newRow("odd replaces the type") << 0 << 255 << 1u << QStringLiteral("123") << odd;
    QTest::newRow("not hexadecimal") << 0 << 3 << 2u << QStringLiteral("12zz") << notHex;
    // A sign is not a hexadecimal digit.
    QTest::newRow("sign in a pair") << 0 << 3 << 1u << QStringLiteral("+1") << notHex;
    // The length must lie between 1 and 0xFFFF, so 0 and 0x10000 fail and 0xFFFF passes.
    QTest::newRow("length 0") << 1 << 3 << 0u << QString() << badLength;
    QTest::newRow("length 0x10000") << 1 << 3 << 0x10000u << QString() << badLength;
    QTest::newRow("largest length") << 1 << 3 << 0xFFFFu << QString() << QString();
}

void KsDebugFormTest::CommandCheck()
{
    QFETCH(int, read);
    QFETCH(int, type);
    QFETCH(uint, length);
    QFETCH(QString, values);
    QFETCH(QString, problems);
    const DebugCommand command =
        Command(static_cast<uint8_t>(read), static_cast<uint8_t>(type), 0, length, values);
    QCOMPARE(command.Problems(), problems);
    // The pattern allows an optional 0x or 0X prefix followed by hexadecimal digits and
    // whitespace.
    QCOMPARE(DebugCommand::sHexInputRegExp.pattern(), QStringLiteral("(0[xX])?[0-9a-fA-F\\s]+"));
}

void KsDebugFormTest::CheckShowsItsBoxWithoutParent()
{
    KestroTest::ModalAnswerer answerer;
    QWidget* parent = mParent.get();
    // The box must not be owned by the test's parent widget, since IsValid has no widget to place
    // it over.
    answerer.Answer([parent](QWidget* aModal) {
        auto* box = qobject_cast<QMessageBox*>(aModal);
        QVERIFY(box != nullptr);
        QVERIFY(box->parentWidget() == nullptr || box->parentWidget() != parent);
        box->button(QMessageBox::Ok)->click();
    });
    // An invalid command shows one box with its problems, and a valid one shows none.
    QVERIFY(!Command(0, 255, 0, 1, QStringLiteral("12")).IsValid());
    QCOMPARE(answerer.SeenModals().size(), 1);
    QCOMPARE(answerer.SeenModals().first().mText, QStringLiteral("Set a memory type.\n"));
    QVERIFY(Command(0, 3, 0, 1, QStringLiteral("12")).IsValid());
    QCOMPARE(answerer.Unexpected(), 0);
}

// ---- Run ------------------------------------------------------------------------------

void KsDebugFormTest::WriteParsesEveryWhitespace()
{
    MakeDock();
    // The blanks, tab and line feed are dropped, so "3\t4" still forms the byte 0x34. A write
    // returns an empty output.
    QCOMPARE(RunDebugCommand(mDock, Command(0, 3, 0x40, 3, QStringLiteral(" 0x12 3\t4\n5 6 "))), QString());
    QCOMPARE(Log().size(), size_t{1});
    // The access records a write to type 3 at 0x40 of three bytes, with both word fields 0.
    const Access expected{true, 3, 0x40, 3, 0, 0, {0x12, 0x34, 0x56}};
    QCOMPARE(Log().front(), expected);
}

void KsDebugFormTest::ReadShowsTheBytes()
{
    MakeDock();
    mModel->Memory().mMemory[0x200] = 0x0A;
    mModel->Memory().mMemory[0x201] = 0xFF;
    // Bytes that are read come back as two lower-case hex digits, each followed by a space.
    QCOMPARE(RunDebugCommand(mDock, Command(1, 4, 0x200, 2)), QStringLiteral("0a ff "));
    const Access expected{false, 4, 0x200, 2, 0, 0, {}};
    QCOMPARE(Log().back(), expected);
}

void KsDebugFormTest::WordAddressedEeprom_data()
{
    QTest::addColumn<qlonglong>("deviceType");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("read");
    QTest::addColumn<qulonglong>("address");
    QTest::addColumn<int>("word");

    // On device type 18, EEPROM (type 3) moves the address into the segment word and sends address
    // 0, for reads and writes alike.
    QTest::newRow("18, EEPROM, read") << 18LL << 3 << 1 << 0ULL << 0x1234;
    QTest::newRow("18, EEPROM, write") << 18LL << 3 << 0 << 0ULL << 0x1234;
    // Another memory type or another device type keeps the address and leaves the segment at 0.
    QTest::newRow("18, FPGA register") << 18LL << 4 << 1 << 0x1234ULL << 0;
    QTest::newRow("17, EEPROM") << 17LL << 3 << 1 << 0x1234ULL << 0;
    QTest::newRow("7, EEPROM") << 7LL << 3 << 0 << 0x1234ULL << 0;
}

void KsDebugFormTest::WordAddressedEeprom()
{
    QFETCH(qlonglong, deviceType);
    QFETCH(int, type);
    QFETCH(int, read);
    QFETCH(qulonglong, address);
    QFETCH(int, word);
    MakeDock({3, 4}, deviceType);
    DebugCommand command = Command(static_cast<uint8_t>(read), static_cast<uint8_t>(type), 0x1234, 1,
                                   QStringLiteral("5A"));
    // The options byte reaches the sensor as the end flag in every row.
    command.mOptions = 0x20;
    RunDebugCommand(mDock, command);
    QCOMPARE(Log().size(), size_t{1});
    QCOMPARE(Log().front().mAddress, uint64_t{address});
    QCOMPARE(int(Log().front().mSegment), word);
    QCOMPARE(int(Log().front().mEndFlag), 0x20);
}

void KsDebugFormTest::WideAddressRefusedOnWordEeprom()
{
    MakeDock({3}, 18);
    KestroTest::ModalAnswerer answerer;
    answerer.AnswerMessageBox(QMessageBox::Ok);
    // 0x12345 does not fit the word on device 18, so a box naming it appears and nothing is sent.
    QCOMPARE(RunDebugCommand(mDock, Command(0, 3, 0x12345, 1, QStringLiteral("01"))), QString());
    QVERIFY(Log().empty());
    QCOMPARE(answerer.SeenModals().size(), 1);
    QVERIFY(answerer.SeenModals().first().mText.contains(QStringLiteral("0x12345")));
    // The largest word still goes through.
    RunDebugCommand(mDock, Command(0, 3, 0xFFFF, 1, QStringLiteral("01")));
    // 0xFFFF fits and is carried in the segment word.
    QCOMPARE(Log().size(), size_t{1});
    QCOMPARE(Log().front().mSegment, uint16_t{0xFFFF});
}

void KsDebugFormTest::SensorFailureShownOverTheDock_data()
{
    QTest::addColumn<bool>("read");
    QTest::addColumn<QString>("output");
    QTest::newRow("a read empties the output") << true << QString();
    QTest::newRow("a write leaves it") << false << QStringLiteral("earlier bytes");
}

void KsDebugFormTest::SensorFailureShownOverTheDock()
{
    QFETCH(bool, read);
    QFETCH(QString, output);
    MakeDock({4});
    // Every access throws, so each run ends in the sensor's error.
    mModel->Memory().mFailOnAccess = [](const Access&) { throw std::runtime_error("Bus fault"); };
    Field<QTextEdit>("Output")->setPlainText(QStringLiteral("earlier bytes"));
    Field<QLineEdit>("ValueEdit")->setText(QStringLiteral("00"));
    KestroTest::ModalAnswerer answerer;
    KsDebugForm* dock = mDock;
    // The error box is expected to be a child of the dock.
    answerer.Answer([dock](QWidget* aModal) {
        QCOMPARE(aModal->parentWidget(), static_cast<QWidget*>(dock));
        qobject_cast<QMessageBox*>(aModal)->button(QMessageBox::Ok)->click();
    });
    // The buttons go through the dock's own run path, so the exception text is shown in the box.
    Button(read ? "ReadButton" : "WriteButton")->click();
    QCOMPARE(answerer.SeenModals().size(), 1);
    QCOMPARE(answerer.SeenModals().first().mText, QStringLiteral("Bus fault"));
    // A read clears the output before it fails, while a write leaves the earlier text in place.
    QCOMPARE(Field<QTextEdit>("Output")->toPlainText(), output);
    QCOMPARE(answerer.Unexpected(), 0);
}

void KsDebugFormTest::NoDeviceTypeFailsEveryRun()
{
    // Device type -1 makes every run fail before any access, with a box mentioning "not an
    // Integer".
    MakeDock({4}, -1);
    KestroTest::ModalAnswerer answerer;
    answerer.AnswerMessageBox(QMessageBox::Ok);
    answerer.AnswerMessageBox(QMessageBox::Ok);
    QCOMPARE(RunDebugCommand(mDock, Command(1, 4, 0, 1)), QString());
    QCOMPARE(RunDebugCommand(mDock, Command(0, 4, 0, 1, QStringLiteral("00"))), QString());
    QVERIFY(Log().empty());
    QCOMPARE(answerer.SeenModals().size(), 2);
    // Both the read and the write showed a box.
    QVERIFY(answerer.SeenModals().first().mText.contains(QStringLiteral("not an Integer")));
}

// ---- Basic form -----------------------------------------------------------------------

void KsDebugFormTest::OneMemoryTypeStartsChecked()
{
    // With a single memory type, its button starts checked and the dock is enabled.
    MakeDock({4});
    const QList<QRadioButton*> buttons = mDock->Basic()->findChildren<QRadioButton*>();
    QCOMPARE(buttons.size(), 1);
    QVERIFY(buttons.first()->isChecked());
    // Type 4 is shown as FPGA register.
    QCOMPARE(buttons.first()->text(), QStringLiteral("FPGA register"));
    QVERIFY(mDock->isEnabled());

    // Read at once: the checked type is taken.
    mModel->Memory().mMemory[0] = 0x7F;
    // A read made at once uses the pre-checked type and shows the byte at address 0.
    Button("ReadButton")->click();
    QCOMPARE(Field<QTextEdit>("Output")->toPlainText(), QStringLiteral("7f "));
}

void KsDebugFormTest::NoMemoryTypeDisablesTheDock()
{
    // Without memory types the dock is disabled and has no buttons.
    MakeDock({});
    QVERIFY(!mDock->isEnabled());
    QVERIFY(mDock->Basic()->findChildren<QRadioButton*>().isEmpty());
    // Several types: none checked, and Read asks for one.
    mModel.reset();
    // The model was just reset, so this call builds a new one with types 3 and 4.
    MakeDock({3, 4});
    QVERIFY(mDock->isEnabled());
    for (QRadioButton* button : mDock->Basic()->findChildren<QRadioButton*>())
        QVERIFY(!button->isChecked());
    // With no type chosen, Read shows the missing-type box and sends nothing.
    KestroTest::ModalAnswerer answerer;
    answerer.AnswerMessageBox(QMessageBox::Ok);
    Button("ReadButton")->click();
    QCOMPARE(answerer.SeenModals().first().mText, QStringLiteral("Set a memory type.\n"));
    QVERIFY(Log().empty());
}

void KsDebugFormTest::AsicRowFollowsTypeFive()
{
    // Without ASICs: hidden, options 0.
    MakeDock({4, 5});
    // The ASIC box stays hidden for type 5 when the model lists no ASICs, and the options stay 0.
    auto* asic = Field<QComboBox>("AsicBox");
    ChooseType(5);
    QVERIFY(asic->isHidden());
    Button("ReadButton")->click();
    // An ASIC box that is not shown adds nothing to the options.
    QCOMPARE(Log().back().mEndFlag, uint8_t{0});

    // With ASICs: shown for type 5 only, its key in the options.
    mParent = std::make_unique<QWidget>();
    // The model with types 4 and 5 is kept and reused by MakeDock, so the new dock offers these
    // types with the two ASICs.
    mModel->mAsics = {{0x10, QStringLiteral("Receiver")}, {0x20, QStringLiteral("Emitter")}};
    // The old dock went with the old parent; this one reads the ASIC list at construction.
    MakeDock();
    asic = Field<QComboBox>("AsicBox");
    QCOMPARE(asic->count(), 2);
    QCOMPARE(asic->itemText(1), QStringLiteral("Emitter"));
    auto* form = mDock->Basic()->findChild<QFormLayout*>();
    QVERIFY(asic->isHidden());
    QVERIFY(form->labelForField(asic)->isHidden());
    // Choosing type 5 shows both the box and its form label.
    ChooseType(5);
    QVERIFY(!asic->isHidden());
    QVERIFY(!form->labelForField(asic)->isHidden());
    asic->setCurrentIndex(1);
    Button("ReadButton")->click();
    QCOMPARE(Log().back().mEndFlag, uint8_t{0x20});
    // Going back to type 4 hides the row again, and the read then sends options 0.
    ChooseType(4);
    QVERIFY(asic->isHidden());
    Button("ReadButton")->click();
    QCOMPARE(Log().back().mEndFlag, uint8_t{0});
}

void KsDebugFormTest::SaveToNvmVisibility_data()
{
    QTest::addColumn<qlonglong>("deviceType");
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("shown");
    // On device 7 the box follows EEPROM only. On device types 17 and 18 it is shown for any type,
    // even with none chosen; -1 means no type is clicked.
    QTest::newRow("EEPROM") << 7LL << 3 << true;
    QTest::newRow("FPGA register") << 7LL << 4 << false;
    QTest::newRow("none chosen") << 7LL << -1 << false;
    QTest::newRow("device 17, any type") << 17LL << 4 << true;
    QTest::newRow("device 18, none chosen") << 18LL << -1 << true;
}

void KsDebugFormTest::SaveToNvmVisibility()
{
    QFETCH(qlonglong, deviceType);
    QFETCH(int, type);
    QFETCH(bool, shown);
    MakeDock({3, 4}, deviceType);
    // Only positive types are clicked; -1 leaves every button unchecked.
    if (type > 0)
        ChooseType(static_cast<unsigned char>(type));
    QCOMPARE(!Field<QCheckBox>("SaveToNvmBox")->isHidden(), shown);
}

void KsDebugFormTest::HiddenSaveToNvm()
{
    MakeDock({3, 4});
    auto* nvm = Field<QCheckBox>("SaveToNvmBox");
    ChooseType(3);
    // A visible, checked box on an EEPROM write sets bit 0 of the end flag.
    nvm->setChecked(true);
    Field<QLineEdit>("ValueEdit")->setText(QStringLiteral("AB"));
    Button("WriteButton")->click();
    QCOMPARE(Log().back().mEndFlag, uint8_t{1});

    // Checked but hidden: the write leaves bit 0 clear.
    ChooseType(4);
    // Switching to type 4 hides the box but keeps it checked.
    QVERIFY(nvm->isHidden());
    QVERIFY(nvm->isChecked());
    Button("WriteButton")->click();
    QCOMPARE(Log().back().mEndFlag, uint8_t{0});

    // The upload still passes the box's state: its last block is marked.
    const QString path = WriteFile(mDir, QStringLiteral("nvm.hex"),
                                   KestroTest::IntelHexRecord(0x10, 0, {1, 2}) + "\n" +
                                       KestroTest::IntelHexRecord(0, 1, {}) + "\n");
    // The log is cleared so that the upload's single access is the only entry.
    Log().clear();
    // The handlers queued with Then answer the upload's modals in order; here only the file dialog
    // is expected.
    UploadModals modals;
    modals.Then(ChooseFile(path));
    Button("DumpHexButton")->click();
    QCOMPARE(modals.mUnexpected, 0);
    QCOMPARE(Log().size(), size_t{1});
    // One data record and the end record give one access carrying the last-block flag.
    QCOMPARE(Log().front().mEndFlag, KestroDevice::KsPrvSensor::END_FLAG_LAST_BLOCK);
}

void KsDebugFormTest::AddressCaption()
{
    // The model is created first so that the type can be renamed; MakeDock then reuses it.
    mModel = std::make_unique<KsMemoryTestModel>(std::vector<uint8_t>{3, 4});
    mModel->mTypeNames[3] = QStringLiteral("IDs");
    MakeDock();
    auto* form = mDock->Basic()->findChild<QFormLayout*>();
    auto* caption = qobject_cast<QLabel*>(form->labelForField(Field<QSpinBox>("AddressBox")));
    // The caption reads "Address:" until a type with a custom name is chosen; it then shows that
    // name.
    QCOMPARE(caption->text(), QStringLiteral("Address:"));
    ChooseType(3);
    QCOMPARE(caption->text(), QStringLiteral("IDs"));
    ChooseType(4);
    QCOMPARE(caption->text(), QStringLiteral("Address:"));

    // Under its usual name, EEPROM keeps the address caption.
    mParent = std::make_unique<QWidget>();
    // With the custom names cleared, the rebuilt dock keeps the default caption for EEPROM.
    mModel->mTypeNames.clear();
    MakeDock();
    ChooseType(3);
    caption = qobject_cast<QLabel*>(mDock->Basic()->findChild<QFormLayout*>()->labelForField(
        Field<QSpinBox>("AddressBox")));
    QCOMPARE(caption->text(), QStringLiteral("Address:"));
}

// ---- Intel HEX upload -----------------------------------------------------------------

void KsDebugFormTest::UploadProgressReachesTheDialog()
{
    MakeDock({3});
    // Eight records of four bytes at addresses 0, 4, … 28 are followed by an end record.
    std::string image;
    for (uint16_t line = 0; line < 8; ++line)
        image += KestroTest::IntelHexRecord(static_cast<uint16_t>(line * 4), 0, {1, 2, 3, 4}) + "\n";
    image += KestroTest::IntelHexRecord(0, 1, {}) + "\n";
    const QString path = WriteFile(mDir, QStringLiteral("image.hex"), image);

    QList<int> shown;
    QPointer<QProgressDialog> seen;
    BasicDebugForm* basic = mDock->Basic();
    // The access hook is used here as an observer. On each access it checks that the progress
    // dialog is visible, and on the first one it checks the title, label and modality and starts
    // recording the bar's values.
    mModel->Memory().mFailOnAccess = [&](const Access&) {
        QProgressDialog* dialog = basic->ProgressDialog();
        QVERIFY(dialog != nullptr && dialog->isVisible());
        // Only the first access records the starting value and connects to valueChanged, so each
        // change of the bar is recorded once.
        if (seen == nullptr) {
            seen = dialog;
            QCOMPARE(dialog->windowTitle(), QStringLiteral("Dump File"));
            QCOMPARE(dialog->labelText(), QStringLiteral("Uploading HEX file"));
            QCOMPARE(dialog->windowModality(), Qt::WindowModal);
            shown << dialog->value();
            connect(dialog->findChild<QProgressBar*>(), &QProgressBar::valueChanged, this,
                    [&shown](int aValue) { shown << aValue; });
        }
    };
    UploadModals modals;
    modals.Then(ChooseFile(path));
    Button("DumpHexButton")->click();

    QCOMPARE(modals.mUnexpected, 0);
    // One access is sent for each data record.
    QCOMPARE(Log().size(), size_t{8});
    // The recorded values must hold at least two entries, never go down, and end at 100.
    QVERIFY(shown.size() >= 2);
    QCOMPARE(shown.last(), 100);
    for (qsizetype i = 1; i < shown.size(); ++i)
        QVERIFY2(shown[i - 1] <= shown[i], "progress goes backwards");
    // Closed and gone on return.
    QVERIFY(basic->ProgressDialog() == nullptr);
    // The dialog is closed and deleted by the time the click returns.
    QVERIFY(seen.isNull());
    QVERIFY(basic->findChildren<QProgressDialog*>().isEmpty());
}

void KsDebugFormTest::UploadFailureShownOverTheTab()
{
    MakeDock({3});
    // The hand-written first record is expected to be refused, with a message mentioning the check
    // sum.
    const QString path = WriteFile(mDir, QStringLiteral("broken.hex"),
                                   ":0400000001020304F0\n" + KestroTest::IntelHexRecord(0, 1, {}) + "\n");
    BasicDebugForm* basic = mDock->Basic();
    QString text;
    UploadModals modals;
    modals.Then(ChooseFile(path));
    modals.Then([&](QWidget* aModal) {
        auto* box = qobject_cast<QMessageBox*>(aModal);
        QVERIFY(box != nullptr);
        QCOMPARE(box->parentWidget(), static_cast<QWidget*>(basic));
        text = box->text();
        box->button(QMessageBox::Ok)->click();
    });
    Button("DumpHexButton")->click();
    // Both handlers were used: the file dialog, then the error box over the basic tab.
    QCOMPARE(modals.Pending(), 0);
    QCOMPARE(modals.mUnexpected, 0);
    // Nothing is sent and no progress dialog is left behind.
    QVERIFY2(text.contains(QStringLiteral("check sum")), qPrintable(text));
    QVERIFY(Log().empty());
    QVERIFY(basic->ProgressDialog() == nullptr);
    QVERIFY(basic->findChildren<QProgressDialog*>().isEmpty());

    // A file that does not open fails the same way.
    modals.Then(ChooseFile(mDir.filePath(QStringLiteral("missing.hex"))));
    // A file that does not exist fails with a box that names it.
    modals.Then([&](QWidget* aModal) {
        text = qobject_cast<QMessageBox*>(aModal)->text();
        qobject_cast<QMessageBox*>(aModal)->button(QMessageBox::Ok)->click();
    });
    Button("DumpHexButton")->click();
    // The message names the missing file, and again no progress dialog remains.
    QVERIFY2(text.contains(QStringLiteral("missing.hex")), qPrintable(text));
    QVERIFY(basic->findChildren<QProgressDialog*>().isEmpty());
}

void KsDebugFormTest::UploadCountsAsAnOpenDialog()
{
    MakeDock({3});
    const QString path = WriteFile(mDir, QStringLiteral("one.hex"),
                                   KestroTest::IntelHexRecord(0, 0, {9}) + "\n" +
                                       KestroTest::IntelHexRecord(0, 1, {}) + "\n");
    // The count of open dialogs is taken before, during and after the upload.
    const TxU32 before = TxDialog::ActiveCount();
    TxU32 during = 0;
    // The hook reads the count while the upload is sending data.
    mModel->Memory().mFailOnAccess = [&](const Access&) { during = TxDialog::ActiveCount(); };
    UploadModals modals;
    modals.Then(ChooseFile(path));
    Button("DumpHexButton")->click();
    QCOMPARE(Log().size(), size_t{1});
    // The upload raises the count while it runs and puts it back when it ends.
    QVERIFY(during > before);
    QCOMPARE(TxDialog::ActiveCount(), before);
}

QTEST_MAIN(KsDebugFormTest)
#include "KsDebugFormTest.moc"
