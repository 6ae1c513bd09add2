#pragma once
// Start-up steps whose work lives in a higher layer: the program installs them before
// InitInstance, so the framework core never includes what sits above it.
namespace zkf {

using StartupHook = void (*)();

// Registers the automation drive error texts (start-up step 12); none installed: the step is empty.
void SetDriveErrorsHook(StartupHook hook);

}  // namespace zkf
