// Start-up and exit steps that belong to other parts of the framework. Each step is one
// call, filled in by the part that owns it; an empty step is one not built yet.
#include "framework/core/application/StartupHooks.h"
#include "framework/core/application/ZKFapp.h"
#include "framework/core/messages/FrameworkMessages.h"
#include "framework/core/messages/MessageTable.h"
#include "framework/core/parameters/ZKFparms.h"

#include "framework/core/accounts/OperatorAccounts.h"
#include "framework/core/application/WriteFilter.h"
#include "framework/core/languages/Languages.h"

namespace zkf {

void ZKFapp::LoadAccountsStep() {
    TheAccounts().LoadAccounts("admins.dat", "users.dat");
    TheParms().AddRetriedSave([] { return TheAccounts().RetryPendingSave(); });
}

void ZKFapp::LoadLanguagesStep() {
    TheLanguages().SetCheckLocalization(checkLocalization);
    TheLanguages().Load("Languages.csv");
}

void ZKFapp::RegisterFrameworkMessagesStep() {
    RegisterFrameworkMessages(TheMessageTable());
}

namespace {
StartupHook g_driveErrorsHook = nullptr;
}  // namespace

void SetDriveErrorsHook(StartupHook hook) {
    g_driveErrorsHook = hook;
}

void ZKFapp::RegisterDriveErrorsStep() {
    if (g_driveErrorsHook) g_driveErrorsHook();
}

void ZKFapp::DeclareFrameworkParametersStep() {
    // Heap objects that live until the process ends, as every declared parameter must.
    new ZKFparm("ZKF.DisableHTTPAuthentication", 0, 0, 1, &disableHTTPAuthentication, 0u, nullptr, "%.0lf");
    new ZKFparm("ZKF.DisableXMLauthentication", 0, 1, 1, &disableXMLauthentication, 0u, nullptr, "%.0lf");
    new ZKFparm("ZKF.AdminsLogoutTimer", 1, 10, 100, &adminsLogoutTimer, 0u, "%.0lf");
}

void ZKFapp::SaveParametersStep() {
    // The saver is joined first, so this save is the last write of every group.
    TheParms().StopSaver();
    TheParms().SaveModified(true);
}

void ZKFapp::CommitInstalledFont(const std::string& path) {
    WriteFilter::CommitFile(path);
}

}  // namespace zkf
