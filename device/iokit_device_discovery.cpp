/*
 * Finds tape drives in a snapshot of the I/O registry taken from the platform backend and turns
 * each into a RawDriveData record. discoverDrives walks the entries of class
 * IOSCSIHierarchicalLogicalUnit, keeps those with peripheral device type 1 and no problem
 * property, asks isPCITunnelled about their ancestors, and builds each record with
 * makeRawDriveData from the unit's properties and those of its first child. The records are sorted
 * stably by SCSI target ID. discover also returns the problems the same snapshot reported.
 */
#include "iokit_device_discovery.h"

#include <algorithm>

#include "logging.h"
#include "text.h"
#include "platform/backend.h"

using namespace korvane::platform;

namespace {

QString textProperty(const Dictionary &d, const char *key)
{
    const PropertyValue *v = findProperty(d, key);
    return v && v->text() ? QString::fromStdString(*v->text()) : QString();
}

bool hasText(const Dictionary &d, const char *key)
{
    const PropertyValue *v = findProperty(d, key);
    return v && v->text();
}

}  // namespace

// Each byte becomes two uppercase hex digits, e.g. 0x5A and 0x03 give "5A" and "03"; the callers
// join them with no separator.
QStringList hexByteStrings(const Bytes &bytes)
{
    QStringList out;
    for (auto b : bytes)
        out << QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper();
    return out;
}

std::optional<IOKitDeviceDiscovery::RawDriveData>
IOKitDeviceDiscovery::makeRawDriveData(const Dictionary &properties, std::uint64_t registryEntryID,
                                       const Dictionary *childProperties, bool tunnelled)
{
    // Without a product identification no record is made; the entry is skipped and logged as
    // critical.
    if (properties.empty() || !hasText(properties, "Product Identification")) {
        qCCritical(lcDiscovery, "Registry entry %llu missing Product Identification",
                   static_cast<unsigned long long>(registryEntryID));
        return std::nullopt;
    }
    RawDriveData r;
    r.registryEntryID = registryEntryID;
    r.isPCITunnelled = tunnelled;
    r.productID = textProperty(properties, "Product Identification");
    r.vendorID = hasText(properties, "Vendor Identification")
                     ? textProperty(properties, "Vendor Identification")
                     : QStringLiteral("Unknown");
    r.firmwareRevision = hasText(properties, "Product Revision Level")
                             ? textProperty(properties, "Product Revision Level")
                             : QStringLiteral("????");

    if (const PropertyValue *pc = findProperty(properties, "Protocol Characteristics");
        pc && pc->dictionary()) {
        if (const PropertyValue *t = findProperty(*pc->dictionary(), "SCSI Target Identifier");
            t && t->integer())
            r.scsiTargetID = int(*t->integer());
        if (const PropertyValue *a = findProperty(*pc->dictionary(), "SAS Address"); a && a->bytes())
            r.sasAddress = hexByteStrings(*a->bytes()).join(QString());
    }

    // For each identifier of type 1 that contains the trimmed product ID, the trimmed text after
    // it becomes the serial number; a later match overwrites an earlier one. With product
    // "ULTRIUM-HH9", the identifier "ACME ULTRIUM-HH9 1234567890" gives "1234567890". Without a
    // match the serial keeps its default.
    if (const PropertyValue *ids = findProperty(properties, "INQUIRY Device Identification");
        ids && ids->list()) {
        const QString product = trimBlanks(r.productID);
        for (const PropertyValue &element : *ids->list()) {
            const Dictionary *d = element.dictionary();
            if (!d)
                continue;
            const PropertyValue *type = findProperty(*d, "Identifier Type");
            if (!type || !type->integer() || *type->integer() != 1 || !hasText(*d, "Identifier"))
                continue;
            const QString identifier = trimBlanks(textProperty(*d, "Identifier"));
            const qsizetype at = identifier.indexOf(product, 0, Qt::CaseSensitive);
            if (at < 0)
                continue;
            r.serialNumber = trimBlanks(identifier.mid(at + product.size()));
        }
    }

    // The GUID is taken only from the child passed in; without one it keeps its default.
    if (childProperties)
        if (const PropertyValue *g = findProperty(*childProperties, "SCSITaskUserClient GUID");
            g && g->bytes())
            r.deviceGUID = hexByteStrings(*g->bytes()).join(QString());
    return r;
}

bool IOKitDeviceDiscovery::isPCITunnelled(const Registry &registry, EntryID entry)
{
    EntryID current = entry;
    // At most 20 steps upward. The first IOPCIDevice ancestor decides; reaching the root, a
    // missing entry or the step limit means not tunnelled.
    for (int step = 0; step < 20; ++step) {
        const EntryID parent = registry.parent(current);
        const RegistryEntry *p = parent ? registry.entry(parent) : nullptr;
        if (!p)
            return false;
        if (p->conformsTo("IOPCIDevice")) {
            const PropertyValue *v = findProperty(p->properties, "IOPCITunnelled");
            // A missing or non-boolean property counts as not tunnelled.
            return v && v->boolean() && *v->boolean();
        }
        current = parent;
    }
    return false;
}

IOKitDeviceDiscovery::Discovery IOKitDeviceDiscovery::discover()
{
    // One snapshot serves both the drives and the problems, so both describe the same registry
    // state.
    const Registry registry = backend().snapshot();
    Discovery d;
    d.drives = discoverDrives(registry);
    for (const std::string &problem : registry.problems())
        d.problems << QString::fromStdString(problem);
    return d;
}

std::vector<IOKitDeviceDiscovery::RawDriveData> IOKitDeviceDiscovery::discoverDrives()
{
    return discoverDrives(backend().snapshot());
}

std::vector<IOKitDeviceDiscovery::RawDriveData>
IOKitDeviceDiscovery::discoverDrives(const Registry &registry)
{
    std::vector<RawDriveData> drives;
    for (EntryID id : registry.matchingClass("IOSCSIHierarchicalLogicalUnit")) {
        const RegistryEntry *unit = registry.entry(id);
        if (!unit || unit->properties.empty())
            continue;
        const PropertyValue *type = findProperty(unit->properties, "Peripheral Device Type");
        if (!type || !type->integer() || *type->integer() != 1)
            continue;
        if (const PropertyValue *problem = findProperty(unit->properties, kUnitProblemProperty);
            problem && problem->text()) {
            qCWarning(lcDiscovery, "Registry entry %llu cannot be used: %s",
                      static_cast<unsigned long long>(unit->id), problem->text()->c_str());
            continue;
        }
        // Only the first child is consulted.
        const RegistryEntry *child =
            unit->children.empty() ? nullptr : registry.entry(unit->children.front());
        const bool tunnelled = isPCITunnelled(registry, id);
        auto record = makeRawDriveData(unit->properties, unit->id, child ? &child->properties : nullptr,
                                       tunnelled);
        if (!record)
            continue;
        qCInfo(lcDiscovery, "Found drive: %s S/N:%s TB:%s", qPrintable(record->productID),
               qPrintable(record->serialNumber), record->isPCITunnelled ? "true" : "false");
        drives.push_back(std::move(*record));
    }
    // The sort is stable, so drives with the same target ID keep their registry order.
    std::stable_sort(drives.begin(), drives.end(), [](const RawDriveData &a, const RawDriveData &b) {
        return a.scsiTargetID < b.scsiTargetID;
    });
    return drives;
}
