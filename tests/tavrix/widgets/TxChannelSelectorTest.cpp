/*
 * Tests the channel-list parser and the line-edit selector built on it. The parser takes the text,
 * a zero-based flag and a function that maps a horizontal,vertical pair to a channel index; every
 * test uses SixteenPerRow. Data-driven rows cover separators, ranges, pairs, duplicates, the
 * 32-bit limits and the 65536-channel cap, and the error rows compare the exact
 * std::invalid_argument message. The widget tests check that a successful parse emits
 * NewChannelsLists and updates GetCurrentSet, and that a failed parse emits ParsingError and keeps
 * the previous set. They also check what the keyboard validator lets through, and the placeholder
 * and tooltip.
 */
#include "widgets/TxChannelSelector.h"

#include <QRegularExpressionValidator>
#include <QSignalSpy>
#include <QTest>

#include <set>
#include <stdexcept>

using ChannelSet = std::set<unsigned>;

namespace
{
// Sixteen channels per row, horizontal index first: the pair 1,3 maps to 16 * 3 + 1 = 49.
unsigned SixteenPerRow(unsigned aHorizontal, unsigned aVertical)
{
    return 16 * aVertical + aHorizontal;
}

// Inclusive at both ends: Range(14, 17) is {14, 15, 16, 17}.
ChannelSet Range(unsigned aFirst, unsigned aLast)
{
    ChannelSet result;
    for (unsigned channel = aFirst; channel <= aLast; ++channel) {
        result.insert(channel);
    }
    return result;
}
} // namespace

