// The outcome of one SCSI command, as the rest of the application sees it.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>

struct SCSISenseData {
    std::uint8_t senseKey = 0;
    std::uint8_t asc = 0;
    std::uint8_t ascq = 0;
    QByteArray rawBytes;

    // Decodes fixed-format sense: key from byte 2, ASC byte 12, ASCQ byte 13;
    // a field beyond the end of the bytes is 0.
    static SCSISenseData fromBytes(const QByteArray &bytes);

    // "%02X/%02X%02X", for example 02/3A00.
    QString description() const;
    QString senseKeyName() const;

    bool operator==(const SCSISenseData &) const = default;
};

class SCSIResult {
public:
    enum class Kind { good, checkCondition, error, busy };

    static SCSIResult good(QByteArray data) { return SCSIResult(Kind::good, std::move(data), {}, {}); }
    static SCSIResult checkCondition(SCSISenseData sense) { return SCSIResult(Kind::checkCondition, {}, std::move(sense), {}); }
    static SCSIResult error(QString text) { return SCSIResult(Kind::error, {}, {}, std::move(text)); }
    static SCSIResult busy() { return SCSIResult(Kind::busy, {}, {}, {}); }

    Kind kind() const { return kind_; }
    bool isGood() const { return kind_ == Kind::good; }
    const QByteArray &data() const { return data_; }     // good
    const SCSISenseData &sense() const { return sense_; } // checkCondition
    const QString &errorText() const { return error_; }   // error

    // good(data: 12 bytes), checkCondition(sense: 02/3A00), error("Drive in use"), busy
    QString description() const;

    bool operator==(const SCSIResult &) const = default;

private:
    SCSIResult(Kind k, QByteArray d, SCSISenseData s, QString e)
        : kind_(k), data_(std::move(d)), sense_(std::move(s)), error_(std::move(e)) {}

    Kind kind_;
    QByteArray data_;
    SCSISenseData sense_;
    QString error_;
};
