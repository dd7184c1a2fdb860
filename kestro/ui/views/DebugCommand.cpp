/*
 * Checks a DebugCommand: Problems gathers the reasons as text, IsValid shows them, and HexDigits
 * normalises the value text that the write checks count.
 */
#include "ui/views/DebugCommand.h"

#include "dialogs/TxMessageBox.h"

#include <QCoreApplication>

#include <algorithm>

const QRegularExpression DebugCommand::sHexInputRegExp(QStringLiteral("(0[xX])?[0-9a-fA-F\\s]+"));

namespace {

QString Tr(const char* aText)
{
    return QCoreApplication::translate("DebugCommand", aText);
}

bool IsHexDigit(QChar aCharacter)
{
    // ASCII digits and letters only; QChar::isDigit would also pass digits of other scripts.
    const char16_t c = aCharacter.unicode();
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

} // namespace

QString DebugCommand::HexDigits(const QString& aValues)
{
    QString digits;
    digits.reserve(aValues.size());
    for (QChar c : aValues) {
        if (!c.isSpace())
            digits.append(c);
    }
    // Whitespace goes first, so "0x 1A 2B" becomes "0x1A2B" and then "1A2B".
    if (digits.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        digits.remove(0, 2);
    return digits;
}

QString DebugCommand::Problems() const
{
    QString message;
    if (mRead > 1)
        message += Tr(QT_TRANSLATE_NOOP("DebugCommand", "Set read or write.\n"));
    if (mMemoryType == sUnset)
        message += Tr(QT_TRANSLATE_NOOP("DebugCommand", "Set a memory type.\n"));
    // A length the boxes cannot show would also make the run allocate and
    // transfer that many bytes.
    if (mLength == 0 || mLength > sMaxLength)
        message += Tr(QT_TRANSLATE_NOOP("DebugCommand", "Set a length from 0x1 to 0xFFFF.\n"));
    // For a write the value messages overwrite everything before them: "ABC" with length 1 reports
    // only the odd count, and "0A0B" with length 3 only the inconsistency.
    if (mRead == 0) {
        const QString digits = HexDigits(mValues);
        if (digits.size() % 2 != 0)
            message = Tr(QT_TRANSLATE_NOOP("DebugCommand", "Values length is odd."));
        if (mLength != static_cast<uint32_t>(digits.size() / 2))
            message = Tr(QT_TRANSLATE_NOOP("DebugCommand", "Values and length are inconsistent."));
        else if (digits.size() % 2 == 0 && !std::all_of(digits.begin(), digits.end(), IsHexDigit))
            message = Tr(
                QT_TRANSLATE_NOOP("DebugCommand", "Values hold a character that is not a hexadecimal digit."));
    }
    return message;
}

bool DebugCommand::IsValid() const
{
    const QString message = Problems();
    if (message.isEmpty())
        return true;
    TxMessageBox::ShowError(nullptr, message);
    return false;
}
