#pragma once

#include "ui/core/KestroGlobal.h"

#include <QColor>
#include <QString>
#include <QTextEdit>

#include <map>
#include <vector>

class KsOperationLogColorPicker;
class QPushButton;

// A read-only running log that sensor plugins embed in their forms. Each
// line has a text type (an integer id) giving its colour and visibility; the
// "..." button in the top-right corner opens a dialog where the operator
// recolours or hides types, after which the whole history is redrawn. A
// named log keeps its types in the settings between runs.
class KESTRO_EXPORT KsOperationLog : public QTextEdit
{
    Q_OBJECT

public:
    static const int DEFAULT_ID = 0;
    static const int ERROR_ID = -1;

    struct sTextType
    {
        QString mDescription;
        QColor mColor = Qt::black;
        bool mVisible = true;
    };

    explicit KsOperationLog(const QString& aName = QString(), QWidget* aParent = nullptr);
    ~KsOperationLog() override;

    // Throws std::invalid_argument when the id exists already (before any
    // type came from the settings, without force).
    void RegisterTextType(int aId, const sTextType& aType, bool aForce = false);
    // Throws std::invalid_argument when the map names the default or error id.
    void ReplaceTextTypes(const std::map<int, sTextType>& aTypes, bool aForce = false);

    void append(const QString& aText);
    void append(const QString& aText, int aTypeId);

    // What the log holds now, for its owner and the tests.
    const std::map<int, sTextType>& TextTypes() const { return mTextTypes; }
    QPushButton* ColorButton() const { return mColorButton; }
    KsOperationLogColorPicker* ColorDialog() const { return mColorDialog; }

    // The description given to an id used before it was registered.
    static QString UnknownTypeText();

protected:
    void paintEvent(QPaintEvent* aEvent) override;

private:
    struct sHistoryLine
    {
        QString mText;
        int mTypeId = 0;
    };

    void ConfigureColors(bool aOn);
    void LoadSettings();
    void SaveSettings();
    void RecolorText();
    void appendPrivate(const QString& aText, int aTypeId);
    void ApplyDialogTypes();

    QPushButton* mColorButton = nullptr;
    std::map<int, sTextType> mTextTypes;
    KsOperationLogColorPicker* mColorDialog = nullptr;
    std::vector<sHistoryLine> mHistory;
    QString mName;
    bool mTypesLoaded = false;
};
