// The demonstration plugin's record writers against the simulated engine:
// the files are read back with the typed document reader and RapidJSON,
// independently of the record readers, and then replayed through the
// private record player.

#include "TxmKjrRecorder.h"
#include "TxmTxlRecorder.h"

#include "EchoFrameRecorder.h"
#include "KsEngineModelFixture.h"
#include "ScopedFileSizeLimit.h"
#include "ScopedFileWriteLimit.h"
#include "TempDir.h"

#include "core/KsPropertiesContainer.h"
#include "core/KsProperty.h"
#include "core/KsResultEchoes.h"
#include "core/KsResultStates.h"
#include "core/KsTextProperty.h"
#include "core/TxPrvTxlFileReader.h"
#include "device/KsEngineSensor.h"
#include "device/KsSensor.h"
#include "private/KsPrvSensor.h"
#include "record/KsPrvRecordPlayer.h"
#include "record/KsRecordStrategy.h"

#include <rapidjson/document.h>

#include <QTest>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <chrono>
#include <condition_variable>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

using KestroConnection::KsEcho;

namespace {

// A frame whose record gives the states no time of their own.
constexpr uint32_t sNoTime = UINT32_MAX;

// One element or section of a typed document, with what it holds.
struct Node
{
    uint32_t mId = 0;
    uint32_t mUnitSize = 0;
    uint32_t mCount = 0;
    uint32_t mFlags = 0;
    std::vector<uint8_t> mData;
    std::vector<Node> mChildren;

    const Node* Child(uint32_t aId) const
    {
        for (const auto& child : mChildren)
            if (child.mId == aId)
                return &child;
        return nullptr;
    }
    template <typename T>
    std::vector<T> Values() const
    {
        std::vector<T> values(mCount);
        if (mUnitSize != sizeof(T))
            throw std::logic_error("unexpected unit size");
        std::memcpy(values.data(), mData.data(), mData.size());
        return values;
    }
};

struct Document
{
    uint32_t mSignature = 0;
    uint32_t mVersion = 0;
    std::vector<Node> mSections;
};

Document ReadDocument(const std::string& aPath)
{
    KestroPrivate::TxTxlFileFormat::TxPrvTxlFileReader reader(aPath, 0);
    Document document;
    document.mSignature = reader.GetSignature();
    document.mVersion = reader.GetVersion();
    std::vector<Node*> open;
    for (int guard = 0; guard < 1000000; ++guard) {
        if (!reader.NextElement()) {
            if (open.empty())
                break;
            const bool last = open.size() == 1 && (open.back()->mFlags & 2u) != 0;
            open.pop_back();
            if (last)
                break;
            continue;
        }
        Node node;
        node.mId = reader.GetElementId();
        node.mUnitSize = reader.GetUnitSize();
        node.mCount = reader.GetCount();
        node.mFlags = reader.GetFlags();
        std::vector<Node>& siblings = open.empty() ? document.mSections : open.back()->mChildren;
        if ((node.mFlags & 1u) != 0) {
            siblings.push_back(std::move(node));
            open.push_back(&siblings.back());
        } else {
            const uint8_t* data = reader.GetElementData();
            const size_t length = size_t{node.mUnitSize} * node.mCount;
            if (data != nullptr && length > 0)
                node.mData.assign(data, data + length);
            siblings.push_back(std::move(node));
        }
    }
    return document;
}

std::vector<std::string> ReadLines(const std::string& aPath)
{
    std::ifstream file(aPath);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);)
        lines.push_back(line);
    return lines;
}

// The first configuration text property of the sensor: what the test
// changes during a recording.
KestroCore::KsTextProperty* ConfigurationText(KestroDevice::KsSensor& aSensor)
{
    for (const auto& [id, property] : *aSensor.GetProperties()) {
        auto* text = dynamic_cast<KestroCore::KsTextProperty*>(property);
        if (text != nullptr && text->GetCategory() == KestroCore::KsProperty::CAT_CONFIGURATION && text->Count() > 0)
            return text;
    }
    return nullptr;
}

