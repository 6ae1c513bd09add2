#pragma once
// Machine settings that the original platform took from the system itself. They come from
// the service's environment; tests set them directly.
#include <string>

namespace plat {

// JX_EMBEDDED=1 marks the embedded edition (default off).
bool EmbeddedEdition();
void SetEmbeddedEdition(bool embedded);

// Where fonts are installed for the whole system: a folder fontconfig reads
// (JX_FONT_FOLDER, default /usr/local/share/fonts/jovarex).
std::string SystemFontFolder();
void SetSystemFontFolder(const std::string& folder);

}  // namespace plat
