#pragma once
// Hands the widgets and the panel the modal windows built here (pop-up list, keyboard, password
// prompt, error box). The program calls it once at start.
namespace zkf {

void InstallModalDialogs();

}  // namespace zkf
