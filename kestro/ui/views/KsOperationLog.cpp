/*
 * Keeps a coloured, filterable log: each appended line is stored in the history with its type id
 * and shown in its type's colour if that type is visible. Types come from the constructor's
 * defaults or the settings, from RegisterTextType and ReplaceTextTypes, or from the colour dialog,
 * whose Apply replaces the whole map and redraws the history. A named log loads its types on
 * construction and saves them on destruction.
 */
#include "ui/views/KsOperationLog.h"

#include "ui/views/KsOperationLogColorPicker.h"

#include <QPushButton>
#include <QScrollBar>
#include <QSettings>

#include <stdexcept>

// Out-of-class definitions for the in-class constants, needed because calls such as
// mTextTypes.count(DEFAULT_ID) bind them to references.
const int KsOperationLog::DEFAULT_ID;
const int KsOperationLog::ERROR_ID;

namespace
{
// Built when the library is loaded, before any translator is installed, so
// ids used before their registration read the same in every language.
const QString sUnknownTypeText = KsOperationLog::tr("Unknown type");

// Gives each log name its own settings group, for example OPERATIONLOG_Main.
QString GroupName(const QString& aName)
{
    return QStringLiteral("OPERATIONLOG_") + aName;
}
}

KsOperationLog::KsOperationLog(const QString& aName, QWidget* aParent)
    : QTextEdit(aParent)
    , mColorButton(new QPushButton(QStringLiteral("..."), this))
    , mName(aName)
{
    setReadOnly(true);
    mColorButton->setFixedSize(20, 20);
    mColorButton->setCheckable(true);
    connect(mColorButton, &QPushButton::clicked, this, [this](bool aOn) { ConfigureColors(aOn); });

    LoadSettings();
    // Defaults are added only when the settings gave no types; otherwise the saved default and
    // error types stand.
    if (!mTypesLoaded) {
        RegisterTextType(DEFAULT_ID, {tr("Default"), Qt::black, true}, false);
        RegisterTextType(ERROR_ID, {tr("Error"), QColor(Qt::red), true}, false);
    }
}

KsOperationLog::~KsOperationLog()
{
    SaveSettings();
    if (mColorDialog != nullptr) {
        // The dialog is our child and goes with us; it must not call back.
        disconnect(mColorDialog, nullptr, this, nullptr);
        mColorDialog = nullptr;
    }
}

QString KsOperationLog::UnknownTypeText()
{
    return sUnknownTypeText;
}

void KsOperationLog::RegisterTextType(int aId, const sTextType& aType, bool aForce)
{
    // Once types have come from the settings, unforced registrations are ignored, so the saved
    // colours and visibility win.
    if (mTypesLoaded && !aForce) {
        return;
    }
    if (!mTypesLoaded && !aForce) {
        const auto found = mTextTypes.find(aId);
        // A placeholder that append made for an unregistered id may be replaced; any other
        // duplicate throws.
        if (found != mTextTypes.end() && found->second.mDescription != sUnknownTypeText) {
            throw std::invalid_argument(tr("Text type id already exist").toStdString());
        }
    }
    mTextTypes[aId] = aType;
}

void KsOperationLog::ReplaceTextTypes(const std::map<int, sTextType>& aTypes, bool aForce)
{
    if (aTypes.count(DEFAULT_ID) != 0 || aTypes.count(ERROR_ID) != 0) {
        throw std::invalid_argument(
            tr("Default id (%1) and error id (%2) must not be redefined").arg(DEFAULT_ID).arg(ERROR_ID).toStdString());
    }
    if (aForce || !mTypesLoaded) {
        // The default and error entries survive the replacement, taken from the current map or
        // created fresh when missing.
        auto keep = [this](int aId, const sTextType& aDefault) {
            const auto found = mTextTypes.find(aId);
            return found != mTextTypes.end() ? found->second : aDefault;
        };
        const sTextType defaultType = keep(DEFAULT_ID, {tr("Default"), Qt::black, true});
        const sTextType errorType = keep(ERROR_ID, {tr("Error"), QColor(Qt::red), true});
        mTextTypes = aTypes;
        mTextTypes[DEFAULT_ID] = defaultType;
        mTextTypes[ERROR_ID] = errorType;
        return;
    }
    for (const auto& [id, type] : aTypes) {
        const auto found = mTextTypes.find(id);
        // Merging after a load: a type whose description matches the stored one keeps its saved
        // look, others are added or overwritten, and types absent from aTypes stay.
        if (found != mTextTypes.end() && found->second.mDescription == type.mDescription) {
            continue;
        }
        mTextTypes[id] = type;
    }
}

void KsOperationLog::append(const QString& aText)
{
    append(aText, DEFAULT_ID);
}