std::string TextOf(KestroCore::KsProperty& aProperty)
{
    auto lock = aProperty.Lock();
    return aProperty.GetStringValue(0);
}

bool SameEchoes(const std::vector<KsEcho>& aLeft, const std::vector<KsEcho>& aRight)
{
    if (aLeft.size() != aRight.size())
        return false;
    for (size_t i = 0; i < aLeft.size(); ++i) {
        const KsEcho& a = aLeft[i];
        const KsEcho& b = aRight[i];
        if (a.mDistance != b.mDistance || a.mAmplitude != b.mAmplitude || a.mChannelIndex != b.mChannelIndex
            || a.mFlags != b.mFlags || a.mTimestamp != b.mTimestamp)
            return false;
    }
    return true;
}

std::vector<KsEcho> CurrentEchoes(KestroConnection::KsResultEchoes& aEchoes)
{
    auto lock = aEchoes.GetBuffer()->GetReadLock(false);
    const auto valid = aEchoes.GetEchoes(1).ValidRecords();
    return {valid.begin(), valid.end()};
}

// Counts the exception signals of a recorder, keeping the first text.
class FailureProbe : public KestroCore::KsObject
{
public:
    void Callback(KestroCore::KsObject*, SIGNALS aSignal, void* aExtraData) override
    {
        if (aSignal != EXCEPTION)
            return;
        std::lock_guard<std::mutex> lock(mMutex);
        if (++mCount == 1) {
            try {
                std::rethrow_exception(*static_cast<std::exception_ptr*>(aExtraData));
            } catch (const std::exception& error) {
                mText = error.what();
            }
        }
    }
    int Count() const
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mCount;
    }
    std::string Text() const
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mText;
    }

private:
    mutable std::mutex mMutex;
    int mCount = 0;
    std::string mText;
};

// The stop condition of a recording that never stops it: the writer asks
// it about each frame just before writing that frame, so once it has been
// asked about the second frame the first is in the file.
class FramesAsked : public KestroRecord::KsRecordStrategy
{
public:
    bool IsRecordingFinished() override
    {
        std::lock_guard<std::mutex> lock(mMutex);
        ++mAsked;
        mCondition.notify_all();
        return false;
    }
    // The wait ends on the writer's question; its bound only keeps a broken
    // test from hanging.
    bool WaitAsked(int aCount)
    {
        std::unique_lock<std::mutex> lock(mMutex);
        return mCondition.wait_for(lock, std::chrono::seconds(20), [&] { return mAsked >= aCount; });
    }

private:
    std::mutex mMutex;
    std::condition_variable mCondition;
    int mAsked = 0;
};

// What one recording of the streaming engine left.
struct Recording
{
    std::string mPath;
    std::vector<KestroTest::EchoFrameRecorder::Frame> mFrames;
    uint32_t mTextId = 0;
    std::string mOldText;
    std::string mNewText;
    uint64_t mReportedSize = 0;
    std::string mError;
};

} // namespace

