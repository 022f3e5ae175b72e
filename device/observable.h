// Observable fields for the QObject records the views read (TapeDrive,
// DriveManager, ...). Each field has a getter and a setter; the setter
// announces a change through the object's one `changed(const char *field)`
// signal, and only when the value really changes.
//
//   class TapeDrive : public QObject {
//       Q_OBJECT
//       KZ_FIELD(QString, serialNumber, setSerialNumber)
//       KZ_FIELD(int, scsiTargetID, setScsiTargetID, 0)
//   signals:
//       void changed(const char *field);
//   };
//
// The field name passed to `changed` is a string literal: compare it with
// std::strcmp or QByteArrayView.
#pragma once

#include <utility>

#define KZ_FIELD(Type, name, setter, ...)                                     \
public:                                                                       \
    const Type &name() const { return name##_; }                              \
    void setter(Type value)                                                   \
    {                                                                         \
        if (name##_ == value)                                                 \
            return;                                                           \
        name##_ = std::move(value);                                           \
        Q_EMIT changed(#name);                                                \
    }                                                                         \
                                                                              \
private:                                                                      \
    Type name##_ = Type(__VA_ARGS__);
