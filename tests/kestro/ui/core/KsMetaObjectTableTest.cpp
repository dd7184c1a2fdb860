// Holds the plugin library's QObject classes to the signals and slots that
// other code connects to by signature text or by type: each class's base,
// the exact lists of signals and slots it declares itself (normalized) and
// casts through the meta-object. (The cross-thread exception signal has its
// own test with the callback bridge.)
#include "ui/core/KsSensorBase.h"
#include "ui/core/KsConnectionDialog.h"
#include "ui/core/KsConnectionEthernetWidget.h"
#include "ui/core/KsConnectionWidget.h"
#include "ui/core/KsDockWidget.h"
#include "ui/core/KsHost.h"
#include "ui/core/KsKCProperty.h"
#include "ui/core/KsKCRecordStrategy.h"
#include "ui/core/KsKCResultProvider.h"
#include "ui/core/KsPluginManager.h"
#include "ui/core/KsPluginManagerForm.h"
#include "ui/core/KsSDKToKCCallback.h"
#include "ui/core/KsSensorBase.h"
#include "ui/core/KsSensorUi.h"
#include "ui/core/KsSerialPortListener.h"
#include "ui/core/KsStaticUi.h"
#include "ui/core/KsUnits.h"
#include "ui/viewer3d/Ks3DViewer.h"
#include "ui/viewer3d/Ks3DViewerContainer.h"
#include "ui/viewer3d/Ks3DViewerForm.h"
#include "ui/viewer3d/Ks3DViewerWidget.h"
#include "ui/views/AdvancedDebugForm.h"
#include "ui/views/BasicDebugForm.h"
#include "ui/views/CommandEditor.h"
#include "ui/views/Ks2DMatrixForm.h"
#include "ui/views/Ks2DMatrixWidget.h"
#include "ui/views/KsCodeUpdateDialog.h"
#include "ui/views/KsDataLogger.h"
#include "ui/views/KsDebugForm.h"
#include "ui/views/KsDeviceNameSettingsForm.h"
#include "ui/views/KsEchoForm.h"
#include "ui/views/KsEchoesGraph.h"
#include "ui/views/KsOperationLog.h"
#include "ui/views/KsOperationLogColorPicker.h"
#include "ui/views/KsRecordPlayerForm.h"
#include "ui/views/KsSerialPortForm.h"
#include "ui/views/KsSystemStateForm.h"
#include "ui/views/KsTraceForm.h"
#include "ui/views/KsTraceWidget.h"
#include "ui/views/KsUpdateSelectDialog.h"
#include "ui/widgets/KsBitEditor.h"
#include "ui/widgets/KsBitFieldEditor.h"
#include "ui/widgets/KsCheckBox.h"
#include "ui/widgets/KsComboBox.h"
#include "ui/widgets/KsDetectionFilterDialog.h"
#include "ui/widgets/KsDetectionFilterWidget.h"
#include "ui/widgets/KsDoubleSpinBox.h"
#include "ui/widgets/KsFlagColorPicker.h"
#include "ui/widgets/KsFlagColorPickerDialog.h"
#include "ui/widgets/KsGroupBox.h"
#include "ui/widgets/KsLabel.h"
#include "ui/widgets/KsLineEdit.h"
#include "ui/widgets/KsRadioButton.h"
#include "ui/widgets/KsRadioGroup.h"
#include "ui/widgets/KsSegmentsWidget.h"
#include "ui/widgets/KsSpinBox.h"
#include "ui/widgets/KsTableWidget.h"
#include "ui/widgets/QxtSpanSlider.h"

#include <QMetaMethod>
#include <QTest>