class TxChannelSelectorTest : public QObject
{
    Q_OBJECT

private slots:
    void ParsesChannelLists_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("zeroBased");
        QTest::addColumn<ChannelSet>("expected");
        QTest::newRow("empty") << "" << true << ChannelSet{};
        QTest::newRow("only separators") << ";;;" << false << ChannelSet{};
        // Zero-based, the numbers are kept as written, and the pair 1,3 maps to 49.
        QTest::newRow("mixed, zero-based") << "1;2;4-8;12;1,3" << true << ChannelSet{1, 2, 4, 5, 6, 7, 8, 12, 49};
        // One-based, every number drops by one: 4-8 becomes 3 to 7, and the pair becomes (0, 2),
        // which maps to 32.
        QTest::newRow("mixed, one-based") << "1;2;4-8;12;1,3" << false << ChannelSet{0, 1, 3, 4, 5, 6, 7, 11, 32};
        // A hyphen with no number on one side is ignored, so "-5" and "5-" both name channel 5,
        // which one-based is index 4.
        QTest::newRow("leading hyphen") << "-5" << false << ChannelSet{4};
        QTest::newRow("trailing hyphen") << "5-" << false << ChannelSet{4};
        QTest::newRow("stray semicolons") << ";;5;;" << false << ChannelSet{4};
        // Empty pieces between commas are skipped, leaving the pair 2,3, which maps to 50.
        QTest::newRow("stray commas") << ",2,,3," << true << ChannelSet{50};
        QTest::newRow("duplicates") << "3;3;2-4;4" << true << ChannelSet{2, 3, 4};
        QTest::newRow("single-channel range") << "7-7" << true << ChannelSet{7};
        // Range ends may be pairs, and they are converted to indices first: 15,0 gives 15 and 1,1
        // gives 17, so the range is the run 15 to 17 of global indices, not a rectangle.
        QTest::newRow("pair range is global") << "15,0-1,1" << true << ChannelSet{15, 16, 17};
        // A plain end and a pair end mix: 14 up to the pair 1,1, which maps to 17.
        QTest::newRow("mixed range ends") << "14-1,1" << true << Range(14, 17);
        QTest::newRow("largest index") << "4294967295" << true << ChannelSet{4294967295u};
        QTest::newRow("range at largest index") << "4294967294-4294967295" << true
                                                << ChannelSet{4294967294u, 4294967295u};
        // The largest 32-bit value is accepted, and one-based it becomes that value minus one.
        QTest::newRow("largest one-based") << "4294967295" << false << ChannelSet{4294967294u};
        // 65536 channels is exactly the cap and still passes.
        QTest::newRow("longest range") << "1-65536" << false << Range(0, 65535);
    }

    void ParsesChannelLists()
    {
        QFETCH(QString, text);
        QFETCH(bool, zeroBased);
        QFETCH(ChannelSet, expected);
        QCOMPARE(TxChannelSelector::TxChannelListValidator(text, zeroBased, SixteenPerRow), expected);
    }

    void RefusesInvalidLists_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("zeroBased");
        QTest::addColumn<QString>("error");
        QTest::newRow("reversed range") << "5-3" << false << "5 is higher than 3";
        // Reversed pair ends are reported by their indices: 1,1 is 17 and 15,0 is 15.
        QTest::newRow("reversed pairs") << "1,1-15,0" << true << "17 is higher than 15";
        QTest::newRow("three ends") << "1-2-3" << true << "1-2-3 is not a valid value";
        QTest::newRow("three numbers") << "1,2,3" << true << "1,2,3 is not a valid value";
        QTest::newRow("three numbers in a range") << "1,2,3-5" << true << "1,2,3 is not a valid value";
        QTest::newRow("decimal point") << "1.5" << true << "Error converting 1.5";
        QTest::newRow("bad pair") << "2,x" << true << "Error converting x";
        // One past the 32-bit maximum fails as a conversion error, not as a range error.
        QTest::newRow("above 32 bits") << "4294967296" << true << "Error converting 4294967296";
        QTest::newRow("colon") << "1:2" << true << "Error converting 1:2";
        // One-based input rejects zero whether it appears alone, in a pair or as a range start.
        QTest::newRow("zero one-based") << "0" << false << "0 is not a valid channel, channels are numbered from 1";
        QTest::newRow("zero in a pair") << "0,3" << false << "0 is not a valid channel, channels are numbered from 1";
        QTest::newRow("zero range start") << "0-5" << false << "0 is not a valid channel, channels are numbered from 1";
        // 0-65536 names 65537 channels, one over the cap.
        QTest::newRow("range too long") << "0-65536" << true << "The list names more than 65536 channels";
        QTest::newRow("whole index range") << "0-4294967295" << true << "The list names more than 65536 channels";
        // Both ranges name the same 40001 channels, yet the list is refused, so the count adds up
        // the range lengths rather than counting distinct channels.
        QTest::newRow("ranges add up") << "0-40000;0-40000" << true << "The list names more than 65536 channels";
    }

    void RefusesInvalidLists()
    {
        QFETCH(QString, text);
        QFETCH(bool, zeroBased);
        QFETCH(QString, error);
        // QFAIL runs only if nothing was thrown. Only std::invalid_argument is caught, so any
        // other exception type escapes the test.
        try {
            TxChannelSelector::TxChannelListValidator(text, zeroBased, SixteenPerRow);
            QFAIL("no exception");
        } catch (const std::invalid_argument& exception) {
            QCOMPARE(QString::fromUtf8(exception.what()), error);
        }
    }

    void SelectorPublishesEachParse()
    {
        // false selects one-based numbering, as the tooltip check in ExplainsTheSyntax confirms.
        TxChannelSelector selector(false, SixteenPerRow, nullptr);
        QSignalSpy channels(&selector, &TxChannelSelector::NewChannelsLists);
        QSignalSpy errors(&selector, &TxChannelSelector::ParsingError);
        QVERIFY(selector.GetCurrentSet().empty());
        QCOMPARE(channels.count(), 0);

        selector.setText(QStringLiteral("1;2;4-8;12;1,3"));
        // setText parses at once, so the signal has already arrived when the next line runs.
        QCOMPARE(channels.count(), 1);
        const ChannelSet expected{0, 1, 3, 4, 5, 6, 7, 11, 32};
        QCOMPARE(channels.at(0).at(0).value<ChannelSet>(), expected);
        QCOMPARE(selector.GetCurrentSet(), expected);

        // A failing text reports the error and keeps the previous set.
        selector.setText(QStringLiteral("5-3"));
        QCOMPARE(errors.count(), 1);
        QCOMPARE(errors.at(0).at(0).toString(), QStringLiteral("5 is higher than 3"));
        QCOMPARE(channels.count(), 1);
        QCOMPARE(selector.GetCurrentSet(), expected);

        // Empty text is a valid, empty list: it emits an empty set and clears the current set.
        selector.setText(QString());
        QCOMPARE(channels.count(), 2);
        QVERIFY(channels.at(1).at(0).value<ChannelSet>().empty());
        QVERIFY(selector.GetCurrentSet().empty());
    }

    void ValidatorAdmitsOnlyListCharacters()
    {
        TxChannelSelector selector(true, SixteenPerRow, nullptr);
        QSignalSpy errors(&selector, &TxChannelSelector::ParsingError);
        // The validator drops 'a' and the space as they are typed, so only "1;2" reaches the text.
        QTest::keyClicks(&selector, QStringLiteral("1a; 2"));
        QCOMPARE(selector.text(), QStringLiteral("1;2"));
        selector.clear();
        QTest::keyClicks(&selector, QStringLiteral("1.5"));
        // "1.5" is made only of allowed characters, so the validator admits it, and the failure
        // comes from the parser as a ParsingError.
        QCOMPARE(selector.text(), QStringLiteral("1.5"));
        QCOMPARE(errors.last().at(0).toString(), QStringLiteral("Error converting 1.5"));
    }

    void ExplainsTheSyntax()
    {
        TxChannelSelector oneBased(false, SixteenPerRow, nullptr);
        TxChannelSelector zeroBased(true, SixteenPerRow, nullptr);
        QCOMPARE(oneBased.placeholderText(), QStringLiteral("1;2;4-8;12;1,3"));
        const QStringList lines = oneBased.toolTip().split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 6);
        QCOMPARE(lines.at(1), QStringLiteral("Index are 1 based"));
        QCOMPARE(lines.at(4), QStringLiteral("For example: 1;2;3;6;18;21-24;12,4-14,4"));
        QVERIFY(zeroBased.toolTip().contains(QStringLiteral("Index are 0 based")));
        QVERIFY(oneBased.text().isEmpty());
    }
};

QTEST_MAIN(TxChannelSelectorTest)
#include "TxChannelSelectorTest.moc"
