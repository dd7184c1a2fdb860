#pragma once

#include "ui/core/KestroGlobal.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace KestroCore {
class KsProperty;
class KsPropertiesContainer;
class KsBitFieldProperty;
class KsBoolProperty;
class KsBufferProperty;
class KsEnumProperty;
class KsFloatProperty;
class KsIntegerProperty;
class KsTextProperty;
} // namespace KestroCore

namespace KestroConnection {
class KsConnectionInfo;
class KsPrvResultTraces;
} // namespace KestroConnection

namespace KestroDevice {
class KsSensor;
}

namespace KestroRecord {
class KsRecordPlayer;
class KsRecorder;
}

namespace KestroPrivate::TxTxlFileFormat {
class TxPrvTxlFileReader;
}

class KsColorCondition;
class KsDataLogger;
class KsKCProperty;
class KsKCRecordStrategy;
class KsKCResultProvider;
class KsResultSubscription;
class KsSDKToKCCallback;
class KsSensorUi;
class QLayout;
class QTimer;
class TxDialog;
class TxLongOperation;

// The user-interface model of one sensor: the sensor the operator is connected
// to (live; the model owns it) or the sensor a record player plays back (the
// player owns it, the model only refers to it). It holds a property wrapper for
// every property a view shows, a result provider per kind of result (keys are
// data-mask bits: 1 states, 2 echoes, 8 raw traces, 16 filtered traces), the
// subscriptions that decide the sensor's data mask, the measured refresh rate,
// the detection-flag filter and the channel-index conversions.
//
// Sensor plugins derive one class per sensor type and register it with
// RegisterSensor; every model is made through the registry. GUI thread only:
// signals of the sensor-access layer reach the model through bridges; those
// that the sensor's own threads emit (the status poll's failure, the
// recorder's failure) are queued whatever thread emits them.
class KESTRO_EXPORT KsSensorBase : public QObject
{
    Q_OBJECT

public:
    using Creator = std::function<KsSensorBase*(std::unique_ptr<KestroDevice::KsSensor>)>;
    using SensorCreator = std::function<KestroDevice::KsSensor*(KestroConnection::KsConnectionInfo*)>;
    using RecordPlayerCreator = std::function<std::unique_ptr<KestroRecord::KsRecordPlayer>(const std::string&)>;

    // One registered sensor type.
    struct sSensorType {
        QString name;
        unsigned id = 0;
        Creator creator;
        SensorCreator sensorCreator;
        RecordPlayerCreator recordPlayerCreator;
    };

    // The registered types in registration order; lookups by id take the
    // first entry with that id.
    static std::vector<sSensorType> sSensorTypes;

    // Appends a type unless one with the same name and id exists.
    static void RegisterSensor(const QString& aName, unsigned aId, Creator aCreator,
                               RecordPlayerCreator aRecordPlayerCreator, SensorCreator aSensorCreator);
    // Replaces the model creator of the first type with the id; false when
    // there is none.
    static bool SetSensorCreator(unsigned aId, Creator aCreator);
    // The name of the first type with the id; empty when none.
    static QString GetSensorTypeFromId(unsigned aId);
    // Live creation: builds the sensor for the connection description with
    // the type's sensor creator (the description passes to it), connects it
    // and builds the model over it. What the sensor's trace providers report
    // while it connects goes to the Error Log (KsConnectionReports). An
    // unknown id destroys the description and gives null; a failed
    // connection destroys the sensor and throws.
    static KsSensorBase* CreateKCSensor(KestroConnection::KsConnectionInfo* aInfo, unsigned aId);
    // Builds the model over a sensor, whose type is its connection's device
    // type or, without connection, its device-type property 0x610018. The
    // sensor is destroyed when no type matches or the creator does not keep
    // it.
    static KsSensorBase* CreateKCSensor(std::unique_ptr<KestroDevice::KsSensor> aSensor);
    // Builds the model over the sensor of a record player, which keeps owning
    // it: the model only refers to the sensor, and the sensor stays alive
    // with the player whatever happens (unknown type: null; creator or model
    // failure: the exception). The creator receives an empty pointer and must
    // hand it to the model's constructor, which takes the player's sensor.
    static KsSensorBase* CreateKCSensor(KestroRecord::KsRecordPlayer& aPlayer);
    // A player for the record file, built by the first type with the id; empty
    // when none.
    static std::unique_ptr<KestroRecord::KsRecordPlayer> CreateRecordPlayer(unsigned aId, const std::string& aPath);