namespace {

struct Row
{
    const QMetaObject* mMeta;
    const char* mBase;
    QStringList mSignals;
    QStringList mSlots;
};

const QList<Row>& Rows()
{
    static const QList<Row> sRows {
    {&Ks2DMatrixForm::staticMetaObject, "KsDockWidget", {}, {"ContextMenuRequested(QPoint)", "ShowHide()"}},
    {&Ks2DMatrixWidget::staticMetaObject, "QWidget", {}, {"DrawNewData()"}},
    {&Ks3DViewerContainer::staticMetaObject, "KsDockWidget", {}, {"VTKClicked()", "OpenGLClicked()"}},
    {&Ks3DViewerForm::staticMetaObject, "QWidget", {}, {"ShapesClicked()", "AmplitudeColorsClicked()", "DistanceColorsClicked()", "ColorSpanChanged(int,int)", "ColorMinChanged(double)", "ColorMaxChanged(double)", "AmpDisplaySpanChanged(int,int)", "AmpDisplayMinChanged(int)", "AmpDisplayMaxChanged(int)", "DistDisplaySpanChanged(int,int)", "DistDisplayMinChanged(double)", "DistDisplayMaxChanged(double)"}},
    {&KsBitEditor::staticMetaObject, "QCheckBox", {}, {"PropertyValueChanged()", "ThisToggled()", "IndexerValueChanged(int)"}},
    {&KsBitFieldEditor::staticMetaObject, "QWidget", {}, {"CheckBoxStateChanged(int)", "PropertyValueChanged()"}},
    {&KsCheckBox::staticMetaObject, "QCheckBox", {}, {"ThisStateChanged()", "PropertyValueChanged()", "IndexerValueChanged(int)"}},
    {&KsCodeUpdateDialog::staticMetaObject, "TxDialog", {}, {"ButtonBoxRejected()"}},
    {&KsComboBox::staticMetaObject, "QComboBox", {}, {"ThisCurrentIndexChanged(int)", "PropertyValueChanged()", "IndexerValueChanged(int)"}},
    {&KsConnectionDialog::staticMetaObject, "QDialog", {}, {"CBTypesCurrentIndexChanged(int)", "PBConnectClicked()", "PBCancelClicked()", "ConnectionCompleted()"}},
    {&KsConnectionEthernetWidget::staticMetaObject, "KsConnectionWidget", {}, {"LWPortsItemActivated()", "ItemChanged(QTableWidgetItem*)", "ConnectionInfoEdited()"}},
    {&KsConnectionWidget::staticMetaObject, "QWidget", {"ConnectionCompleted()"}, {}},
    {&KsDetectionFilterWidget::staticMetaObject, "QWidget", {}, {"PBFilterClicked()", "DetectionFlagsValueChanged()", "DetectionFlagsTextChanged()"}},
    {&KsDockWidget::staticMetaObject, "QDockWidget", {"Closed(KsDockWidget*)"}, {}},
    {&KsDoubleSpinBox::staticMetaObject, "QDoubleSpinBox", {}, {"ThisValueChanged()", "PropertyValueChanged()", "IndexerValueChanged(int)", "LimitsChanged()"}},
    {&KsEchoForm::staticMetaObject, "KsDockWidget", {}, {"EchoesNewData()", "DSBMinAmplitudeValueChanged(double)", "DSBMaxAmplitudeValueChanged(double)", "DSBMinDistanceValueChanged(double)", "DSBMaxDistanceValueChanged(double)", "eventFilter(QObject*,QEvent*)"}},
    {&KsEchoesGraph::staticMetaObject, "TxGrafEditWidget", {}, {"EchoesNewData()", "UnitsChanged(int,int)", "ContextMenuRequested(QPoint)", "ResetFanView()"}},
    {&KsGroupBox::staticMetaObject, "QGroupBox", {}, {"ThisStateChanged()", "PropertyValueChanged()", "IndexerValueChanged(int)"}},
    {&KsHost::staticMetaObject, "QMainWindow", {"QuitRequested(bool&)", "Tick()", "EmitError(QString)", "EmitMessage(QString,TxU32)"}, {}},
    {&KsKCRecordStrategy::staticMetaObject, "QObject", {"RecordingStopped()", "InternalRecordingStopped()"}, {"InternalStopRecording()"}},
    {&KsLabel::staticMetaObject, "QLabel", {}, {"IndexerValueChanged(int)"}},
    {&KsLineEdit::staticMetaObject, "QLineEdit", {"KsClicked()", "KsDoubleClicked()"}, {"ThisValueChanged()", "PropertyTextChanged()"}},
    {&KsOperationLogColorPicker::staticMetaObject, "QDialog", {"Apply()"}, {}},
    {&KsRadioGroup::staticMetaObject, "QGroupBox", {}, {"PropertyValueChanged()", "RadioButtonToggled()", "IndexerValueChanged(int)"}},
    {&KsRecordPlayerForm::staticMetaObject, "KsDockWidget", {}, {"PBBrowseClicked()", "PBStopClicked()", "PBPlayClicked()", "PBBackwardClicked()", "PBForwardClicked()", "SlPositionValueChanged(int)", "SlSpeedValueChanged(int)", "SBValueChangedSpeed(int)"}},
    {&KsSDKToKCCallback::staticMetaObject, "QObject", {"SignalFromSDK()", "ExceptionFromSDK(std::exception_ptr)"}, {}},
    {&KsSegmentsWidget::staticMetaObject, "QWidget", {}, {"PBAllSegments(int)"}},
    {&KsSensorBase::staticMetaObject, "QObject", {"CalibrationChanged()", "Disconnected()", "Recording(bool)"}, {}},
    {&KsSensorUi::staticMetaObject, "QObject", {"Disconnected()", "WindowRequested(int)"}, {}},
    {&KsSerialPortForm::staticMetaObject, "KsDockWidget", {"NewData()"}, {}},
    {&KsSerialPortListener::staticMetaObject, "QObject", {"NewData()"}, {}},
    {&KsSpinBox::staticMetaObject, "QSpinBox", {}, {"ThisValueChanged()", "PropertyValueChanged()", "PropertyLimitsChanged()", "IndexerValueChanged(int)"}},
    {&KsStaticUi::staticMetaObject, "QObject", {"UiChanged()"}, {}},
    {&KsSystemStateForm::staticMetaObject, "KsDockWidget", {}, {"StateNewData()"}},
    {&KsTableWidget::staticMetaObject, "QTableWidget", {}, {"PropertyValueChanged(int)", "ThisCellChanged(int,int)", "IndexerValueChanged(int)"}},
    {&KsTraceForm::staticMetaObject, "KsDockWidget", {}, {"MIActionsSetOffsetsTriggered()", "MIActionsResetOffsetsTriggered()", "MIActionsAutoSetOffsetsTriggered()", "MIActionsZoomAllTriggered()", "MIActionsZoomPreviousTriggered()", "MIActionsZoomNextTriggered()", "MISettingsIncreaseWidthTriggered()", "MISettingsDecreaseWidthTriggered()", "MISettingsIncreaseOffsetTriggered()", "MISettingsDecreaseOffsetTriggered()", "MISettingsMarkerNoneTriggered()", "MISettingsMarkerXTriggered()", "MISettingsMarkerCrossTriggered()", "MISettingsMarkerSquareTriggered()", "MISettingsMarkerCircleTriggered()", "MISettingsReverseVideoTriggered()", "MISettingsViewGridTriggered()", "MISettingsShowDetectionsTriggered()", "MIActionsShowHideTriggered()"}},
    {&KsTraceWidget::staticMetaObject, "TxGraphWidget", {}, {"StateNewData(int)"}},
    {&KsUnits::staticMetaObject, "QObject", {"Changed(int,int)"}, {"PreferenceOpen(TxPreferencesDialog*)", "PreferencesDialogClosed(bool)"}},
    {&KsUpdateSelectDialog::staticMetaObject, "TxDialog", {}, {"PBBrowseClicked()", "ButtonBoxAccepted()", "ButtonBoxRejected()"}},
    {&QxtSpanSlider::staticMetaObject, "QSlider", {"spanChanged(int,int)", "lowerValueChanged(int)", "upperValueChanged(int)", "lowerPositionChanged(int)", "upperPositionChanged(int)", "sliderPressed(SpanHandle)"}, {"setLowerValue(int)", "setUpperValue(int)", "setSpan(int,int)", "setLowerPosition(int)", "setUpperPosition(int)"}},
    {&AdvancedDebugForm::staticMetaObject, "QWidget", {}, {}},
    {&BasicDebugForm::staticMetaObject, "QWidget", {}, {}},
    {&CommandEditor::staticMetaObject, "QDialog", {}, {}},
    {&KsDebugForm::staticMetaObject, "KsDockWidget", {}, {}},
    {&KsDataLogger::staticMetaObject, "QObject", {}, {}},
    {&KsDeviceNameSettingsForm::staticMetaObject, "TxDialog", {}, {}},
    {&KsOperationLog::staticMetaObject, "QTextEdit", {}, {}},
    {&KsDetectionFilterDialog::staticMetaObject, "QDialog", {}, {}},
    {&KsFlagColorPicker::staticMetaObject, "QWidget", {}, {}},
    {&KsFlagColorPickerDialog::staticMetaObject, "QDialog", {}, {}},
    {&KsRadioButton::staticMetaObject, "QRadioButton", {}, {}},
    {&Ks3DViewer::staticMetaObject, "QWidget", {}, {}},
    {&Ks3DViewerWidget::staticMetaObject, "QOpenGLWidget", {}, {}},
    {&KsKCProperty::staticMetaObject, "QObject", {}, {}},
    {&KsKCResultProvider::staticMetaObject, "QObject", {}, {}},
    {&KsPluginManager::staticMetaObject, "QObject", {}, {}},
    {&KsPluginManagerForm::staticMetaObject, "QWidget", {}, {}},
    };
    return sRows;
}

QStringList Declared(const QMetaObject* aMeta, QMetaMethod::MethodType aType)
{
    QStringList methods;
    for (int i = aMeta->methodOffset(); i < aMeta->methodCount(); ++i) {
        const QMetaMethod method = aMeta->method(i);
        // A method with default arguments is listed once more per default;
        // the full signature is the declared one.
        if (method.methodType() == aType && !(method.attributes() & QMetaMethod::Cloned)) {
            methods << QString::fromLatin1(method.methodSignature());
        }
    }
    methods.sort();
    return methods;
}

} // namespace

