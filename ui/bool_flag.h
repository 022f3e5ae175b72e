// A view's own observable Bool (the window's showSupportSheet), announcing a
// real change through `changed("value")` like the controller's fields.
#pragma once

#include <QObject>

#include "device/observable.h"

class BoolFlag : public QObject {
    Q_OBJECT
    KZ_FIELD(bool, value, setValue, false)
public:
    using QObject::QObject;
signals:
    void changed(const char *field);
};