    ~KsSensorBase() override;

    KsSensorBase(const KsSensorBase&) = delete;
    KsSensorBase& operator=(const KsSensorBase&) = delete;

    // ---- Operations of the sensor type ------------------------------------

    virtual KsSensorUi* CreateSensorUi() = 0;
    virtual QString GetSensorTypeName() = 0;
    // The full-scale amplitude of the trace kind (one data-mask bit).
    virtual unsigned GetTraceRange(unsigned aTraceFlag) = 0;
    virtual void GetMemoryTypes(std::vector<uint8_t>& aTypes) = 0;
    // Kind 1 firmware, 6 carrier firmware.
    virtual uint16_t GetSupportedVersion(int aKind) = 0;
    virtual TxLongOperation* CreateUpdater(const QString& aFile, unsigned char aSoftwareType, unsigned aOptions) = 0;
    virtual QString GetUpdateFile(unsigned char aSoftwareType) = 0;
    virtual int GetConfigFileSignature() = 0;
    virtual void Disconnect() = 0;
    virtual void PrepareReset(bool aBeforeReset) = 0;
    // Data-mask bit -> result provider: the echoes under 2 and one provider
    // per trace kind the sensor offers (8 raw, 16 filtered, further bits).
    virtual std::map<unsigned, KsKCResultProvider*> GetTraceProviders() = 0;
    virtual void ApplyProperties() = 0;
    virtual void CommitProperties() = 0;
    // Emits CalibrationChanged.
    virtual void WriteCalib();
    virtual unsigned GetChannelByIndex(unsigned aIndex, bool aFlag) const;
    // Bit number -> text; the base knows bit 0, "Valid".
    virtual QMap<unsigned char, QString> GetDetectionsFlags();
    virtual QMap<unsigned short, QString> GetAsicList() const;
    virtual void SetTraceToReceive();
    // std::runtime_error "Not implemented" in the base.
    virtual void ResetToDefault();
    virtual bool IsVerifyVersions();
    virtual TxDialog* CreateExternalUpdater(unsigned char aType);
    virtual QList<QString> GetUpdateFileFilters();
    virtual QLayout* GetTracesSelector();
    // The recorder of the record type (0 binary .txl, 1 JSON lines .kjr).
    virtual std::unique_ptr<KestroRecord::KsRecorder> CreateRecorder(int aRecordType) = 0;

    // ---- Configuration files ----------------------------------------------
    // Writes the sensor's configuration properties with a header (save time,
    // name, comment, serial number 0xF00) to a new file. Never throws:
    // failures go to the error log, and a failed save leaves no file.
    void SaveConfiguration(const QString& aPath, const QString& aComment);
    // Reads the configuration section that follows the header the reader
    // stands after into the sensor, then ApplyProperties and
    // CommitProperties. A refused file changes no property and sends
    // nothing; its error is thrown.
    void LoadConfiguration(KestroPrivate::TxTxlFileFormat::TxPrvTxlFileReader* aReader);

    // ---- Recording ----------------------------------------------------------
    // Starts a recording in the plugin-wide recording folder with the
    // plugin-wide record type; the strategy (may be empty) decides when it
    // ends. A recorder already running is replaced: the new one is created
    // before the previous one is destroyed. Emits Recording(true) once
    // started. A recorder that fails to start is dropped and its exception
    // passes.
    void StartRecording(std::unique_ptr<KsKCRecordStrategy> aStrategy);
    // Ends the recording (if any) and emits Recording(false).
    void StopRecording();
    bool IsRecording() const { return mRecorder != nullptr; }
    const KestroRecord::KsRecorder* Recorder() const { return mRecorder.get(); }
    // Why the recording that ended last failed: a recorder that reports a
    // failure (its KsObject exception signal, from its own thread) is
    // stopped in the GUI thread, the failure goes to the error log as
    // "Recording stopped, cannot write <what the recorder said>", and
    // Recording(false) follows with that text here. Empty when the recording
    // was stopped by StopRecording. A failure that a recording reports after
    // it was stopped (its last frames could not be written) is logged the
    // same way and Recording(false) is emitted again with its text; a
    // recording started since goes on (Recorder() tells).
    const QString& RecordingFailure() const { return mRecordingFailure; }

