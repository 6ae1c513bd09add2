/*
 * Loads the language table from a comma-separated file and answers translation requests against
 * it. Load reads the file, Parse builds a new Table without holding the lock, and the finished
 * table is swapped in under the exclusive lock with the current language reset to 0. Lookups read
 * that table under a shared lock, so a reload never exposes a half-built table. Entries are sorted
 * by key so that Find can binary-search them.
 */
#include "framework/core/languages/Languages.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>

#include "framework/core/log/ZKFlog.h"
#include "framework/core/util/Utf8Text.h"

namespace zkf {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Splits at "\n" and drops one trailing "\r", so both line endings parse alike; each line is cut
// to kMaxLineBytes by CutUtf8. A final "\n" adds no empty line, but blank lines inside the file
// stay as empty views.
std::vector<std::string_view> SplitLines(std::string_view contents) {
    std::vector<std::string_view> lines;
    while (!contents.empty()) {
        size_t end = contents.find('\n');
        std::string_view line = contents.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(CutUtf8(line, Languages::kMaxLineBytes));
        if (end == std::string_view::npos) break;
        contents.remove_prefix(end + 1);
    }
    return lines;
}

// Returns at most limit columns, and text after the last kept column is dropped rather than merged
// into it: "a,b,c" with limit 2 gives "a" and "b". A line without separators gives one column, so
// a nonzero limit always yields at least one.
std::vector<std::string_view> SplitColumns(std::string_view line, std::string_view separators, size_t limit) {
    std::vector<std::string_view> columns;
    while (columns.size() < limit) {
        size_t end = line.find_first_of(separators);
        columns.push_back(line.substr(0, end));
        if (end == std::string_view::npos) break;
        line.remove_prefix(end + 1);
    }
    return columns;
}

// Texts in every column use "|" for a line break.
std::wstring ColumnText(std::string_view column) {
    std::wstring text = Utf8ToWide(column);
    std::replace(text.begin(), text.end(), L'|', L'\n');
    return text;
}

LogSourceId SystemSource() {
    static const LogSourceId source = TheLog().RegisterSource("System");
    return source;
}

}  // namespace

Languages& TheLanguages() {
    // Created with new and never deleted, so callers running during static destruction still find
    // it.
    static Languages* languages = new Languages;
    return *languages;
}

Languages::Table Languages::Parse(std::string_view contents) {
    Table table;
    if (contents.substr(0, kByteOrderMark.size()) == kByteOrderMark) contents.remove_prefix(kByteOrderMark.size());
    std::vector<std::string_view> lines = SplitLines(contents);
    if (lines.empty() || lines[0].empty()) return table;

    for (std::string_view name : SplitColumns(lines[0], ",;", kMaxLanguages)) table.names.emplace_back(name);
    const size_t count = table.names.size();
    std::vector<std::string_view> displays;
    if (lines.size() > 1) displays = SplitColumns(lines[1], ",;", count);
    for (size_t i = 0; i < count; ++i)
        table.displayNames.push_back(ColumnText(i < displays.size() ? displays[i] : table.names[i]));

    // The languages themselves come first, so a language menu can show "<name>".
    for (size_t i = 0; i < count; ++i) {
        std::wstring text = table.displayNames[i];
        // Every language gets the same text for this entry. The first language shows its display
        // name; later ones show "display - name", so display "Deutsch" with name "German" gives
        // "Deutsch - German". The text is cut to kMaxLanguageEntryChars wide characters.
        if (i > 0) text += L" - " + Utf8ToWide(table.names[i]);
        if (text.size() > kMaxLanguageEntryChars) text.resize(kMaxLanguageEntryChars);
        table.entries.push_back(Entry{table.names[i], std::vector<std::wstring>(count, text)});
    }

    for (size_t n = 2; n < lines.size(); ++n) {
        // Lines from the third on are texts, split on "," only, with at most one column per
        // language.
        std::vector<std::string_view> columns = SplitColumns(lines[n], ",", count);
        // Skips lines whose first column is empty, blank lines included.
        if (columns[0].empty()) continue;
        Entry entry{std::string(columns[0]), {}};
        // The key keeps all of column 1, but the first language shows only what comes before "#".
        // So "<Delete#job list>" finds this entry and shows "Delete".
        std::wstring shown = ColumnText(columns[0].substr(0, columns[0].find('#')));
        entry.texts.reserve(count);
        entry.texts.push_back(shown);
        for (size_t i = 1; i < count; ++i)
            entry.texts.push_back(i < columns.size() && !columns[i].empty() ? ColumnText(columns[i]) : shown);
        table.entries.push_back(std::move(entry));
    }
    // Stable: of two equal keys the first in the file is the one found.
    std::stable_sort(table.entries.begin(), table.entries.end(),
                     [](const Entry& a, const Entry& b) { return a.key < b.key; });
    return table;
}