void KsOperationLog::append(const QString& aText, int aTypeId)
{
    // An unknown id gets a black, visible placeholder that a later registration may replace.
    if (mTextTypes.count(aTypeId) == 0) {
        RegisterTextType(aTypeId, {sUnknownTypeText, Qt::black, true}, false);
    }
    // Every line is kept, hidden ones included, so recolouring can show them again.
    mHistory.push_back({aText, aTypeId});
    appendPrivate(aText, aTypeId);
}

void KsOperationLog::appendPrivate(const QString& aText, int aTypeId)
{
    const sTextType& type = mTextTypes[aTypeId];
    if (!type.mVisible) {
        return;
    }
    // The text is HTML-escaped so it shows literally inside the colour span.
    QTextEdit::append(QStringLiteral("<span style=color:\"%1\">").arg(type.mColor.name()) + aText.toHtmlEscaped()
                      + QStringLiteral("</span>"));
}

void KsOperationLog::RecolorText()
{
    clear();
    for (const sHistoryLine& line : mHistory) {
        appendPrivate(line.mText, line.mTypeId);
    }
}

void KsOperationLog::ConfigureColors(bool aOn)
{
    // Unchecking closes the dialog. The field is cleared before reject, so the destroyed handler
    // sees a different pointer and only unchecks the button.
    if (!aOn) {
        if (mColorDialog != nullptr) {
            KsOperationLogColorPicker* dialog = mColorDialog;
            mColorDialog = nullptr;
            dialog->reject();
        }
        return;
    }
    // Only one dialog is open at a time.
    if (mColorDialog != nullptr) {
        return;
    }
    mColorDialog = new KsOperationLogColorPicker(mTextTypes, this);
    connect(mColorDialog, &KsOperationLogColorPicker::Apply, this, [this] { ApplyDialogTypes(); });
    connect(mColorDialog, &QObject::destroyed, this, [this](QObject* aDialog) {
        if (aDialog == mColorDialog) {
            mColorDialog = nullptr;
        }
        mColorButton->setChecked(false);
    });
    mColorDialog->show();
}

void KsOperationLog::ApplyDialogTypes()
{
    auto* dialog = qobject_cast<KsOperationLogColorPicker*>(sender());
    // Ignores calls that do not come from a picker.
    if (dialog == nullptr) {
        return;
    }
    mTextTypes = dialog->GetTextTypes();
    RecolorText();
}

void KsOperationLog::LoadSettings()
{
    if (mName.isEmpty()) {
        return;
    }
    QSettings settings;
    settings.beginGroup(GroupName(mName));
    const int count = settings.beginReadArray(QStringLiteral("TEXT_TYPES"));
    for (int i = 0; i < count; ++i) {
        settings.setArrayIndex(i);
        const int id = settings.value(QStringLiteral("TEXT_ID")).toInt();
        // A damaged or hand-edited file may name an id twice: the first entry
        // wins, so the form embedding the log can still be built.
        if (mTextTypes.count(id) != 0) {
            continue;
        }
        sTextType type;
        type.mDescription = settings.value(QStringLiteral("TEXT_DESC")).toString();
        type.mColor = settings.value(QStringLiteral("TEXT_COLOR")).value<QColor>();
        // A missing visibility entry hides the type.
        type.mVisible = settings.value(QStringLiteral("TEXT_VISIBILITY"), false).toBool();
        RegisterTextType(id, type, false);
    }
    settings.endArray();
    settings.endGroup();
    // Only a non-empty array counts as loaded, which switches RegisterTextType to ignoring
    // unforced calls.
    mTypesLoaded = count > 0;
}

void KsOperationLog::SaveSettings()
{
    if (mName.isEmpty()) {
        return;
    }
    QSettings settings;
    settings.beginGroup(GroupName(mName));
    settings.beginWriteArray(QStringLiteral("TEXT_TYPES"), static_cast<int>(mTextTypes.size()));
    int index = 0;
    for (const auto& [id, type] : mTextTypes) {
        settings.setArrayIndex(index++);
        settings.setValue(QStringLiteral("TEXT_ID"), id);
        settings.setValue(QStringLiteral("TEXT_DESC"), type.mDescription);
        settings.setValue(QStringLiteral("TEXT_COLOR"), type.mColor);
        settings.setValue(QStringLiteral("TEXT_VISIBILITY"), type.mVisible);
    }
    settings.endArray();
    settings.endGroup();
}

void KsOperationLog::paintEvent(QPaintEvent* aEvent)
{
    const QScrollBar* bar = verticalScrollBar();
    const int barWidth = bar != nullptr && bar->isVisible() ? bar->width() : 0;
    // Keeps the 20-pixel button in the top-right corner, to the left of a visible scroll bar.
    mColorButton->move(width() - barWidth - 20, 0);
    QTextEdit::paintEvent(aEvent);
}
