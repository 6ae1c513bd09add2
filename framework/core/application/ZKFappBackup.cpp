// The application object's backup hooks; the framework's defaults.
#include "framework/core/application/ZKFapp.h"
#include "framework/core/backup/ParameterBackup.h"

namespace zkf {

// Empty by default, meaning there is no backup image to download.
std::vector<uint8_t> ZKFapp::CreateBackupImage() {
    return {};
}

// Uses ParameterBackup's date-based name and ".zkfbk" extension.
void ZKFapp::GetBackupFileName(std::string& name, std::string& extension) {
    ParameterBackup::GetBackupFileName(name, extension);
}

bool ZKFapp::RestoreBackup(const std::string& file, const uint8_t* selection, size_t selectionLength,
                           std::string& message) {
    // Omits the folder, so ParameterBackup's default one is used.
    return ParameterBackup::RestoreBackup(file, selection, selectionLength, message);
}

}  // namespace zkf
