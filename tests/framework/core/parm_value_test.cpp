/*
 * Checks how a single ZKFparm turns text into values and back for every kind of bound variable. A
 * table of rows gives the type, range, format and input, together with the expected result, the
 * displayed and stored texts, and what ends up in the bound variable. Further tests cover reject
 * lists and input lengths, editing through BeginEdit, EndEdit and CancelEdit, and option lists.
 * They also cover operators, listeners, the JSON from Describe, redefinition through Define, and
 * Define racing with readers of the limits.
 */
#include "tests/framework/core/parm_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <deque>
#include <thread>

using namespace zkf;

namespace {

// Options are matched by index and the list ends at the null pointer; U8Enum rows bind to it.
const char* const kModes[] = {"<Off>", "<On>", "<Auto>", nullptr};

// Order matters: SetTextTable treats every kind before Str as numeric, and Time and Date as the
// kinds from Time on.
enum Kind { I8, U8, I16, U16, I32, U32, F32, F64, U8Enum, Str, StrRej, Addr, Time, Date };

// For text kinds the value is compared only in Time and Date rows, and only when it is zero or
// more; -1 skips the check, since a date's value is a local-time timestamp.
struct Row {
    Kind kind;
    double min, def, max;
    const char* format;
    const char* input;
    bool ok;
    double value;  // numbers: value after the call; texts: ignored
    const char* display;
    const char* stored;
    const char* bound;  // the bound variable afterwards, as text
};

// Storage large enough for any bound variable; texts get 8 bytes to show the bound copy.
struct Bound {
    // 16 bytes aligned to 8 fit every numeric type bound here, up to double.
    alignas(8) unsigned char bytes[16] = {};
    // Eight bytes for texts, so a longer input shows in the variable cut to seven characters plus
    // a terminator: "hello world!!" becomes "hello w".
    char text[8] = {};
};

// Chooses the ZKFparm constructor for the row's kind, always unnamed with id 0. U8 passes a null
// option list and U8Enum passes kModes, StrRej adds the reject list "xyz", and text kinds pass the
// buffer size explicitly.
ZKFparm& MakeParm(ParmWorld& w, const Row& r, Bound& b) {
    switch (r.kind) {
        case I8:
            return w.Make("", r.min, r.def, r.max, reinterpret_cast<int8_t*>(b.bytes), 0u, r.format);
        case U8:
            return w.Make("", r.min, r.def, r.max, reinterpret_cast<uint8_t*>(b.bytes), 0u, nullptr, r.format);
        case U8Enum:
            return w.Make("", r.min, r.def, r.max, reinterpret_cast<uint8_t*>(b.bytes), 0u, kModes, r.format);
        case I16:
            return w.Make("", r.min, r.def, r.max, reinterpret_cast<int16_t*>(b.bytes), 0u, r.format);
        case U16:
            return w.Make("", r.min, r.def, r.max, reinterpret_cast<uint16_t*>(b.bytes), 0u, r.format);
        case I32:
            return w.Make("", r.min, r.def, r.max, reinterpret_cast<int32_t*>(b.bytes), 0u, r.format);
        case U32:
            return w.Make("", r.min, r.def, r.max, reinterpret_cast<uint32_t*>(b.bytes), 0u, r.format);
        case F32:
            return w.Make("", r.min, r.def, r.max, reinterpret_cast<float*>(b.bytes), 0u, r.format);
        case F64:
            return w.Make("", r.min, r.def, r.max, reinterpret_cast<double*>(b.bytes), 0u, r.format);
        case Str:
            return w.Make("", "init", b.text, sizeof b.text, 0u, "%s", nullptr);
        case StrRej:
            return w.Make("", "init", b.text, sizeof b.text, 0u, "%s", "xyz");
        case Addr:
            return w.Make("", "10.0.0.1", b.text, sizeof b.text, 0u, "%N");
        case Time:
            return w.Make("", "120000", b.text, sizeof b.text, 0u, "%T");
        case Date:
            return w.Make("", "010110", b.text, sizeof b.text, 0u, "%D");
    }
    // Reached only for a value outside the enumeration.
    throw std::logic_error("kind");
}

// Reads the bound bytes back as the row's type and prints them with %g, which is why a uint32 of
// 4000000000 shows as "4e+09". Text kinds return at most eight characters, so an unterminated
// buffer is still read within its bounds.
std::string BoundText(const Row& r, const Bound& b) {
    char buf[64];
    // memcpy avoids reading the byte array through a pointer of another type.
    auto num = [&](auto x) {
        memcpy(&x, b.bytes, sizeof x);
        return static_cast<double>(x);
    };
    double v = 0;
    switch (r.kind) {
        case I8:
            v = num(int8_t{});
            break;
        case U8:
        case U8Enum:
            v = num(uint8_t{});
            break;
        case I16:
            v = num(int16_t{});
            break;
        case U16:
            v = num(uint16_t{});
            break;
        case I32:
            v = num(int32_t{});
            break;
        case U32:
            v = num(uint32_t{});
            break;
        case F32:
            v = num(float{});
            break;
        case F64:
            v = num(double{});
            break;
        default:
            return std::string(b.text, strnlen(b.text, sizeof b.text));
    }
    snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

// Out-of-range or malformed input is refused and keeps the default, so "101" against 0..100 keeps
// 5. An empty text or a lone sign counts as 0, with the sign kept in the display, and "on" and
// "off" mean 1 and 0. A 0..0 range leaves only the type's own limits, and integer types cut
// fractions ("1.7" gives 1). Reals are stored with six decimals whatever the display format.
// "2359" gives 23*3600 + 59*60 = 86340 seconds.
const Row kRows[] = {
    // kind, min, def, max, format, input, ok, value, display, stored, bound
    {I32, 0, 5, 100, "%d", "42", true, 42, "42", "42", "42"},
    {I32, 0, 5, 100, "%d", "101", false, 5, "5", "5", "5"},
    {I32, 0, 5, 100, "%d", "abc", false, 5, "5", "5", "5"},
    {I32, 0, 5, 100, "%d", "12abc", false, 5, "5", "5", "5"},
    {I32, 0, 5, 100, "%d", " 7\r", true, 7, "7", "7", "7"},
    {I32, 0, 5, 100, "%d", "", true, 0, "0", "0", "0"},
    {I32, -10, 5, 10, "%d", "-", true, 0, "-0", "0", "0"},
    {I32, -10, 5, 10, "%d", "+", true, 0, "+0", "0", "0"},
    {I32, 0, 5, 100, "%d", "on", true, 1, "1", "1", "1"},
    {I32, 0, 5, 100, "%d", "off", true, 0, "0", "0", "0"},
    {I32, 0, 0, 0, "%d", "123456", true, 123456, "123456", "123456", "123456"},
    {I32, 0, 0, 0, "%d", "3000000000", false, 0, "0", "0", "0"},
    {I32, 0, 0, 0, "", "-17", true, -17, "-17", "-17", "-17"},
    {I8, 0, 0, 0, "%.0lf", "-128", true, -128, "-128", "-128", "-128"},
    {I8, 0, 0, 0, "%.0lf", "-129", false, 0, "0", "0", "0"},
    {U8, 0, 0, 0, "%.0lf", "255", true, 255, "255", "255", "255"},
    {U8, 0, 0, 0, "%.0lf", "300", false, 0, "0", "0", "0"},
    {U8, 0, 0, 1, "%.0lf", "on", true, 1, "1", "1", "1"},
    {U8Enum, 0, 0, 2, "%.0lf", "<Auto>", true, 2, "<Auto>", "2", "2"},
    {U8Enum, 0, 0, 2, "%.0lf", "1", true, 1, "<On>", "1", "1"},
    {U8Enum, 0, 0, 2, "%.0lf", "<Nope>", false, 0, "<Off>", "0", "0"},
    // An option as json/parms lists it, without its brackets.
    {U8Enum, 0, 0, 2, "%.0lf", "On", true, 1, "<On>", "1", "1"},
    {U8Enum, 0, 0, 2, "%.0lf", "on>", false, 0, "<Off>", "0", "0"},
    // An index outside the options falls back to the number.
    {U8Enum, 0, 0, 0, "%.0lf", "7", true, 7, "7", "7", "7"},
    {I16, -100, 0, 100, "%d", "1.7", true, 1, "1", "1", "1"},
    {U16, 0, 0, 0, "%.0lf", "65535", true, 65535, "65535", "65535", "65535"},
    {U32, 0, 0, 0, "%.0lf", "4000000000", true, 4e9, "4000000000", "4000000000", "4e+09"},
    {F64, 0, 1, 10, "%.1lf", "2.5", true, 2.5, "2.5", "2.500000", "2.5"},
    {F64, 0, 1, 10, "%.1lf", "nan", false, 1, "1.0", "1.000000", "1"},
    {F64, 0, 0, 0, "%.1lf", "inf", false, 0, "0.0", "0.000000", "0"},
    {F64, 0, 0, 0, "%.1lf", "1e400", false, 0, "0.0", "0.000000", "0"},
    {F64, 0, 0, 0, "%.1lf", "0x10", false, 0, "0.0", "0.000000", "0"},
    {F64, -5, 0, 5, "%.2lf", "-2.25", true, -2.25, "-2.25", "-2.250000", "-2.25"},
    {F32, 0, 0, 0, "%.1lf", "1e39", false, 0, "0.0", "0.000000", "0"},
    {F32, 0, 0, 0, "%.1lf", "0.5", true, 0.5, "0.5", "0.500000", "0.5"},
    // A format that does not take one number is not used.
    {F64, 0, 0, 0, "%s%s", "1.5", true, 1.5, "1.500000", "1.500000", "1.5"},
    {Str, 0, 0, 0, "", "hello", true, 0, "hello", "hello", "hello"},
    {Str, 0, 0, 0, "", "hello world!!", true, 0, "hello world!!", "hello world!!", "hello w"},
    {StrRej, 0, 0, 0, "", "axbycz", true, 0, "abc", "abc", "abc"},
    {Addr, 0, 0, 0, "", "192.168.0.1", true, 0, "192.168.0.1", "192.168.0.1", "192.168"},
    {Addr, 0, 0, 0, "", "0.1.2.3", false, 0, "10.0.0.1", "10.0.0.1", "10.0.0."},
    {Addr, 0, 0, 0, "", "1.2.3.256", false, 0, "10.0.0.1", "10.0.0.1", "10.0.0."},
    {Addr, 0, 0, 0, "", "192.168.0.1x", false, 0, "10.0.0.1", "10.0.0.1", "10.0.0."},
    {Addr, 0, 0, 0, "", "1.2.3", false, 0, "10.0.0.1", "10.0.0.1", "10.0.0."},
    {Time, 0, 0, 0, "", "2359", true, 86340, "23:59:00", "235900", "235900"},
    {Time, 0, 0, 0, "", "2360", false, 43200, "12:00:00", "120000", "120000"},
    {Time, 0, 0, 0, "", "24", false, 43200, "12:00:00", "120000", "120000"},
    {Date, 0, 0, 0, "", "290208", true, -1, "29/02/08", "290208", "290208"},
    {Date, 0, 0, 0, "", "300208", false, -1, "01/01/10", "010110", "010110"},
    {Date, 0, 0, 0, "", "010107", false, -1, "01/01/10", "010110", "010110"},
    {Date, 0, 0, 0, "", "000000", true, 0, "00/00/00", "000000", "000000"},
};

TEST(parm_value, SetTextTable) {
    ParmWorld w;
    std::deque<Bound> bounds;  // outlive the parameters bound to them
    for (const Row& r : kRows) {
        SCOPED_TRACE(std::string("input '") + r.input + "' format '" + r.format + "' kind " + std::to_string(r.kind));
        Bound& b = bounds.emplace_back();
        // Each row's Bound lives in a deque, whose emplace_back never moves existing elements, so
        // every parameter's variable stays valid as later rows are added.
        ZKFparm& p = MakeParm(w, r, b);
        EXPECT_EQ(p.SetText(r.input), r.ok);
        const bool numeric = r.kind < Str;
        // Value is checked for numeric kinds, and for Time and Date rows whose expected value is
        // not negative.
        if (numeric || (r.kind >= Time && r.value >= 0)) {
            EXPECT_EQ(p.Value(), r.value);
        }
        // Format(true) is the text shown to the user; FormatText(false) is the text written to the
        // group file.
        EXPECT_STREQ(p.Format(true), r.display);
        EXPECT_EQ(p.FormatText(false), r.stored);
        EXPECT_EQ(BoundText(r, b), r.bound);
    }
}

// Date text is day, month and two-digit year. "150324" must equal mktime of 15 March 2024 at local
// midnight: tm_mon counts from 0, tm_year from 1900, and tm_isdst -1 lets mktime decide on summer
// time.
TEST(parm_value, DateValueIsLocalMidnight) {
    ParmWorld w;
    char var[8] = {};
    ZKFparm& p = w.Make("", "000000", var, 0u, "%D");
    ASSERT_TRUE(p.SetText("150324"));
    struct tm tm {};
    tm.tm_mday = 15;
    tm.tm_mon = 2;
    tm.tm_year = 124;
    tm.tm_isdst = -1;
    EXPECT_EQ(p.Value(), static_cast<double>(mktime(&tm)));
}

// Refused characters follow the type and range. An int with minimum 0 refuses signs and the dot,
// while a negative minimum or the 0..0 range lets signs through. A real with minimum 0 refuses
// signs but takes the dot, an address takes only digits and dots, and a time only digits.
TEST(parm_value, RejectListsFollowTheDeclaredRange) {
    ParmWorld w;
    int32_t a = 0, b = 0, c = 0;
    double d = 0, e = 0;
    char addr[16] = {}, time[8] = {};
    struct Case {
        ZKFparm& p;
        const char* refused;
        const char* accepted;
    };
    Case cases[] = {
        {w.Make("", 0, 0, 10, &a, 0u), ".+-x", "0123456789"},
        {w.Make("", -5, 0, 10, &b, 0u), ".", "+-9"},
        {w.Make("", 0, 0, 0, &c, 0u), ".", "+-9"},
        {w.Make("", 0, 0, 10, &d, 0u), "+-", ".9"},
        {w.Make("", -1, 0, 10, &e, 0u), "a", "+-.9"},
        {w.Make("", "", addr, 0u, "%N"), "+-a", ".9"},
        {w.Make("", "", time, 0u, "%T"), "+-.", "09"},
    };
    for (auto& c : cases) {
        for (const char* r = c.refused; *r; ++r) EXPECT_TRUE(c.p.IsRejectedChar(*r)) << *r;
        for (const char* a = c.accepted; *a; ++a) EXPECT_FALSE(c.p.IsRejectedChar(*a)) << *a;
    }
    // Input lengths: 15 for an address (four groups of three digits plus three dots), 6 for a
    // time, 20 for an int.
    EXPECT_EQ(cases[5].p.InputLength(), 15u);
    EXPECT_EQ(cases[6].p.InputLength(), 6u);
    EXPECT_EQ(cases[0].p.InputLength(), 20u);
}

// During an edit SetText changes the shown text at once, even when refused. The variable is
// written only by EndEdit, and CancelEdit brings back the value from before BeginEdit.
TEST(parm_value, EditingKeepsTypedStateAndCancelRestores) {
    ParmWorld w;
    int16_t var = 0;
    ZKFparm& p = w.Make("", 1, 5, 50, &var, 0u, "%d");
    p.BeginEdit();
    EXPECT_FALSE(p.SetText("-"));  // 0 is outside 1..50, but the typed sign stays visible
    EXPECT_STREQ(p.Format(true), "-0");
    EXPECT_EQ(var, 5);
    p.CancelEdit();
    EXPECT_STREQ(p.Format(true), "5");

    p.BeginEdit();
    EXPECT_TRUE(p.SetText("42"));
    EXPECT_EQ(var, 5) << "the variable is written at the end of the edit";
    var = 7;  // a direct change while editing is not read
    EXPECT_STREQ(p.Format(true), "42");
    p.EndEdit();
    EXPECT_EQ(var, 42);
}

// Outside an edit a refused address is dropped at once; during an edit it stays as typed until
// CancelEdit, and the variable never sees it.
TEST(parm_value, RefusedAddressStaysVisibleOnlyWhileEditing) {
    ParmWorld w;
    char var[16] = {};
    ZKFparm& p = w.Make("", "10.0.0.1", var, 0u, "%N");
    EXPECT_FALSE(p.SetText("10.0.0."));
    EXPECT_EQ(p.Text(), "10.0.0.1");
    p.BeginEdit();
    EXPECT_FALSE(p.SetText("10.0.0."));
    EXPECT_EQ(p.Text(), "10.0.0.");
    p.CancelEdit();
    EXPECT_EQ(p.Text(), "10.0.0.1");
    EXPECT_STREQ(var, "10.0.0.1");
}

// With an option list, a text parameter's Value is the index of the matching option, 1 for
// "green"; text matching no option is still stored as given.
TEST(parm_value, TextWithOptionsStoresTheOption) {
    ParmWorld w;
    char var[16] = {};
    const char* const opts[] = {"red", "green", nullptr};
    ZKFparm& p = w.Make("", "red", var, 0u, opts);
    EXPECT_TRUE(p.SetText("green"));
    EXPECT_EQ(p.Value(), 1);
    EXPECT_STREQ(var, "green");
    EXPECT_TRUE(p.SetText("blue")) << "a text with options still takes free text";
    EXPECT_STREQ(var, "blue");
}

// Made with only a null option list and an id, the parameter is a U8 percentage: 100 is accepted
// and 101 refused. ResetToDefault writes the default back to the variable, SetDouble refuses NaN
// and keeps the old value, and an empty text counts as zero.
TEST(parm_value, PercentageAndResetAndZero) {
    ParmWorld w;
    ZKFparm& pct = w.Make("", static_cast<ZKFparm::OptionList>(nullptr), 0u);
    EXPECT_EQ(pct.Type(), ParmType::U8);
    EXPECT_TRUE(pct.IsZero());
    EXPECT_FALSE(pct.SetText("101"));
    EXPECT_TRUE(pct.SetText("100"));
    EXPECT_FALSE(pct.IsZero());
    double d = 0;
    ZKFparm& dp = w.Make("", 0, 3, 10, &d, 0u);
    dp.SetDouble(9);
    dp.ResetToDefault();
    EXPECT_EQ(d, 3);
    EXPECT_FALSE(dp.SetDouble(NAN));
    EXPECT_EQ(d, 3);
    char s[8] = {};
    ZKFparm& sp = w.Make("", "", s, 0u, "%s");
    EXPECT_TRUE(sp.IsZero());
}

// Against integers, 2.7 is cut to 2 for comparisons, and integer arithmetic cuts the result: 1 +
// 2.7 gives 3 and 3 * 2.7 = 8.1 gives 8. Against a double the product stays 5.4. q has no bound
// variable, holds its value itself, and equals p until set to 1.
TEST(parm_value, OperatorsTruncate) {
    ParmWorld w;
    double d = 0;
    ZKFparm& p = w.Make("", 0, 2.7, 0, &d, 0u);
    ZKFparm& q = w.Make("", 0, 2.7, 0, static_cast<double*>(nullptr), 0u);
    EXPECT_TRUE(3 != p);
    EXPECT_FALSE(2 != p);
    EXPECT_TRUE(1 < p);
    EXPECT_FALSE(2 < p);
    EXPECT_TRUE(3 > p);
    EXPECT_EQ(1 + p, 3);
    EXPECT_EQ(3 * p, 8);
    EXPECT_EQ(p * 3, 8);
    EXPECT_DOUBLE_EQ(2.0 * p, 5.4);
    EXPECT_DOUBLE_EQ(p * 2.0, 5.4);
    EXPECT_TRUE(true && p);
    EXPECT_TRUE(p && 1);
    EXPECT_FALSE(p && 0);
    EXPECT_FALSE(p != q);
    q.SetDouble(1);
    EXPECT_TRUE(p != q);
    char s[8] = {};
    ZKFparm& t = w.Make("", "abc", s, 0u, "%s");
    EXPECT_TRUE(t == "abc");
    EXPECT_FALSE(t == "abd");
}

// Listeners run only when SetText is told to notify, and stop after RemoveListener with the token
// that AddListener returned.
TEST(parm_value, ListenersOnlyWhenAsked) {
    ParmWorld w;
    int32_t v = 0;
    ZKFparm& p = w.Make("", 0, 0, 0, &v, 0u);
    int calls = 0;
    int token = p.AddListener([&](ZKFparm&) { ++calls; });
    p.SetText("1", true);
    p.SetText("2", false);
    EXPECT_EQ(calls, 1);
    p.RemoveListener(token);
    p.SetText("3", true);
    EXPECT_EQ(calls, 1);
}

struct DescribeRow {
    const char* what;
    std::function<ZKFparm&(ParmWorld&)> make;
    const char* json;
};

// The variables are static because the row lambdas capture nothing and so can reach only objects
// with static storage.
TEST(parm_value, DescribeTable) {
    static int32_t i = 0;
    static uint16_t u = 0;
    static uint8_t e = 0;
    static double d = 0;
    static char s[32] = {};
    static const char* const opts[] = {"<Off>", "<On>", nullptr};
    // Expected JSON uses CRLF line ends, and min and max appear only for a declared range. An
    // unsigned parameter declared -3..-3 reports min 0 and no max, and options lose their angle
    // brackets. Reals print with six decimals, and strings escape quotes, backslashes and control
    // characters.
    const DescribeRow rows[] = {
        {"signed", [](ParmWorld& w) -> ZKFparm& { return w.Make("Grp.Int", -5, 1, 9, &i, 0u, "%d"); },
         "{\r\n\"group\": \"Grp\",\r\n\"id\": \"Grp.Int\",\r\n\"value\": 1,\r\n\"type\": \"int\",\r\n"
         "\"min\": -5,\r\n\"max\": 9,\r\n\"default\": 1\r\n}"},
        {"signed without range", [](ParmWorld& w) -> ZKFparm& { return w.Make("Grp.I0", 0, 1, 0, &i, 0u); },
         "{\r\n\"group\": \"Grp\",\r\n\"id\": \"Grp.I0\",\r\n\"value\": 1,\r\n\"type\": \"int\",\r\n"
         "\"default\": 1\r\n}"},
        {"unsigned with a negative minimum",
         [](ParmWorld& w) -> ZKFparm& { return w.Make("Grp.U", -3, 4, -3, &u, 0u); },
         "{\r\n\"group\": \"Grp\",\r\n\"id\": \"Grp.U\",\r\n\"value\": 4,\r\n\"type\": \"int\",\r\n"
         "\"min\": 0,\r\n\"default\": 4\r\n}"},
        {"enumeration", [](ParmWorld& w) -> ZKFparm& { return w.Make("Grp.E", 0, 1, 1, &e, 0u, opts, "%.0lf"); },
         "{\r\n\"group\": \"Grp\",\r\n\"id\": \"Grp.E\",\r\n\"value\": 1,\r\n\"type\": \"enum\",\r\n"
         "\"default\": 1,\r\n\"options\": [\"Off\",\"On\"]\r\n\r\n}"},
        {"real", [](ParmWorld& w) -> ZKFparm& { return w.Make("Grp.D", 0, 0.5, 2, &d, 0u, "%.1lf"); },
         "{\r\n\"group\": \"Grp\",\r\n\"id\": \"Grp.D\",\r\n\"value\": 0.500000,\r\n\"type\": \"real\",\r\n"
         "\"min\": 0.000000,\r\n\"max\": 2.000000,\r\n\"default\": 0.500000\r\n}"},
        {"string with quotes", [](ParmWorld& w) -> ZKFparm& { return w.Make("Grp.S", "a\"b\\c\x01", s, 0u, "%s"); },
         "{\r\n\"group\": \"Grp\",\r\n\"id\": \"Grp.S\",\r\n\"value\": \"a\\\"b\\\\c\\u0001\",\r\n"
         "\"type\": \"string\",\r\n\"default\": \"a\\\"b\\\\c\\u0001\"\r\n}"},
    };
    for (const auto& r : rows) {
        // A fresh ParmWorld per row gives each parameter its own registry.
        ParmWorld w;
        std::string out;
        r.make(w).Describe(out);
        EXPECT_EQ(out, r.json) << r.what;
    }
}

// Define rebuilds the parameter from a remote description. The option list ends at the first empty
// string, so "ignored" is dropped and three options remain, and the value text "<B>" selects index
// 1.
TEST(parm_value, DefineRedefinesFromARemoteDescription) {
    ParmWorld w;
    ZKFparm& p = w.Make("", "", 0u, "%s");
    p.Define(ParmType::U8, 0, 0, 0, 2, "<B>", "", "%.0lf", "", {"<A>", "<B>", "<C>", "", "ignored"});
    EXPECT_EQ(p.Type(), ParmType::U8);
    EXPECT_EQ(p.OptionCount(), 3u);
    EXPECT_EQ(p.Value(), 1);
    EXPECT_STREQ(p.Format(true), "<B>");
    // A hostile remote format is never handed to printf.
    p.Define(ParmType::Double, 0, 0, 0, 0, "2", "", "%n%s", "", {});
    // The remote format is discarded and the double is shown with six decimals instead.
    EXPECT_STREQ(p.Format(true), "2.000000");
}

// The printer link narrows a width limit from its own thread while the panel reads the limits;
// a thread-sanitizer build reports any unguarded field here.
TEST(parm_value, DefineWhileAnotherThreadReadsTheLimits) {
    ParmWorld w;
    int32_t width = 0;
    ZKFparm& p = w.Make("", 100, 500, 1000, &width, 0u, "%.0lf");
    std::atomic<bool> done{false};
    // The link thread redefines the parameter 2000 times, switching the maximum between 800 and
    // 1000 while passing back its current value, default, format and reject list.
    std::thread link([&] {
        for (int i = 0; i < 2000; ++i) {
            const double max = i % 2 ? 1000 : 800;
            p.Define(ParmType::I32, p.Value(), 100, p.Default(), max, "500", "", p.FormatString(), p.RejectList(), {});
        }
        done = true;
    });
    bool consistent = true;
    // Each read of the limits must see one whole definition; the loop stops at the first
    // inconsistency or once the link thread is done.
    while (!done && consistent) {
        const double max = p.Maximum();
        consistent = p.Minimum() == 100 && (max == 800 || max == 1000) && p.Type() == ParmType::I32 &&
                     p.DisplayOffset() == 0 && p.InputLength() == 20 && !p.IsRejectedChar('5') &&
                     std::strcmp(p.Format(true), "500") == 0;
    }
    link.join();
    EXPECT_TRUE(consistent);
    // The redefinitions keep the value, so the variable ends at 500.
    EXPECT_EQ(width, 500);
}

}  // namespace
