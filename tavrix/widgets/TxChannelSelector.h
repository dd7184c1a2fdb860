#pragma once

#include "core/TavrixGlobal.h"

#include <QLineEdit>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>

// One-line field for a set of sensor channels: ";"-separated channels or
// ranges ("first-last"), each channel a global index or a "horizontal,vertical"
// pair that the sensor's mapping turns into a global index. The text is parsed
// at every change; the resulting zero-based set, or the first error, is
// published by signal.
class TAVRIX_EXPORT TxChannelSelector : public QLineEdit
{
    Q_OBJECT

public:
    // Maps a zero-based (horizontal, vertical) pair to a zero-based global index.
    using ToGlobalIndex = std::function<unsigned(unsigned, unsigned)>;

    // Most channels one list may name (ranges counted with every channel they
    // cover); longer lists are refused, so that a typed range can neither
    // exhaust memory nor keep the GUI busy.
    static constexpr std::size_t MAX_CHANNEL_COUNT = 65536;

    TxChannelSelector(bool aZeroBased, const ToGlobalIndex& aToGlobalIndex, QWidget* aParent = nullptr);
    ~TxChannelSelector() override;

    // Channels of the last text that parsed without error.
    std::set<unsigned> GetCurrentSet() const;

    // Parses a whole list; throws std::invalid_argument with a translated text
    // on the first error. aToGlobalIndex is called for pairs only.
    static std::set<unsigned> TxChannelListValidator(const QString& aText, bool aZeroBased,
                                                     const ToGlobalIndex& aToGlobalIndex);

signals:
    void NewChannelsLists(const std::set<uint32_t>& aNewChannels);
    void ParsingError(const QString& aError);

private:
    void ParseNewText(const QString& aText);

    bool mZeroBased;
    ToGlobalIndex mToGlobalIndex;
    std::set<unsigned> mCurrentSet;
};