    // ---- Data logging -------------------------------------------------------
    // A new logger replaces the current one: the new one is built first, then
    // the old one goes. The logger's exception passes, and the current logger
    // then stays.
    void StartDataLogging();
    void StopDataLogging();
    const KsDataLogger* DataLogger() const { return mDataLogger.get(); }

    // ---- Memory access (sensors with the private interface only) -----------
    // Without the private interface these throw std::logic_error.
    virtual void ReadMemory(unsigned char aMemoryType, uint64_t aAddress, unsigned aSize, unsigned char* aData,
                            unsigned short aSegment, unsigned char aOptions);
    virtual void WriteMemory(unsigned char aMemoryType, uint64_t aAddress, unsigned aSize,
                             const unsigned char* aData, unsigned short aSegment, unsigned char aOptions);
    virtual bool DumpIntelHex(const QString& aPath, KestroCore::KsIntegerProperty* aProgress, bool aVerify,
                              bool aFlag);
    virtual QString GetMemoryTypeName(unsigned char aType) const;

    // ---- Channels ---------------------------------------------------------
    // The grid of the sensor's properties 0x1020 (horizontal count) and
    // 0x1021 (vertical count); a global index runs row by row. With a
    // horizontal count of 0 there is one channel per row: the horizontal
    // index is the channel and the vertical index 0.
    virtual unsigned ToHChannelIndex(unsigned aChannel);
    virtual unsigned ToVChannelIndex(unsigned aChannel);
    virtual unsigned ToGlobalChannelIndex(unsigned aH, unsigned aV) const;
    virtual unsigned ChannelCount() const;
    virtual unsigned RealChannelCount() const;
    unsigned HChannelCount() const;
    unsigned VChannelCount() const;

    // ---- Subscriptions ----------------------------------------------------
    // The data mask is the OR of the attached subscriptions' masks; only a
    // live sensor receives it. A refused mask is not kept, so the next
    // refresh sends it again.
    virtual void Subscribe(KsResultSubscription* aSubscription);
    void Unsubscribe(KsResultSubscription* aSubscription);
    virtual void RefreshDataMask();
    uint32_t GetDataMask() const { return mDataMask; }

    // ---- Sensor and properties --------------------------------------------

    virtual QString GetSensorName() const;
    // Disabled around the operations that expect the device to go away
    // (reset, firmware update, the carrier update at connection), each
    // bracketed by a scope guard so that it ends however the operation
    // does: meanwhile neither a disconnection nor a lost connection is
    // reported, and a lost connection is left as it is. Enabling again
    // closes a connection lost meanwhile (asking the device nothing,
    // stopping the recording) and then reports a disconnection that
    // happened meanwhile and still holds: Disconnected once, with no lost
    // connection reason.
    void EnableDisconnectedSignal();
    void DisableDisconnectedSignal();

    // ---- Lost connection ----------------------------------------------------
    // The connection of the live sensor is lost: from then on the sensor is
    // unreachable (IsLive false) and its measured rate reads "no frames
    // arriving"; it is disconnected first, without asking the device
    // anything (KsDevice::DisconnectUnreachable; should that fail, its
    // connection is closed all the same), then the recording stops with its
    // file closed (no data mask goes to the device), and Disconnected is
    // emitted once. aReason says why, in the operator's words. Ignored for a
    // replayed sensor, after a first loss and after the sensor reported its
    // disconnection; while the disconnected signal is disabled it is only
    // remembered (EnableDisconnectedSignal).
    // The only caller is the engine family's status poll: its failures (the
    // state results' exception signal, emitted by the keep-alive thread)
    // come here through the queued bridge, which listens before the model
    // reads the device; a failure that came earlier, while the sensor
    // connected, ended the poll and was kept by the engine: the model
    // reports it once built, through the same queue. Sensors without a
    // periodic exchange of their own report no loss: a device that stops
    // answering shows "no frames arriving" (IsFrameStalled) until the
    // operator disconnects.
    void ConnectionLost(const QString& aReason);
    // Why the connection was lost; empty while it was not.
    QString GetConnectionLostReason() const { return mConnectionLostReason; }
    // When the failure of an exchange with the device says its connection
    // is gone (no answer, closed by the peer): why, in the operator's words.
    // Empty for any other failure.
    static QString ConnectionGoneReason(const std::exception& aError);

