// Reads arbitrary bytes as "Languages.csv" and translates texts with every language.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "framework/core/languages/Languages.h"

using namespace zkf;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The per-process path is rewritten with the input bytes on every run.
    static const std::string path = "/tmp/fuzz_languages_" + std::to_string(getpid()) + ".csv";
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);

    // One Languages object is kept across runs, so each Load works on what earlier inputs left
    // behind.
    static Languages languages;
    languages.Load(path);
    languages.SetCheckLocalization(true);
    // The text to translate is at most the first 200 input bytes.
    std::string text(reinterpret_cast<const char*>(data), std::min<size_t>(size, 200));
    // At most the first four languages are selected.
    for (int i = 0; i < languages.Count() && i < 4; ++i) {
        languages.SelectLanguage(i);
        languages.Translate(text);
        // The text is built from the language's own name in angle brackets plus "<Yes>|<No", whose
        // last bracket is left open.
        languages.Translate("<" + languages.Name(i) + "> <Yes>|<No");
    }
    return 0;
}