class TxmRecorderTest : public QObject
{
    Q_OBJECT

private:
    // Records the engine's stream with the recorder of the type (0 .txl,
    // 1 .kjr); a configuration text changes after the third frame.
    Recording Record(int aType, const std::string& aFolder)
    {
        KsEngineModelFixture engine(20);
        auto sensor = engine.ConnectSensor();
        if (auto* engineSensor = dynamic_cast<KestroDevice::KsEngineSensor*>(sensor.get()))
            engineSensor->GetEngine()->StopKeepAlive();
        sensor->SetDataMask(KestroDevice::KsPrvSensor::PRV_DATA_ECHOES);

        Recording result;
        KestroCore::KsTextProperty* text = ConfigurationText(*sensor);
        if (text == nullptr)
            throw std::runtime_error("The engine has no configuration text");
        result.mTextId = text->GetId();
        result.mOldText = TextOf(*text);
        result.mNewText = result.mOldText + "-2";

        KestroTest::EchoFrameRecorder frames(*sensor->GetResultEchoes());
        std::unique_ptr<TxmFrameRecorder> recorder;
        if (aType == 0)
            recorder = std::make_unique<TxmTxlRecorder>(*sensor, "Engine demo/1");
        else
            recorder = std::make_unique<TxmKjrRecorder>(*sensor, "Engine demo/1");
        auto asked = std::make_unique<FramesAsked>();
        FramesAsked& writer = *asked;
        recorder->mStrategy = std::move(asked);
        result.mPath = recorder->StartRecording(aFolder);
        sensor->StartAcquisition();
        if (!frames.WaitForFrames(3))
            throw std::runtime_error("No frames from the engine");
        // The writer compares the configuration when it writes a frame: the
        // change comes once a frame is in the file (the writer asks about
        // the second), so that it follows one. The file's size would tell
        // the header from a frame only once the writer looked at it.
        if (!writer.WaitAsked(2))
            throw std::runtime_error("The writer took no second frame");
        text->ForceStringValueLocked(0, result.mNewText);
        // Frames published after the change, however many came while the
        // writer caught up (a loaded machine), so that one follows it.
        const size_t beforeChange = frames.Frames().size();
        if (!frames.WaitForFrames(std::max<size_t>(7, beforeChange + 3)))
            throw std::runtime_error("Too few frames from the engine");
        sensor->StopAcquisition();
        recorder->StopRecording();
        result.mReportedSize = recorder->GetRecordSize();
        result.mError = recorder->GetError();
        recorder.reset();
        result.mFrames = frames.Frames();
        return result;
    }

private slots:
    void FileNamesKeepOnlySafeCharacters_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("base");
        QTest::newRow("plain") << "Engine_1-a" << "Engine_1-a";
        QTest::newRow("path") << "../../etc/passwd" << "etcpasswd";
        QTest::newRow("spaces and accents") << "Démo board 2" << "Dmoboard2";
        QTest::newRow("nothing left") << "/ ./" << "Sensor";
    }
    void FileNamesKeepOnlySafeCharacters()
    {
        QFETCH(QString, name);
        QFETCH(QString, base);
        QCOMPARE(QString::fromStdString(TxmFrameRecorder::FileNameBase(name.toStdString())), base);
    }

    void ScaledDistancesComeBackExactly_data()
    {
        QTest::addColumn<qint64>("raw");
        QTest::addColumn<uint>("scale");
        QTest::newRow("millimetres") << qint64(1234) << 1000u;
        QTest::newRow("negative") << qint64(-1234) << 1000u;
        QTest::newRow("odd scale") << qint64(987654321) << 3u;
        QTest::newRow("no scale") << qint64(77) << 1u;
        QTest::newRow("small") << qint64(1) << 100u;
    }
    void ScaledDistancesComeBackExactly()
    {
        QFETCH(qint64, raw);
        QFETCH(uint, scale);
        // The reader multiplies by the scale and truncates toward zero.
        const double value = TxmKjrRecorder::Scaled(raw, scale);
        QCOMPARE(static_cast<qint64>(std::trunc(value * double(scale))), raw);
    }

    void TxlRecordReadsBackAndReplays()
    {
        KestroTest::TempDir folder;
        const Recording recording = Record(0, folder.Path().string() + "/records");
        QVERIFY2(recording.mError.empty(), recording.mError.c_str());
        QVERIFY(QString::fromStdString(recording.mPath).endsWith(".txl"));
        QVERIFY(QFileInfo(QString::fromStdString(recording.mPath)).fileName().startsWith("Enginedemo1_"));
        QCOMPARE(recording.mReportedSize, uint64_t(std::filesystem::file_size(recording.mPath)));

        const Document document = ReadDocument(recording.mPath);
        QCOMPARE(document.mSignature, 0x12u);
        QCOMPARE(document.mVersion, 5u);
        QVERIFY(document.mSections.size() >= 2);

        // The record header holds the start values of every property.
        const Node& header = document.mSections.front();
        QCOMPARE(header.mId, 0x1100u);
        const Node* start = header.Child(0x1101);
        QVERIFY(start != nullptr);
        const Node* deviceType = start->Child(0x610018);
        QVERIFY(deviceType != nullptr);
        QCOMPARE(deviceType->Values<uint16_t>().at(0), uint16_t{21});
        const Node* oldText = start->Child(recording.mTextId);
        QVERIFY(oldText != nullptr);
        QVERIFY(std::string(oldText->mData.begin(), oldText->mData.end()).rfind(recording.mOldText, 0) == 0);

        // Frames in order, one property change between them, the last
        // section flagged.
        std::vector<const Node*> frames;
        int changes = 0;
        for (size_t i = 1; i < document.mSections.size(); ++i) {
            const Node& section = document.mSections[i];
            if (section.mId == 0x1101) {
                ++changes;
                QVERIFY(!frames.empty());
                const Node* changed = section.Child(recording.mTextId);
                QVERIFY(changed != nullptr);
                QVERIFY(std::string(changed->mData.begin(), changed->mData.end()).rfind(recording.mNewText, 0) == 0);
                continue;
            }
            QCOMPARE(section.mId, 0x15A0u);
            if (!section.mChildren.empty())
                frames.push_back(&section);
        }
        QCOMPARE(changes, 1);
        QCOMPARE(document.mSections.back().mFlags & 2u, 2u);
        QVERIFY(frames.size() >= 7);
        QVERIFY(frames.size() <= recording.mFrames.size());

        for (size_t f = 0; f < frames.size(); ++f) {
            const Node* echoes = frames[f]->Child(0x1800);
            const Node* states = frames[f]->Child(0x1A00);
            QVERIFY(echoes != nullptr && states != nullptr);
            QVERIFY(echoes->Child(0x1A11) != nullptr);
            QVERIFY(states->Child(0x1A11) != nullptr);
            QVERIFY(states->Child(0x1101) != nullptr);
            const auto& expected = recording.mFrames[f].mEchoes;
            const auto distances = echoes->Child(0x1801)->Values<int32_t>();
            const auto amplitudes = echoes->Child(0x1802)->Values<uint32_t>();
            const auto flags = echoes->Child(0x1806)->Values<uint32_t>();
            QCOMPARE(distances.size(), expected.size());
            QVERIFY(!expected.empty());
            for (size_t i = 0; i < expected.size(); ++i) {
                QCOMPARE(distances[i], expected[i].mDistance);
                QCOMPARE(amplitudes[i], expected[i].mAmplitude);
                QCOMPARE(flags[i], expected[i].mFlags);
            }
        }

        // A binary record's state time is its frame's time stamp (element
        // 0x1A11 of the states, persistence microseconds) in milliseconds
        // since the first time stamp of the file.
        const auto stamp = [](const Node& aNode) { return aNode.Child(0x1A11)->Values<uint64_t>().at(0); };
        const uint64_t first = stamp(*frames.front()->Child(0x1800));
        std::vector<uint32_t> stateTimes;
        for (const Node* frameNode : frames)
            stateTimes.push_back(static_cast<uint32_t>((stamp(*frameNode->Child(0x1A00)) - first) / 1000));

        std::vector<bool> steps;
        for (size_t i = 2; i < document.mSections.size(); ++i)
            if (!document.mSections[i].mChildren.empty())
                steps.push_back(document.mSections[i].mId == 0x15A0);
        Replay(recording, steps, true, stateTimes);
    }

    void KjrRecordReadsBackAndReplays()
    {
        KestroTest::TempDir folder;
        const Recording recording = Record(1, folder.Path().string());
        QVERIFY2(recording.mError.empty(), recording.mError.c_str());
        QVERIFY(QString::fromStdString(recording.mPath).endsWith(".kjr"));
        QCOMPARE(recording.mReportedSize, uint64_t(std::filesystem::file_size(recording.mPath)));

        const std::vector<std::string> lines = ReadLines(recording.mPath);
        QVERIFY(lines.size() >= 9);
        rapidjson::Document header;
        header.Parse(lines[0].c_str());
        QVERIFY(!header.HasParseError() && header.HasMember("header"));
        QCOMPARE(header["header"]["prot_version"].GetInt(), 1);
        QCOMPARE(header["header"]["devicetype"].GetInt(), 21);
        QCOMPARE(header["header"]["protocol"].GetInt(), 6);
        QVERIFY(header["header"]["timestamp"].GetInt64() > 1600000000);

        auto findEntry = [](const rapidjson::Value& aList, uint32_t aId) -> const rapidjson::Value* {
            for (const auto& entry : aList.GetArray())
                if (entry["id"].GetUint() == aId)
                    return &entry;
            return nullptr;
        };
        rapidjson::Document start;
        start.Parse(lines[1].c_str());
        QVERIFY(!start.HasParseError() && start.HasMember("prop"));
        const rapidjson::Value* oldText = findEntry(start["prop"], recording.mTextId);
        QVERIFY(oldText != nullptr);
        QCOMPARE(std::string((*oldText)["val"].GetString()), recording.mOldText);

        size_t frame = 0;
        int changes = 0;
        for (size_t l = 2; l < lines.size(); ++l) {
            rapidjson::Document line;
            line.Parse(lines[l].c_str());
            QVERIFY2(!line.HasParseError(), lines[l].c_str());
            if (lines[l].rfind("{\"frame\"", 0) != 0) {
                ++changes;
                QVERIFY(frame > 0);
                const rapidjson::Value* changed = findEntry(line["prop"], recording.mTextId);
                QVERIFY(changed != nullptr);
                QCOMPARE(std::string((*changed)["val"].GetString()), recording.mNewText);
                continue;
            }
            QVERIFY(frame < recording.mFrames.size());
            const auto& expected = recording.mFrames[frame].mEchoes;
            const auto& echoes = line["frame"]["echoes"];
            QCOMPARE(size_t(echoes.Size()), expected.size());
            for (size_t i = 0; i < expected.size(); ++i) {
                QCOMPARE(echoes[rapidjson::SizeType(i)].Size(), 8u);
                QCOMPARE(echoes[rapidjson::SizeType(i)][0].GetUint(), uint32_t(expected[i].mChannelIndex));
                QCOMPARE(float(echoes[rapidjson::SizeType(i)][4].GetDouble()), expected[i].mX);
            }
            QCOMPARE(line["frame"]["ts"].GetUint(), recording.mFrames[frame].mTimestamp);
            ++frame;
        }
        QCOMPARE(changes, 1);
        QVERIFY(frame >= 7);

        // A JSON-line record's state time is the frame's "ts": the time
        // stamp its echoes carried (the engine clock, which the simulation
        // starts at 0; a "ts" of 0 means none and leaves the time as it was).
        std::vector<uint32_t> stateTimes;
        for (size_t f = 0; f < frame; ++f)
            stateTimes.push_back(recording.mFrames[f].mTimestamp != 0 ? recording.mFrames[f].mTimestamp : sNoTime);

        // A step of this format reads any property lines and the next frame.
        Replay(recording, std::vector<bool>(frame - 1, true), false, stateTimes);
    }

    // A file size limit stands for a full disk: the writer stops at the
    // first refused write, reports it once with the file and the reason,
    // takes no frame any more and leaves a file that the record player reads
    // to its end, every frame whole.
    void FullFileStopsTheRecording_data()
    {
        QTest::addColumn<int>("type");
        QTest::newRow("txl") << 0;
        QTest::newRow("kjr") << 1;
    }
    void FullFileStopsTheRecording()
    {
        QFETCH(int, type);
        KestroTest::TempDir folder;
        KsEngineModelFixture engine(20);
        auto sensor = engine.ConnectSensor();
        if (auto* engineSensor = dynamic_cast<KestroDevice::KsEngineSensor*>(sensor.get()))
            engineSensor->GetEngine()->StopKeepAlive();
        sensor->SetDataMask(KestroDevice::KsPrvSensor::PRV_DATA_ECHOES);
        KestroTest::EchoFrameRecorder frames(*sensor->GetResultEchoes());

        FailureProbe probe;
        std::unique_ptr<TxmFrameRecorder> recorder;
        if (type == 0)
            recorder = std::make_unique<TxmTxlRecorder>(*sensor, "demo");
        else
            recorder = std::make_unique<TxmKjrRecorder>(*sensor, "demo");
        recorder->ConnectSignal(&probe, KestroCore::KsObject::EXCEPTION);
        const std::string path = recorder->StartRecording(folder.Path().string());
        sensor->StartAcquisition();
        QVERIFY(frames.WaitForFrames(3));
        // The header (in one or two writes) and two frames at least.
        for (int growth = 0; growth < 4; ++growth) {
            const uint64_t before = std::filesystem::file_size(path);
            QTRY_VERIFY_WITH_TIMEOUT(std::filesystem::file_size(path) > before, 20000);
        }
        {
            // Room for a part of a frame at most. The writer goes on
            // meanwhile: the file may already be longer than the limit, and
            // can still be cut back, as on a full disk.
            KestroTest::ScopedFileWriteLimit full(path, std::filesystem::file_size(path) + 100);
            QTRY_VERIFY_WITH_TIMEOUT(probe.Count() > 0, 20000);
        }
        const uint64_t size = std::filesystem::file_size(path);
        const size_t seen = frames.Frames().size();
        QVERIFY(frames.WaitForFrames(seen + 3));
        QCOMPARE(std::filesystem::file_size(path), size);
        QCOMPARE(recorder->GetRecordSize(), size);
        QCOMPARE(probe.Count(), 1);
        QCOMPARE(QString::fromStdString(probe.Text()), QString::fromStdString(path + ": File too large"));
        QCOMPARE(recorder->GetError(), probe.Text());
        sensor->StopAcquisition();
        recorder->StopRecording();
        recorder.reset();

        if (type == 1) {
            // Whole lines only.
            std::ifstream file(path, std::ios::binary);
            const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
            QVERIFY(!text.empty());
            QCOMPARE(text.back(), '\n');
        }
        // Every frame in the file reads, then the record ends.
        KestroRecord::KsPrvRecordPlayer player(path);
        int steps = 0;
        try {
            for (; steps < 100000; ++steps)
                player.ReadNext();
        } catch (const std::out_of_range&) {
        }
        QVERIFY(steps >= 1);
        QVERIFY(steps < 100000);
    }

    // A binary record whose first bytes the file system refuses does not
    // start, says which file and why, and leaves no file.
    void FileThatTakesNothingIsReported()
    {
        KestroTest::TempDir folder;
        KsEngineModelFixture engine;
        auto sensor = engine.ConnectSensor();
        TxmTxlRecorder recorder(*sensor, "demo");
        std::string text;
        {
            ScopedFileSizeLimit full(4);
            try {
                recorder.StartRecording(folder.Path().string());
            } catch (const std::runtime_error& error) {
                text = error.what();
            }
        }
        QVERIFY2(QString::fromStdString(text).startsWith(
                     QStringLiteral("Cannot create the record file %1/demo_").arg(QString::fromStdString(folder.Path().string()))),
                 text.c_str());
        QVERIFY2(QString::fromStdString(text).endsWith(QStringLiteral(".txl: File too large")), text.c_str());
        QVERIFY(std::filesystem::is_empty(folder.Path()));
        QCOMPARE(recorder.GetRecordSize(), uint64_t{0});
    }

    // A file system that refuses the record's header (after the binary
    // prologue, from the first byte of a JSON-line record): the recording
    // ends, and the file, no record, goes; the report says so.
    void FileWithoutItsHeaderIsRemoved_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("room");
        QTest::newRow("txl") << 0 << 8;
        QTest::newRow("kjr") << 1 << 0;
    }
    void FileWithoutItsHeaderIsRemoved()
    {
        QFETCH(int, type);
        QFETCH(int, room);
        CheckRefusedHeader(type, room, 0);
    }

    // The same refused header in a folder that does not let the file go:
    // the file stays, and the report names it and the system's reason
    // instead of saying it was removed.
    void FileWithoutItsHeaderThatStaysIsNamed_data() { FileWithoutItsHeaderIsRemoved_data(); }
    void FileWithoutItsHeaderThatStaysIsNamed()
    {
        QFETCH(int, type);
        QFETCH(int, room);
        CheckRefusedHeader(type, room, EACCES);
    }

    // A device that refuses the writes and then the cut-back of the file to
    // its last whole frame: the report says the file could not be cut back.
    void FailedCutBackIsReported_data()
    {
        QTest::addColumn<int>("type");
        QTest::newRow("txl") << 0;
        QTest::newRow("kjr") << 1;
    }
    void FailedCutBackIsReported()
    {
        QFETCH(int, type);
        KestroTest::TempDir folder;
        KsEngineModelFixture engine(20);
        auto sensor = engine.ConnectQuietSensor();
        sensor->SetDataMask(KestroDevice::KsPrvSensor::PRV_DATA_ECHOES);
        FailureProbe probe;
        std::unique_ptr<TxmFrameRecorder> recorder;
        if (type == 0)
            recorder = std::make_unique<TxmTxlRecorder>(*sensor, "demo");
        else
            recorder = std::make_unique<TxmKjrRecorder>(*sensor, "demo");
        recorder->ConnectSignal(&probe, KestroCore::KsObject::EXCEPTION);
        const std::string path = recorder->StartRecording(folder.Path().string());
        sensor->StartAcquisition();
        for (int growth = 0; growth < 3; ++growth) {
            const uint64_t before = std::filesystem::file_size(path);
            QTRY_VERIFY_WITH_TIMEOUT(std::filesystem::file_size(path) > before, 20000);
        }
        {
            KestroTest::ScopedFileWriteLimit full(path, std::filesystem::file_size(path) + 100);
            full.RefuseTruncate(EIO);
            QTRY_VERIFY_WITH_TIMEOUT(probe.Count() > 0, 20000);
        }
        sensor->StopAcquisition();
        recorder.reset();
        QCOMPARE(probe.Count(), 1);
        QCOMPARE(QString::fromStdString(probe.Text()),
                 QString::fromStdString(
                     path + ": File too large; the file could not be cut back to its last whole frame: Input/output error"));
        // The file stays, with its unfinished end.
        QVERIFY(std::filesystem::exists(path));
    }

    void FolderThatCannotBeCreatedIsReported()
    {
        KestroTest::TempDir folder;
        const std::string blocker = folder.Path().string() + "/file";
        std::ofstream(blocker) << "x";
        KsEngineModelFixture engine;
        auto sensor = engine.ConnectSensor();
        for (int type = 0; type < 2; ++type) {
            std::unique_ptr<TxmFrameRecorder> recorder;
            if (type == 0)
                recorder = std::make_unique<TxmTxlRecorder>(*sensor, "demo");
            else
                recorder = std::make_unique<TxmKjrRecorder>(*sensor, "demo");
            QVERIFY_THROWS_EXCEPTION(std::runtime_error, recorder->StartRecording(blocker + "/records"));
            QCOMPARE(recorder->GetRecordSize(), uint64_t{0});
        }
        QCOMPARE(std::filesystem::is_regular_file(blocker), true);
    }