Q_DECLARE_METATYPE(const QMetaObject*)

class KsMetaObjectTableTest : public QObject
{
    Q_OBJECT

private slots:
    void Declarations_data();
    void Declarations();
    void SpanSliderProperties();
    void CastsFollowInheritance();
};

void KsMetaObjectTableTest::Declarations_data()
{
    QTest::addColumn<const QMetaObject*>("meta");
    QTest::addColumn<QString>("base");
    QTest::addColumn<QStringList>("signalList");
    QTest::addColumn<QStringList>("slotList");
    for (const Row& row : Rows()) {
        QStringList signalList = row.mSignals;
        QStringList slotList = row.mSlots;
        signalList.sort();
        slotList.sort();
        QTest::newRow(row.mMeta->className()) << row.mMeta << QString::fromLatin1(row.mBase) << signalList << slotList;
    }
}

void KsMetaObjectTableTest::Declarations()
{
    QFETCH(const QMetaObject*, meta);
    QVERIFY(meta->superClass());
    QTEST(QString::fromLatin1(meta->superClass()->className()), "base");
    QTEST(Declared(meta, QMetaMethod::Signal), "signalList");
    QTEST(Declared(meta, QMetaMethod::Slot), "slotList");
    // A connection by signature text finds every listed slot.
    QFETCH(QStringList, slotList);
    for (const QString& slot : slotList) {
        const QByteArray normalized = QMetaObject::normalizedSignature(slot.toLatin1().constData());
        QVERIFY2(meta->indexOfSlot(normalized.constData()) >= 0, normalized.constData());
    }
}

