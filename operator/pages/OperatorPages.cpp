#include "operator/pages/OperatorPages.h"

#include "operator/pages/ImagePropertiesPage.h"
#include "operator/pages/MainPage.h"
#include "operator/pages/SettingsPage.h"
#include "operator/pages/StartupPage.h"

namespace jx {

void RegisterOperatorPages() {
    // Constructed on first use, in the registry's order; they live as long as the program.
    static UI_PAGE_StartupPage startup;
    static UI_PAGE_MainPage main;
    static UI_PAGE_Settings settings;
    static UI_PAGE_ImageProperties imageProperties;
}

}  // namespace jx
