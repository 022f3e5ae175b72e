#include "panel_test_support.h"

#include <QApplication>
#include <QDir>
#include <QLayout>
#include <QPixmap>
#include <QWidget>

namespace korvane::test {

TapeDriveRef makeDrive(const QString &serial, int target, const QString &product)
{
    IOKitDeviceDiscovery::RawDriveData raw;
    raw.registryEntryID = 0x1000 + std::uint64_t(target);
    raw.scsiTargetID = target;
    raw.vendorID = QStringLiteral("IBM");
    raw.productID = product;
    raw.firmwareRevision = QStringLiteral("S9A1");
    raw.serialNumber = serial;
    return std::make_shared<TapeDrive>(raw);
}

void renderToScreens(QWidget &widget, const QString &name)
{
    widget.ensurePolished();
    if (QLayout *layout = widget.layout())
        layout->activate();
    QApplication::processEvents();
    QDir().mkpath(QStringLiteral(KORVANE_SCREENS_DIR));
    widget.grab().save(QStringLiteral(KORVANE_SCREENS_DIR "/") + name + QStringLiteral(".png"));
}

}  // namespace korvane::test
