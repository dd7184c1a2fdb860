/*
 * Parses the operator's channel list into a set of zero-based channel indices. The text is split
 * at ";" into tokens, each token at "-" into one or two ends, and each end at "," into either a
 * global index or a pair that the mapping turns into one. Every failure throws
 * std::invalid_argument with a translated message. ParseNewText catches it and emits ParsingError;
 * otherwise it stores the set and emits NewChannelsLists.
 */
#include "widgets/TxChannelSelector.h"

#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QStringList>

#include <cstdint>
#include <stdexcept>

namespace
{
[[noreturn]] void Fail(const QString& aMessage)
{
    throw std::invalid_argument(aMessage.toUtf8().toStdString());
}

// One number as the operator typed it, lowered to zero-based. In one-based
// mode a 0 names no channel (lowering it would wrap around to 4294967295).
unsigned ToZeroBased(const QString& aText, unsigned aBase)
{
    bool ok = false;
    // Text that is not a decimal number or does not fit an unsigned fails here, for example "abc"
    // or "99999999999".
    const unsigned value = aText.toUInt(&ok, 10);
    if (!ok) {
        Fail(TxChannelSelector::tr("Error converting %1").arg(aText));
    }
    if (value < aBase) {
        Fail(TxChannelSelector::tr("%1 is not a valid channel, channels are numbered from %2").arg(aText).arg(aBase));
    }
    // In one-based mode "24" yields 23.
    return value - aBase;
}

// A channel: a global index, or a "horizontal,vertical" pair mapped to one.
// Returns false when the text has neither one nor two numbers.
bool ToChannel(const QStringList& aNumbers, unsigned aBase,
               const TxChannelSelector::ToGlobalIndex& aToGlobalIndex, unsigned& aChannel)
{
    if (aNumbers.size() == 1) {
        aChannel = ToZeroBased(aNumbers.at(0), aBase);
        return true;
    }
    if (aNumbers.size() == 2) {
        const unsigned horizontal = ToZeroBased(aNumbers.at(0), aBase);
        const unsigned vertical = ToZeroBased(aNumbers.at(1), aBase);
        // In one-based mode "12,4" gives horizontal 11 and vertical 3 before the mapping is
        // called.
        aChannel = aToGlobalIndex(horizontal, vertical);
        return true;
    }
    return false;
}

class ChannelCounter
{
public:
    // Counts aCount more channels, refusing the list past the maximum.
    void Add(std::uint64_t aCount)
    {
        // mCount is 64-bit and is checked after each addition. It therefore never goes past the
        // maximum by more than one range of at most 2^32 channels, and it cannot overflow.
        // Duplicates count as well: "1;1" adds 2.
        mCount += aCount;
        if (mCount > TxChannelSelector::MAX_CHANNEL_COUNT) {
            Fail(TxChannelSelector::tr("The list names more than %1 channels").arg(TxChannelSelector::MAX_CHANNEL_COUNT));
        }
    }

private:
    std::uint64_t mCount = 0;
};
} // namespace

TxChannelSelector::TxChannelSelector(bool aZeroBased, const ToGlobalIndex& aToGlobalIndex,
                                     QWidget* aParent)
    : QLineEdit(aParent)
    , mZeroBased(aZeroBased)
    , mToGlobalIndex(aToGlobalIndex)
{
    const QStringList tip{
        tr("Semi colon separated list of channel index"),
        tr("Index are %1 based").arg(aZeroBased ? 0 : 1),
        tr("A channel can either be a global channel or HChan,VCHan"),
        tr("You can provide a range of channel with StartingChan-EndingChan"),
        tr("For example: %1").arg(QStringLiteral("1;2;3;6;18;21-24;12,4-14,4")),
        tr("will give the channels 1, 2, 3, 6, 18, 21, 22 ,23 ,24 and from 12H,4V to 14H,4V"),
    };
    setToolTip(tip.join(QLatin1Char('\n')));
    // Limits what can be typed; the parser still checks the structure of the text.
    setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[\\d,-;]*")), this));
    setPlaceholderText(QStringLiteral("1;2;4-8;12;1,3"));
    // Every edit reparses the whole text.
    connect(this, &QLineEdit::textChanged, this, &TxChannelSelector::ParseNewText);
}

TxChannelSelector::~TxChannelSelector() = default;

std::set<unsigned> TxChannelSelector::GetCurrentSet() const
{
    return mCurrentSet;
}

std::set<unsigned> TxChannelSelector::TxChannelListValidator(const QString& aText, bool aZeroBased,
                                                             const ToGlobalIndex& aToGlobalIndex)
{
    const unsigned base = aZeroBased ? 0u : 1u;
    std::set<unsigned> result;
    ChannelCounter counter;
    // Empty tokens are skipped, so "" or ";;" gives an empty set without an error.
    const QStringList tokens = aText.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (const QString& token : tokens) {
        const QStringList ends = token.split(QLatin1Char('-'), Qt::SkipEmptyParts);
        if (ends.size() == 1) {
            const QStringList numbers = ends.at(0).split(QLatin1Char(','), Qt::SkipEmptyParts);
            unsigned channel = 0;
            if (!ToChannel(numbers, base, aToGlobalIndex, channel)) {
                Fail(TxChannelSelector::tr("%1 is not a valid value").arg(ends.at(0)));
            }
            counter.Add(1);
            result.insert(channel);
        } else if (ends.size() == 2) {
            // In one-based mode "21-24" becomes the range {20, 23}, counts 4 and inserts 20
            // through 23.
            unsigned range[2] = {0, 0};
            for (int i = 0; i < 2; ++i) {
                const QStringList numbers = ends.at(i).split(QLatin1Char(','), Qt::SkipEmptyParts);
                if (!ToChannel(numbers, base, aToGlobalIndex, range[i])) {
                    Fail(TxChannelSelector::tr("%1 is not a valid value").arg(numbers.join(QLatin1Char(','))));
                }
            }
            const unsigned first = range[0];
            const unsigned last = range[1];
            if (last < first) {
                // Adding the base back in 64 bits shows the numbers as typed without overflowing.
                Fail(TxChannelSelector::tr("%1 is higher than %2").arg(std::uint64_t(first) + base).arg(std::uint64_t(last) + base));
            }
            // Counted before inserting; the 64-bit bound also keeps a range
            // ending at the largest index from wrapping around.
            counter.Add(std::uint64_t(last) - first + 1);
            // The 64-bit loop variable lets a range end at 4294967295 in zero-based mode; an
            // unsigned variable would wrap to 0 and the loop would never stop.
            for (std::uint64_t channel = first; channel <= last; ++channel) {
                result.insert(static_cast<unsigned>(channel));
            }
        } else {
            // Reached for three or more ends, such as "1-2-3".
            Fail(TxChannelSelector::tr("%1 is not a valid value").arg(token));
        }
    }
    return result;
}

void TxChannelSelector::ParseNewText(const QString& aText)
{
    try {
        // On an error mCurrentSet keeps the last good set, and NewChannelsLists is not emitted.
        mCurrentSet = TxChannelListValidator(aText, mZeroBased, mToGlobalIndex);
    } catch (const std::invalid_argument& error) {
        emit ParsingError(QString::fromUtf8(error.what()));
        return;
    }
    emit NewChannelsLists(mCurrentSet);
}
