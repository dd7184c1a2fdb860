// The recorders' echo columns: every field of every echo in its column, and
// the channel split into horizontal and vertical index for every 16-bit
// channel and a table of horizontal channel counts.
#include "TxmFrameRecorder.h"

#include "core/KsEcho.h"

#include <QTest>

#include <cstdint>
#include <vector>

using KestroConnection::KsEcho;

class TxmEchoColumnsTest : public QObject
{
    Q_OBJECT

private slots:
    void ChannelsSplitByTheHorizontalCount_data()
    {
        QTest::addColumn<int>("horizontal");
        // Covers 0, one, small counts, values around powers of two and the largest 16-bit count,
        // so both the no-split case and counts above the channel range are tried.
        for (int count : {0, 1, 2, 3, 7, 64, 255, 256, 1000, 4097, 32768, 65535}) {
            QTest::newRow(QByteArray::number(count).constData()) << count;
        }
    }

    void ChannelsSplitByTheHorizontalCount()
    {
        QFETCH(int, horizontal);
        // One echo per 16-bit channel index, 0 through 65535.
        std::vector<KsEcho> echoes(0x10000);
        for (uint32_t channel = 0; channel < echoes.size(); ++channel) {
            KsEcho& echo = echoes[channel];
            echo.mChannelIndex = static_cast<uint16_t>(channel);
            // Each field is a different function of the channel, so a value written to the wrong
            // column or row shows up.
            echo.mDistance = -static_cast<int32_t>(channel);
            echo.mAmplitude = channel * 3;
            echo.mBase = channel * 5;
            echo.mFlags = channel * 7;
            // Shifting by 33 sets bits above 32, so a timestamp cut to 32 bits would not compare
            // equal.
            echo.mTimestamp = uint64_t{channel} << 33;
        }
        TxmFrameRecorder::EchoColumns columns;
        // Filled twice: the block kept from the first frame is filled again.
        columns.Fill(echoes, 1);
        columns.Fill(echoes, static_cast<uint16_t>(horizontal));
        QCOMPARE(columns.Count(), uint32_t{0x10000});
        for (uint32_t channel = 0; channel < echoes.size(); ++channel) {
            const uint32_t h = static_cast<uint32_t>(horizontal);
            // A count of 0 means no split: each channel is its own column in row 0. Otherwise, for
            // example, count 7 and channel 20 give column 6, row 2.
            const uint16_t column = static_cast<uint16_t>(h == 0 ? channel : channel % h);
            const uint16_t row = static_cast<uint16_t>(h == 0 ? 0 : channel / h);
            // QFAIL stops at the first wrong channel and puts both pairs in the message, rather
            // than running 65536 separate checks.
            if (columns.Horizontal()[channel] != column || columns.Vertical()[channel] != row) {
                QFAIL(qPrintable(QString("channel %1: %2 / %3, expected %4 / %5")
                                     .arg(channel)
                                     .arg(columns.Horizontal()[channel])
                                     .arg(columns.Vertical()[channel])
                                     .arg(column)
                                     .arg(row)));
            }
            QVERIFY(columns.Distance()[channel] == echoes[channel].mDistance);
            QVERIFY(columns.Amplitude()[channel] == echoes[channel].mAmplitude);
            QVERIFY(columns.Base()[channel] == echoes[channel].mBase);
            QVERIFY(columns.Flags()[channel] == echoes[channel].mFlags);
            QVERIFY(columns.Timestamp()[channel] == echoes[channel].mTimestamp);
        }
    }
};

// Runs without a GUI application, since only the recorder's column buffers are exercised.
QTEST_GUILESS_MAIN(TxmEchoColumnsTest)
#include "TxmEchoColumnsTest.moc"
