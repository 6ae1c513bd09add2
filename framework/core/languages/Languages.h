#pragma once
// The language table: every text the operator sees is written in the first language with
// its translatable parts in angle brackets ("<Delete job?>"); Translate replaces each part
// by its text in the current language from "Languages.csv".
#include <atomic>
#include <cstdint>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace zkf {

class Languages {
public:
    static constexpr int kMaxLanguages = 255;
    static constexpr size_t kMaxLineBytes = 1023;
    static constexpr size_t kMaxLanguageEntryChars = 79;

    // Colours Translate returns under the localization check (RGB in the low three bytes).
    static constexpr int32_t kColourComplete = 65793;  // every part found: almost black
    static constexpr int32_t kColourIncomplete = 255;  // a part missing, or no closing ">": red
    static constexpr int32_t kColourUnmarked = 25760;  // no brackets at all: dark orange

    // Clears the table and the current language and reads the file; a missing or
    // unreadable file leaves no languages. False when the file could not be read.
    bool Load(const std::string& path = "Languages.csv");

    // Clamped to 0 .. count - 1; returns the index used.
    int SelectLanguage(int index);

    // Replaces each "<key>" by its text in the current language ("|" is a line break);
    // a key missing from the table shows as itself. Returns 0, or a colour with the
    // localization check on.
    int32_t Translate(std::string_view text, std::wstring* out) const;
    std::wstring Translate(std::string_view text) const;

    // The text without its "<" and ">" characters.
    static std::string StripBrackets(std::string_view text);

    void SetCheckLocalization(bool check) { checkLocalization_.store(check); }
    bool CheckLocalization() const { return checkLocalization_.load(); }

    int Count() const;
    int Current() const;
    size_t EntryCount() const;
    std::string Name(int language) const;          // from line 1
    std::wstring DisplayName(int language) const;  // from line 2
    std::string MenuText(int language) const;      // "<name>", for a language menu

private:
    struct Entry {
        std::string key;                  // as written between the brackets, remark included
        std::vector<std::wstring> texts;  // one per language
    };

    struct Table {
        std::vector<std::string> names;
        std::vector<std::wstring> displayNames;
        std::vector<Entry> entries;  // sorted by key, byte-wise
    };

    static Table Parse(std::string_view contents);
    const Entry* Find(std::string_view key) const;

    mutable std::shared_mutex mutex_;
    Table table_;
    int current_ = 0;
    std::atomic<bool> checkLocalization_{false};
};

// The program's language table, built on first use and never destroyed.
Languages& TheLanguages();

}  // namespace zkf