private:
    // A recording (type 0 .txl, 1 .kjr) started on a disk with aRoom bytes
    // left, which refuses its header; aRefusedRemoval, when not 0, also
    // keeps the file from going (with that error). The one report says what
    // became of the file.
    void CheckRefusedHeader(int aType, int aRoom, int aRefusedRemoval)
    {
        KestroTest::TempDir folder;
        KsEngineModelFixture engine;
        auto sensor = engine.ConnectQuietSensor();
        FailureProbe probe;
        std::unique_ptr<TxmFrameRecorder> recorder;
        if (aType == 0)
            recorder = std::make_unique<TxmTxlRecorder>(*sensor, "demo");
        else
            recorder = std::make_unique<TxmKjrRecorder>(*sensor, "demo");
        recorder->ConnectSignal(&probe, KestroCore::KsObject::EXCEPTION);
        std::string path;
        {
            KestroTest::ScopedFileWriteLimit full(folder.Path().string(), static_cast<uint64_t>(aRoom));
            full.RefuseRemove(aRefusedRemoval);
            path = recorder->StartRecording(folder.Path().string());
            QTRY_VERIFY_WITH_TIMEOUT(probe.Count() > 0, 20000);
        }
        if (aRefusedRemoval == 0) {
            QCOMPARE(QString::fromStdString(probe.Text()),
                     QString::fromStdString(path + ": File too large (nothing recorded, the file was removed)"));
            QVERIFY(std::filesystem::is_empty(folder.Path()));
        } else {
            QCOMPARE(QString::fromStdString(probe.Text()),
                     QString::fromStdString(path + ": File too large (nothing recorded; the file " + path +
                                            " stays, it could not be removed: " + std::strerror(aRefusedRemoval) +
                                            ")"));
            QVERIFY(std::filesystem::is_regular_file(path));
        }
        QCOMPARE(recorder->GetRecordSize(), uint64_t{0});
        recorder.reset();
        QCOMPARE(probe.Count(), 1);
    }
    // Plays the record back through the private record player: the same
    // echoes in the same order, the start value of the changed property at
    // the start and its new value once the change was read. aSteps tells
    // for each step after the first frame whether it is a frame;
    // aFirstFrameRead whether opening the record reads the first frame. The
    // player publishes from a thread of its own: each frame is awaited.
    // Steps through the record; after each frame the state results carry
    // that frame's own time stamp, aStateTimes[frame] (the replay dock shows
    // it while stepping).
    void Replay(const Recording& aRecording, const std::vector<bool>& aSteps, bool aFirstFrameRead,
                const std::vector<uint32_t>& aStateTimes)
    {
        KestroRecord::KsPrvRecordPlayer player(aRecording.mPath);
        QCOMPARE(KestroRecord::KsPrvRecordPlayer::GetRecordSensorTypeId(aRecording.mPath), 21u);
        KestroConnection::KsResultEchoes& echoes = *player.GetResultEchoes();
        KestroCore::KsProperty* text = player.GetProperties()->FindProperty(aRecording.mTextId);
        QVERIFY(text != nullptr);
        QCOMPARE(TextOf(*text), aRecording.mOldText);

        size_t frame = 0;
        if (!aFirstFrameRead)
            player.ReadNext();
        QTRY_VERIFY_WITH_TIMEOUT(SameEchoes(CurrentEchoes(echoes), aRecording.mFrames[frame].mEchoes), 10000);
        QVERIFY(aStateTimes.size() > aSteps.size() / 2);
        const auto checkTime = [&](size_t aFrame) {
            if (aStateTimes.at(aFrame) != sNoTime)
                QCOMPARE(player.GetResultStates()->GetTimestamp(), aStateTimes.at(aFrame));
        };
        checkTime(0);
        for (const bool isFrame : aSteps) {
            player.ReadNext();
            if (!isFrame)
                continue;
            ++frame;
            QTRY_VERIFY2_WITH_TIMEOUT(SameEchoes(CurrentEchoes(echoes), aRecording.mFrames[frame].mEchoes),
                                      qPrintable(QStringLiteral("frame %1").arg(frame)), 10000);
            checkTime(frame);
        }
        // The frames' times move: the live states' own time did not (the
        // keep-alive that refreshes them is stopped while recording here).
        QVERIFY(frame >= 2);
        QVERIFY(aStateTimes.at(frame) != sNoTime && aStateTimes.at(1) != sNoTime);
        QVERIFY(aStateTimes.at(frame) > aStateTimes.at(1));
        // The writer's closing step, if any, publishes nothing; then the end.
        auto readToEnd = [&player] {
            for (int i = 0; i < 2; ++i)
                player.ReadNext();
        };
        QVERIFY_THROWS_EXCEPTION(std::out_of_range, readToEnd());
        QCOMPARE(TextOf(*text), aRecording.mNewText);
    }
};

QTEST_MAIN(TxmRecorderTest)
#include "TxmRecorderTest.moc"