bool Languages::Load(const std::string& path) {
    std::string contents;
    bool readable = false;
    // Read in binary mode so the stream leaves "\r" for SplitLines. If the file cannot be opened
    // or the read fails, readable stays false and an empty table is installed.
    if (std::ifstream file{path, std::ios::binary}) {
        std::ostringstream buffer;
        buffer << file.rdbuf();
        readable = !file.bad();
        if (readable) contents = std::move(buffer).str();
    }
    Table table = readable ? Parse(contents) : Table{};
    const size_t languages = table.names.size();
    // Parse gives each language an entry of its own, so entries never number fewer than names, and
    // this count leaves those entries out.
    const size_t texts = table.entries.size() - languages;
    {
        // Only the swap blocks readers. Resetting current_ keeps it within the new table's range.
        std::unique_lock lock(mutex_);
        table_ = std::move(table);
        current_ = 0;
    }
    if (readable)
        TheLog().Write(SystemSource(), "%s loaded: %zu languages, %zu texts", path.c_str(), languages, texts);
    else
        TheLog().Write(SystemSource(), "%s not loaded: texts stay untranslated", path.c_str());
    return readable;
}

int Languages::SelectLanguage(int index) {
    std::unique_lock lock(mutex_);
    const int count = static_cast<int>(table_.names.size());
    // With no languages the upper bound is max(-1, 0) = 0, so any index becomes 0; with 3
    // languages, 7 becomes 2.
    current_ = std::clamp(index, 0, std::max(count - 1, 0));
    return current_;
}

// The caller must hold mutex_. lower_bound returns the first of several equal keys, which the
// stable sort left as the earliest in the file.
const Languages::Entry* Languages::Find(std::string_view key) const {
    auto it = std::lower_bound(table_.entries.begin(), table_.entries.end(), key,
                               [](const Entry& entry, std::string_view k) { return entry.key < k; });
    return it != table_.entries.end() && it->key == key ? &*it : nullptr;
}

int32_t Languages::Translate(std::string_view text, std::wstring* out) const {
    const bool check = CheckLocalization();
    out->clear();
    // Text without "<" is copied unchanged, without taking the lock.
    if (text.find('<') == std::string_view::npos) {
        AppendUtf8AsWide(text, out);
        return check ? kColourUnmarked : 0;
    }

    std::shared_lock lock(mutex_);
    bool complete = true;
    size_t pos = 0;
    // Each "<" pairs with the next ">" after it, so "<a<b>" looks up the key "a<b".
    for (size_t open; (open = text.find('<', pos)) != std::string_view::npos;) {
        AppendUtf8AsWide(text.substr(pos, open - pos), out);
        size_t close = text.find('>', open + 1);
        // Without a closing ">", everything translated so far is discarded and the whole text is
        // shown raw, brackets included: "Delete <Job>? <x" shows exactly so.
        if (close == std::string_view::npos) {
            out->clear();
            AppendUtf8AsWide(text, out);
            return check ? kColourIncomplete : 0;
        }
        std::string_view key = text.substr(open + 1, close - open - 1);
        if (const Entry* entry = Find(key)) {
            // Whenever an entry exists, current_ is below the language count, and every entry
            // holds one text per language, so this index is in range.
            out->append(entry->texts[static_cast<size_t>(current_)]);
        } else {
            // An unknown key is shown as written, remark included, with "|" turned into a line
            // break.
            out->append(ColumnText(key));
            complete = false;
        }
        pos = close + 1;
    }
    AppendUtf8AsWide(text.substr(pos), out);
    if (!check) return 0;
    return complete ? kColourComplete : kColourIncomplete;
}

std::wstring Languages::Translate(std::string_view text) const {
    std::wstring out;
    Translate(text, &out);
    return out;
}

std::string Languages::StripBrackets(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != '<' && c != '>') out.push_back(c);
    return out;
}

int Languages::Count() const {
    std::shared_lock lock(mutex_);
    return static_cast<int>(table_.names.size());
}

int Languages::Current() const {
    std::shared_lock lock(mutex_);
    return current_;
}

size_t Languages::EntryCount() const {
    std::shared_lock lock(mutex_);
    return table_.entries.size();
}

std::string Languages::Name(int language) const {
    std::shared_lock lock(mutex_);
    if (language < 0 || static_cast<size_t>(language) >= table_.names.size()) return {};
    return table_.names[static_cast<size_t>(language)];
}

std::wstring Languages::DisplayName(int language) const {
    std::shared_lock lock(mutex_);
    if (language < 0 || static_cast<size_t>(language) >= table_.displayNames.size()) return {};
    return table_.displayNames[static_cast<size_t>(language)];
}

std::string Languages::MenuText(int language) const {
    std::string name = Name(language);
    // The result is the key of the language's own entry built by Parse, so translating it gives
    // that language's menu text. An out-of-range language gives an empty string rather than "<>".
    return name.empty() ? std::string{} : "<" + name + ">";
}

}  // namespace zkf