void KsMetaObjectTableTest::SpanSliderProperties()
{
    const QMetaObject& meta = QxtSpanSlider::staticMetaObject;
    for (const char* name : {"lowerValue", "upperValue", "lowerPosition", "upperPosition"}) {
        const QMetaProperty property = meta.property(meta.indexOfProperty(name));
        QVERIFY2(property.isValid(), name);
        QCOMPARE(property.metaType(), QMetaType::fromType<int>());
        QVERIFY2(property.hasNotifySignal(), name);
    }
    QVERIFY(meta.property(meta.indexOfProperty("handleMovementMode")).isEnumType());
    const QMetaEnum mode = meta.enumerator(meta.indexOfEnumerator("HandleMovementMode"));
    QVERIFY(mode.isValid());
    QCOMPARE(mode.keyToValue("FreeMovement"), 0);
    QCOMPARE(mode.keyToValue("NoCrossing"), 1);
    QCOMPARE(mode.keyToValue("NoOverlapping"), 2);
    // The slider's private part keeps the slots connected by signature text.
    QxtSpanSlider slider(Qt::Horizontal, false);
    QObject* part = nullptr;
    for (QObject* child : slider.children()) {
        if (QByteArray(child->metaObject()->className()) == "QxtSpanSliderPrivate") {
            part = child;
        }
    }
    QVERIFY(part);
    QCOMPARE(QString::fromLatin1(part->metaObject()->superClass()->className()), QStringLiteral("QObject"));
    QCOMPARE(Declared(part->metaObject(), QMetaMethod::Slot),
             QStringList({QStringLiteral("movePressedHandle()"), QStringLiteral("updateRange(int,int)")}));
    QCOMPARE(Declared(part->metaObject(), QMetaMethod::Signal), QStringList());
}

void KsMetaObjectTableTest::CastsFollowInheritance()
{
    KsConnectionEthernetWidget ethernet(nullptr);
    QObject* object = &ethernet;
    QVERIFY(qobject_cast<KsConnectionEthernetWidget*>(object));
    QVERIFY(qobject_cast<KsConnectionWidget*>(object));
    QVERIFY(!qobject_cast<KsDockWidget*>(object));
    QVERIFY(KsConnectionEthernetWidget::staticMetaObject.inherits(&KsConnectionWidget::staticMetaObject));
    for (const Row& row : Rows()) {
        QVERIFY(row.mMeta->inherits(row.mMeta));
    }
    QCOMPARE(QString(KsConnectionWidget::tr("Connect")), QStringLiteral("Connect"));
}

QTEST_MAIN(KsMetaObjectTableTest)
#include "KsMetaObjectTableTest.moc"