    // ---- Frames that stop -----------------------------------------------------
    // While a live sensor sends no frame for sFrameStallPeriods frame periods
    // (at least sMinFrameStallMs), the measured rate reads "no frames
    // arriving" instead of its last value; the rate returns with the frames.
    // A replayed sensor too: once its replay ends or pauses, no stale rate
    // stays in view. A sensor that disconnected or was lost reads so at
    // once, for good.
    static constexpr int sFrameStallPeriods = 3;
    static constexpr int sMinFrameStallMs = 1000;
    bool IsFrameStalled() const { return mFrameStalled; }

    KestroDevice::KsSensor* GetSDKSensor();
    const KestroDevice::KsSensor* GetSDKSensor() const;
    // The model stops owning the sensor and keeps referring to it.
    void ReleaseSDKSensor();
    // The sensor has a connection and it is connected.
    bool IsLive() const;

    KestroCore::KsProperty* FindProperty(unsigned aId);
    const KestroCore::KsProperty* FindProperty(unsigned aId) const;
    KestroCore::KsBitFieldProperty* GetBitProperty(unsigned aId);
    const KestroCore::KsBitFieldProperty* GetBitProperty(unsigned aId) const;
    KestroCore::KsBoolProperty* GetBoolProperty(unsigned aId);
    const KestroCore::KsBoolProperty* GetBoolProperty(unsigned aId) const;
    KestroCore::KsBufferProperty* GetBufferProperty(unsigned aId);
    KestroCore::KsEnumProperty* GetEnumProperty(unsigned aId);
    const KestroCore::KsEnumProperty* GetEnumProperty(unsigned aId) const;
    KestroCore::KsFloatProperty* GetFloatProperty(unsigned aId);
    const KestroCore::KsFloatProperty* GetFloatProperty(unsigned aId) const;
    KestroCore::KsIntegerProperty* GetIntProperty(unsigned aId);
    const KestroCore::KsIntegerProperty* GetIntProperty(unsigned aId) const;
    KestroCore::KsTextProperty* GetTextProperty(unsigned aId);

    // The properties that exist only in the user interface.
    KestroCore::KsPropertiesContainer* GetUiProperties() const { return mProperties.get(); }

    KsKCProperty* GetKCProperty(unsigned aId) const;
    // The wrapper of the property's id; an id already wrapped gives the
    // existing wrapper. Null for null.
    KsKCProperty* AddKCProperty(KestroCore::KsProperty* aProperty);
    KsKCProperty* AddKCProperty(const KestroCore::KsProperty* aProperty);
    KsKCResultProvider* GetResultProvider(unsigned aMaskBit) const;

    // ---- Detections ---------------------------------------------------------
    // Filter enabled (0x180B): bit 0 of the flags must equal bit 0 of the mask
    // (0x180A). Disabled: flags and mask must share a set bit other than 0.
    bool DetectionFlagsFilter(unsigned aFlags);
    QString FlagToText(unsigned aFlags);

    // True when a sensor property other than those that modification checks
    // ignore differs from its backup.
    bool PropertyModified();
    // Restores every modified sensor property from its backup.
    void RestoreProperties();

    void AddErrorLog(const QString& aText);

