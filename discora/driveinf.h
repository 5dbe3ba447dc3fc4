#pragma once
// The drive information `clsDriveInf`: everything a drive reports about itself, gathered by
// GetInfo into read-only properties, and the drive's read and write speed lists.

#include <QString>
#include <QVector>

class clsDriveInf {
public:
    // Fills the properties; False at the first run-time error (the values read until then stay).
    bool GetInfo(const QString& DriveID);
    // Speed steps of 4 × 177 kB/s below the maximum read speed, then the maximum.
    QVector<quint16> GetReadSpeeds(const QString& DriveID);
    // The drive's write speeds without their rotation bit.
    QVector<quint16> GetWriteSpeeds(const QString& DriveID);

    qint32 SpinDownTimerMS() const { return spinDownTimerMS_; }
    qint32 StandbyTimer100MS() const { return standbyTimer100MS_; }
    qint32 IdleTimer100MS() const { return idleTimer100MS_; }
    qint32 PhysicalInterface() const { return physicalInterface_; }
    bool DriveClosed() const { return driveClosed_; }
    bool DriveLocked() const { return driveLocked_; }
    bool DiscPresent() const { return discPresent_; }
    QString Vendor() const { return vendor_; }
    QString Product() const { return product_; }
    QString Revision() const { return revision_; }
    bool AnalogAudioPlayback() const { return analogAudioPlayback_; }
    bool JitterEffectCorrection() const { return jitterEffectCorrection_; }
    bool Lockable() const { return lockable_; }
    qint32 BufferSizeKB() const { return bufferSizeKB_; }
    qint32 ReadSpeedMax() const { return readSpeedMax_; }
    qint32 WriteSpeedMax() const { return writeSpeedMax_; }
    qint32 ReadSpeedCur() const { return readSpeedCur_; }
    qint32 WriteSpeedCur() const { return writeSpeedCur_; }
    qint32 ReadCapabilities() const { return readCapabilities_; }
    qint32 WriteCapabilities() const { return writeCapabilities_; }
    qint16 HostAdapter() const { return hostAdapter_; }
    qint16 Target() const { return target_; }
    qint32 LoadingMechanism() const { return loadingMechanism_; }

private:
    qint32 spinDownTimerMS_ = 0;
    qint32 standbyTimer100MS_ = 0;
    qint32 idleTimer100MS_ = 0;
    qint32 physicalInterface_ = 0;
    bool driveClosed_ = false;
    bool driveLocked_ = false;
    bool discPresent_ = false;
    QString vendor_;
    QString product_;
    QString revision_;
    bool analogAudioPlayback_ = false;
    bool jitterEffectCorrection_ = false;
    bool lockable_ = false;
    qint32 bufferSizeKB_ = 0;
    qint32 readSpeedMax_ = 0;
    qint32 writeSpeedMax_ = 0;
    qint32 readSpeedCur_ = 0;
    qint32 writeSpeedCur_ = 0;
    qint32 readCapabilities_ = 0;
    qint32 writeCapabilities_ = 0;
    qint16 hostAdapter_ = 0;
    qint16 target_ = 0;
    qint32 loadingMechanism_ = 0;
};
