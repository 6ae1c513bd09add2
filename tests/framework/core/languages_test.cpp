/*
 * Tests for the translation table and the UTF-8 helpers it relies on. The fixture writes a CSV to
 * a per-process temp file and asserts that Load accepts it; each test then selects a language and
 * translates text whose keys stand in angle brackets. The two first rows of the table name the
 * languages, and each later row holds a key followed by one column per language, with language 0
 * showing the key's own text. Translate returns a colour that is 0 whenever localization checking
 * is off.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "framework/core/languages/Languages.h"
#include "framework/core/util/Utf8Text.h"

using namespace zkf;

namespace fs = std::filesystem;

namespace {

class LanguagesTest : public ::testing::Test {
protected:
    // The process id in the name keeps test binaries run at the same time from sharing one file;
    // TearDown removes it.
    void SetUp() override { path_ = fs::temp_directory_path() / ("languages_" + std::to_string(getpid()) + ".csv"); }
    void TearDown() override { fs::remove(path_); }

    void LoadCsv(const std::string& contents) {
        // The temporary stream is closed at the end of this statement, so the whole file is on
        // disk before Load reads it. A failed ASSERT here returns only from LoadCsv, not from the
        // calling test.
        std::ofstream(path_, std::ios::binary) << contents;
        ASSERT_TRUE(languages_.Load(path_.string()));
    }

    fs::path path_;
    Languages languages_;
};

// A file as the original platform wrote it: byte-order mark, CRLF and ";" on the first two lines.
const char kTable[] =
    "\xEF\xBB\xBF"
    "English;Deutsch;Fran\xC3\xA7"
    "ais\r\n"
    "English;Deutsch;Fran\xC3\xA7"
    "ais\r\n"
    "Yes,Ja,Oui\r\n"
    "Delete job?,Auftrag l\xC3\xB6schen?,\r\n"
    "Open#door,\xC3\x96"
    "ffnen,Ouvrir\r\n"
    "Open#file,Datei \xC3\xB6"
    "ffnen\r\n"
    "Two|lines,Zwei|Zeilen,Deux|lignes\r\n";

// One Translate call: the language to select, whether localization checking is on, the input, the
// expected wide text and the colour Translate must return.
struct TranslateCase {
    int language;
    bool check;
    const char* text;
    const wchar_t* expected;
    int32_t colour;
};

TEST_F(LanguagesTest, TranslatesBracketedParts) {
    LoadCsv(kTable);
    EXPECT_EQ(languages_.Count(), 3);
    // Read together, the cases show the rules: an empty or missing column falls back to the key, a
    // remark after '#' is never shown, '|' inside brackets becomes a line break but stays as it is
    // outside them, one unclosed '<' leaves the whole text unchanged, and keys match
    // case-sensitively. Under checking, fully translated text gives complete, any unknown key or
    // unclosed bracket gives incomplete, and text without brackets gives unmarked.
    const TranslateCase cases[] = {
        {1, false, "<Yes>", L"Ja", 0},
        {1, true, "Job 3: <Delete job?> <Yes>", L"Job 3: Auftrag l\u00F6schen? Ja", Languages::kColourComplete},
        {2, true, "<Delete job?>", L"Delete job?", Languages::kColourComplete},  // empty column
        {2, false, "<Open#file>", L"Open", 0},                                   // missing column
        {0, false, "<Open#door>", L"Open", 0},                                   // remark not shown
        {1, false, "<Open#door>/<Open#file>", L"\u00D6ffnen/Datei \u00F6ffnen", 0},
        {2, false, "<Two|lines>", L"Deux\nlignes", 0},
        {1, true, "<Missing one>|<Missing two>", L"Missing one|Missing two", Languages::kColourIncomplete},
        {1, true, "<Yes> <New|text>", L"Ja New\ntext", Languages::kColourIncomplete},
        {1, true, "a < b <Yes", L"a < b <Yes", Languages::kColourIncomplete},
        {1, false, "a <Yes> <b", L"a <Yes> <b", 0},
        {1, true, "No brackets", L"No brackets", Languages::kColourUnmarked},
        {1, false, "No brackets", L"No brackets", 0},
        {1, true, "<yes>", L"yes", Languages::kColourIncomplete},  // keys are exact
        {1, false, "<>", L"", 0},
        // The languages themselves, for a language menu.
        {0, false, "<English>", L"English", 0},
        {0, false, "<Deutsch>", L"Deutsch - Deutsch", 0},
        {1, false,
         "<Fran\xC3\xA7"
         "ais>",
         L"Fran\u00E7ais - Fran\u00E7ais", 0},
    };
    for (const TranslateCase& c : cases) {
        EXPECT_EQ(languages_.SelectLanguage(c.language), c.language);
        languages_.SetCheckLocalization(c.check);
        // Starting from a non-empty value shows that Translate replaces the output rather than
        // appending to it.
        std::wstring out = L"stale";
        EXPECT_EQ(languages_.Translate(c.text, &out), c.colour) << c.text;
        EXPECT_EQ(out, c.expected) << c.text;
    }
}

TEST_F(LanguagesTest, LanguageNamesHaveNoByteOrderMarkOrLineEnd) {
    LoadCsv(kTable);
    // Names come from the first row with the byte-order mark and the CRLF removed; an index past
    // the last language gives an empty name.
    EXPECT_EQ(languages_.Name(0), "English");
    EXPECT_EQ(languages_.Name(2),
              "Fran\xC3\xA7"
              "ais");
    EXPECT_EQ(languages_.DisplayName(2), L"Fran\u00E7ais");
    EXPECT_EQ(languages_.MenuText(1), "<Deutsch>");
    EXPECT_EQ(languages_.Name(3), "");
}

TEST_F(LanguagesTest, SelectLanguageClamps) {
    LoadCsv(kTable);
    // Out-of-range indexes clamp to 0 or to the last language, Count() minus one, here 2.
    EXPECT_EQ(languages_.SelectLanguage(-4), 0);
    EXPECT_EQ(languages_.SelectLanguage(2), 2);
    EXPECT_EQ(languages_.SelectLanguage(9), 2);
    LoadCsv(kTable);
    EXPECT_EQ(languages_.Current(), 0);  // a new load starts from the first language
}

TEST_F(LanguagesTest, MissingFileShowsKeysWithoutBrackets) {
    // A failed load leaves no languages, so every selection clamps to 0 and bracketed keys come
    // out with their brackets removed and marked incomplete.
    EXPECT_FALSE(languages_.Load(path_.string() + ".missing"));
    EXPECT_EQ(languages_.Count(), 0);
    EXPECT_EQ(languages_.SelectLanguage(3), 0);
    languages_.SetCheckLocalization(true);
    std::wstring out;
    EXPECT_EQ(languages_.Translate("<Delete job?>|<Yes>", &out), Languages::kColourIncomplete);
    EXPECT_EQ(out, L"Delete job?|Yes");
}

TEST_F(LanguagesTest, OverlongLinesAndExtraColumnsAreCutSafely) {
    std::string longText(1100, 'x');
    longText.replace(1017, 2, "\xC3\xA9");  // after "Long,", an "é" across the 1023-byte limit
    std::string csv = "A,B\nA,B\nLong," + longText + "\nKey,one,two,three,four\n";
    LoadCsv(csv);
    languages_.SelectLanguage(1);
    // The cell starts after the 5 bytes of "Long,", so the character's first byte is byte 1023 of
    // the line (5 + 1017 + 1) and its second lies past the limit; the cut drops the whole
    // character and leaves 1017 x's.
    std::wstring translated = languages_.Translate("<Long>");
    EXPECT_EQ(translated, std::wstring(1017, L'x'));
    // Columns beyond the two languages are ignored, and a key holding the column separator can
    // never match, so it is shown as written.
    EXPECT_EQ(languages_.Translate("<Key>"), L"one");
    EXPECT_EQ(languages_.Translate("<Key,one>"), L"Key,one");
}

TEST_F(LanguagesTest, MoreThan255LanguagesKeepsTheFirst255) {
    std::string names;
    for (int i = 0; i < 300; ++i) names += i ? ",x" : "x";
    LoadCsv(names + "\n" + names + "\nKey\n");
    // Columns past the limit are dropped and index 254 still selects; the Key row has no column
    // for it, so the key itself is shown.
    EXPECT_EQ(languages_.Count(), Languages::kMaxLanguages);
    languages_.SelectLanguage(254);
    EXPECT_EQ(languages_.Translate("<Key>"), L"Key");
}

TEST(LanguagesStrip, RemovesAngleBrackets) {
    EXPECT_EQ(Languages::StripBrackets("<Delete job?> 3 <Yes>"), "Delete job? 3 Yes");
    // Each '<' and '>' is removed even when unpaired, so "a > b" keeps both spaces.
    EXPECT_EQ(Languages::StripBrackets("a > b"), "a  b");
}

TEST(LanguagesUtf8, InvalidBytesBecomeReplacementCharacters) {
    EXPECT_EQ(Utf8ToWide("a\xC3\xA9"
                         "b"),
              L"a\u00E9b");
    EXPECT_EQ(Utf8ToWide("\xF0\x9F\x98\x80"), L"\U0001F600");
    // A byte that cannot start a valid sequence becomes one replacement character, and decoding
    // goes on with the next byte.
    EXPECT_EQ(Utf8ToWide("a\xFF"
                         "b"),
              L"a\uFFFD"
              "b");
    EXPECT_EQ(Utf8ToWide("a\xC3"), L"a\uFFFD");
    EXPECT_EQ(Utf8ToWide("\xC0\xAF"), L"\uFFFD");  // over-long form
    EXPECT_EQ(WideToUtf8(L"a\u00E9\U0001F600"), "a\xC3\xA9\xF0\x9F\x98\x80");
    // CutUtf8 keeps at most the given number of bytes but never splits a character: a limit of 3
    // would end inside the final two-byte character, so only "ab" remains.
    EXPECT_EQ(CutUtf8("ab\xC3\xA9", 3), "ab");
    EXPECT_EQ(CutUtf8("ab\xC3\xA9", 4), "ab\xC3\xA9");
}

}  // namespace