    // The measured refresh rate of the last echo frames, published on 0x500101.
    static constexpr unsigned sMaxMeasurementTimestamps = 10;

signals:
    void CalibrationChanged();
    void Disconnected();
    void Recording(bool aStarted);

protected:
    // Takes the sensor. Reads a live sensor's constants, configuration and
    // calibration, then builds the properties, wrappers and providers.
    explicit KsSensorBase(std::unique_ptr<KestroDevice::KsSensor> aSensor);

    // Adds an echo timestamp (milliseconds) and publishes the mean rate of the
    // known intervals. A timestamp equal to the newest changes nothing; one
    // below it starts the series again.
    void AppendMeasurementRateTimestamp(unsigned aMilliseconds);
    virtual bool RecordDebugInfo();

private:
    void CreateNewProperties();
    void AddKCProperties();
    void UpdateMeasurementRate();
    void OnSensorDisconnected();
    // Disconnects a sensor whose device is gone, without reporting the
    // disconnection, and stops the recording.
    void CloseDeadConnection();
    // A failure of the status poll, in the GUI thread.
    void OnStatusPollFailed(std::exception_ptr aError);
    // Publishes a measured rate, leaving the stalled state.
    void PublishMeasuredRate(float aRate);
    // Frames of this sensor can stop and come back: live, or replayed.
    bool WatchesFrames() const;
    void ArmFrameWatchdog();
    void FramesStalled();
    // The measured rate reads "no frames arriving" (until the next frame).
    void ShowNoFrames();
    void EndRecording(const QString& aFailure);
    void RecorderFailed(uint64_t aRecording, const std::exception_ptr& aFailure);
    KestroCore::KsPropertiesContainer& SensorContainer() const;

    std::unordered_map<unsigned, std::unique_ptr<KsKCResultProvider>> mResultProviders;
    std::unique_ptr<KestroCore::KsPropertiesContainer> mProperties;
    uint32_t mDataMask = 0;
    std::vector<KsResultSubscription*> mSubscriptions;
    bool mDisconnectedSignalEnabled = true;
    KestroDevice::KsSensor* mReleasedSensor = nullptr;
    std::unique_ptr<KestroDevice::KsSensor> mSensor;
    std::unique_ptr<KsSDKToKCCallback> mDisconnectedCallback;
    // Bridge of the state results' exception signal (the status poll).
    std::unique_ptr<KsSDKToKCCallback> mStatusFailureCallback;
    QString mConnectionLostReason;
    // The sensor reported its disconnection.
    bool mSensorDisconnected = false;
    // CloseDeadConnection is disconnecting the sensor.
    bool mClosingDeadConnection = false;
    // The connection was lost and closed: the sensor is unreachable, even
    // when closing it failed.
    bool mConnectionDead = false;
    // While the disconnected signal was disabled: the connection was lost,
    // the sensor disconnected.
    bool mLostWhileDisabled = false;
    bool mDisconnectionOwed = false;
    // Single shot, restarted by every frame of a live sensor.
    QTimer* mFrameWatchdog = nullptr;
    bool mFrameStalled = false;
    // The first frame after a stall starts a new series of timestamps.
    bool mStallSeriesRestarted = false;
    std::unique_ptr<KsColorCondition> mMeasuredRateColor;
    std::unordered_map<unsigned, std::unique_ptr<KsKCProperty>> mKCProperties;
    std::deque<unsigned> mMeasurementTimestamps;
    // Cached for the per-detection filter (owned by mProperties).
    KestroCore::KsBitFieldProperty* mFlagFilter = nullptr;
    KestroCore::KsBoolProperty* mFlagFilterEnabled = nullptr;
    // The bridge of the recorder's failure report (declared before the
    // recorder: it goes after it), the number of the current recording and
    // the failure that ended the last one.
    std::unique_ptr<KsSDKToKCCallback> mRecorderFailure;
    uint64_t mRecordingNumber = 0;
    QString mRecordingFailure;

protected:
    // The recording's wish for results, and the recorder (which owns the
    // strategy). Declared last: they go before the sensor whose results
    // they take.
    std::unique_ptr<KsResultSubscription> mRecordSubscription;
    std::unique_ptr<KestroRecord::KsRecorder> mRecorder;
    std::unique_ptr<KsDataLogger> mDataLogger;
};
