// TEMPORARY until the address resolution lands.
#include "app/drive_manager.h"
QCoro::Task<std::optional<QString>> DriveManager::resolveITDTDevice(TapeDriveRef) { co_return std::nullopt; }
QCoro::Task<std::optional<QString>> DriveManager::resolveITDTDeviceFresh(TapeDriveRef) { co_return std::nullopt; }
QCoro::Task<std::optional<std::uint64_t>> DriveManager::reResolveRegistryEntryID(TapeDriveRef) { co_return std::nullopt; }
