/*
 * Tests how MessageTable picks a template for an error record and expands its escapes. A table of
 * cases runs through one parameterized test that registers templates, formats a record and
 * compares text, identifier and flags. Further tests cover the registration helpers, copying of
 * template text, the 511-byte cut, FormatInto, the framework messages and dumping to a file. The
 * raising tests share the global TheMessageTable and the main post queue, so each opens the queue
 * through OpenMainQueue, which frees any posted error left behind.
 */
#include "framework/core/messages/MessageTable.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "framework/core/application/ZKFapp.h"
#include "framework/core/languages/Languages.h"
#include "framework/core/log/ZKFlog.h"
#include "framework/core/messages/FrameworkMessages.h"
#include "framework/core/messages/RaiseError.h"
#include "framework/core/util/Utf8Text.h"
#include "platform/os/PostQueue.h"

using namespace zkf;

namespace {

// Reports unit id 3 named "X1" with axis names for 0 and 1 only, returning nullptr for any other
// axis. The expected strings "<X1 unit>" and "<X1:Feed unit>" are built from these values.
class FakeDrive : public MessageUnit {
public:
    uint32_t MessageUnitId() const override { return 3; }
    const char* MessageUnitName() const override { return "X1"; }
    const char* MessageAxisName(int32_t axis) const override {
        static const char* const names[] = {"Lift", "Feed"};
        return axis >= 0 && axis < 2 ? names[axis] : nullptr;
    }
};

const FakeDrive kDrive;
// In the registration test, templates registered with this unit store unit 0xFFFFFFFF and no unit
// name.
const MessageUnit* const kAny = MessageUnit::Any();

// Mirrors the arguments of AddMessage. The cases use a nullptr unit with axis -1 for plain
// templates and kAny with axis -2 for templates that accept any axis.
struct TemplateSpec {
    const MessageUnit* unit;
    int32_t axis;
    int32_t code;
    uint32_t v1, v2, v3;
    const char* text;
    uint32_t flags;
};

// The record keeps its default unit and axis. The custom text defaults to an empty string, which
// the cases show adds nothing to the output.
ErrorRecord Raised(int32_t code, uint32_t v1 = 0, uint32_t v2 = 0, uint32_t v3 = 0, const char* custom = "") {
    ErrorRecord r;
    r.code = code;
    r.value1 = v1;
    r.value2 = v2;
    r.value3 = v3;
    r.text = custom;
    return r;
}

// Fills the unit fields the way kDrive reports them. For axis -1 the axis name is nullptr, so only
// the unit name shows, as in "<X1 unit>".
ErrorRecord OnDrive(ErrorRecord r, int32_t axis) {
    r.unit = 3;
    r.unitName = "X1";
    r.axis = axis;
    r.axisName = kDrive.MessageAxisName(axis);
    return r;
}

// placeholders asks FormatError for bracketed names such as [Unit] instead of real names. flags is
// the chosen template's flags, and 0 when no template matched.
struct FormatCase {
    const char* name;
    std::vector<TemplateSpec> templates;
    ErrorRecord record;
    bool placeholders;
    const char* text;
    const char* identifier;
    uint32_t flags;
};

// Uses every escape once. The expected outputs show that $x expands to nothing and that the
// trailing lone '$' is dropped.
const char* const kAllEscapes = "v=$1,$2,$3 c=$c a=$a d=$d u=$u e=$e i=$i m=$m x=$x end$";

std::vector<FormatCase> FormatCases() {
    // Both templates share code 10, and the second requires value1 5. A record with value1 5 picks
    // "five" whatever its other values are, and value1 6, 4 or 0 falls back to "none".
    const std::vector<TemplateSpec> valueChoice = {
        {nullptr, -1, 10, 0, 0, 0, "none", 1},
        {nullptr, -1, 10, 5, 0, 0, "five", 2},
    };
    // The any-axis template comes first, so a record that fits both equally well, such as one
    // without a unit, takes "any axis".
    const std::vector<TemplateSpec> axes = {
        {kAny, -2, 22, 0, 0, 0, "any axis", 0},
        {kAny, 1, 22, 0, 0, 0, "axis one", 0},
    };
    // The identifier is "#code", then ",U<unit>" and ":axis" when a unit is set, then the values
    // up to the last nonzero one: Raised(10,0,3) gives "#10,0,3" and Raised(10,4) gives "#10,4".
    // Template flag 0x10020 prints the values in hex. The codes -1 to -6 give fixed texts with an
    // empty identifier and flags 32, even when templates are present. -7 falls back like any
    // unknown code.
    return {
        {"ValueTemplateBeatsPlain", valueChoice, Raised(10, 5, 7), false, "five", "#10,5,7", 2},
        {"PlainTemplateAsFallback", valueChoice, Raised(10, 6), false, "none", "#10,6", 1},
        {"ZeroFirstValueStillShown", valueChoice, Raised(10, 0, 3), false, "none", "#10,0,3", 1},
        {"TrailingZeroValuesLeftOut", valueChoice, Raised(10, 4), false, "none", "#10,4", 1},
        {"HexValuesFromTemplateFlag",
         {{nullptr, -1, 11, 0, 0, 0, "hex", 0x10020}},
         Raised(11, 255, 0, 16),
         false,
         "hex",
         "#11,0xFF,0x0,0x10",
         0x10020},
        {"UnitZeroMatchesAnyUnit", {{kAny, -1, 20, 0, 0, 0, "any $u", 4}}, Raised(20), false, "any ", "#20", 4},
        {"OtherUnitSkipsTemplate",
         {{&kDrive, -1, 21, 0, 0, 0, "drive only", 4}},
         [] {
             // No template is registered for unit 4, so the text falls back to "Error #21" while
             // the identifier still carries U4.
             ErrorRecord r = Raised(21);
             r.unit = 4;
             return r;
         }(),
         false,
         "Error #21",
         "#21,U4",
         0},
        {"SameUnitUsesTemplate",
         {{&kDrive, -1, 21, 0, 0, 0, "drive only $u", 4}},
         OnDrive(Raised(21), -1),
         false,
         "drive only <X1 unit>",
         "#21,U3",
         4},
        {"ExactAxisBeatsAnyAxis", axes, OnDrive(Raised(22), 1), false, "axis one", "#22,U3:1", 0},
        {"AnyAxisForOtherAxis", axes, OnDrive(Raised(22), 0), false, "any axis", "#22,U3:0", 0},
        {"FirstTemplateOnTies", axes, Raised(22), false, "any axis", "#22", 0},
        {"AxisTemplateSkippedForOtherAxis",
         {{kAny, 1, 23, 0, 0, 0, "axis one", 0}},
         OnDrive(Raised(23), 0),
         false,
         "<X1:Lift unit>|Error #23",
         "#23,U3:0",
         0},
        {"EveryEscapeWithNames",
         {{kAny, -2, 30, 0, 0, 0, kAllEscapes, 8}},
         OnDrive(Raised(30, 1, 2, 3, "hello"), 1),
         false,
         "v=1,2,3 c=30 a=<Feed axis> d=<X1:Feed unit> u=<X1 unit> e=#30,U3:1,1,2,3 i=#30,U3:1,1,2,3 m=hello "
         "x= end",
         "#30,U3:1,1,2,3",
         8},
        {"EveryEscapeWithoutNames",
         {{kAny, -2, 30, 0, 0, 0, kAllEscapes, 8}},
         Raised(30, 1, 2, 3),
         false,
         "v=1,2,3 c=30 a= d= u= e=#30,1,2,3 i=#30,1,2,3 m= x= end",
         "#30,1,2,3",
         8},
        {"EveryEscapeWithPlaceholders",
         {{kAny, -2, 30, 0, 0, 0, kAllEscapes, 8}},
         Raised(30, 1, 2, 3, "ignored"),
         true,
         "v=1,2,3 c=30 a=[Axis] d=[Unit:Axis] u=[Unit] e=#30,1,2,3 i=#30,1,2,3 m=[custom_message] x= end",
         "#30,1,2,3",
         8},
        {"UnitOnlyEscapeD",
         {{kAny, -1, 31, 0, 0, 0, "$d!", 0}},
         OnDrive(Raised(31), -1),
         false,
         "<X1 unit>!",
         "#31,U3",
         0},
        {"CustomTextAppendedUnscanned",
         {{nullptr, -1, 40, 0, 0, 0, "Motor fault", 0}},
         Raised(40, 0, 0, 0, " Cost $5"),
         false,
         "Motor fault Cost $5",
         "#40",
         0},
        {"CustomTextInsertedUnscanned",
         {{nullptr, -1, 904, 0, 0, 0, "$m|Queue Overrun!", 32}},
         Raised(904, 0, 0, 0, "a$1b$"),
         false,
         "a$1b$|Queue Overrun!",
         "#904",
         32},
        {"LoneDollar", {{nullptr, -1, 41, 0, 0, 0, "$", 0}}, Raised(41), false, "", "#41", 0},
        {"NoTemplate", {}, Raised(77, 0, 9, 0, "ctx"), false, "Error #77,9|ctx", "#77,0,9", 0},
        {"NoTemplateWithNames", {}, OnDrive(Raised(77, 1), 1), false, "<X1:Feed unit>|Error #77,1", "#77,U3:1,1", 0},
        {"NoTemplateUnitNameOnly", {}, OnDrive(Raised(77), -1), false, "<X1 unit>|Error #77", "#77,U3", 0},
        {"NoTemplatePlaceholderAxis",
         {},
         [] {
             // Clears both names but keeps unit 3 and axis 1. Even with placeholders on, the
             // fallback text gets no name prefix, while the identifier still shows U3:1.
             ErrorRecord r = OnDrive(Raised(77), 1);
             r.axisName = nullptr;
             r.axis = 1;
             r.unitName = nullptr;
             return r;
         }(),
         true,
         "Error #77",
         "#77,U3:1",
         0},
        {"UsernameTaken", valueChoice, Raised(-1), false, "<Username already taken>", "", 32},
        {"DuplicatedPassword", {}, Raised(-2), false, "<Duplicated password>", "", 32},
        {"PasswordMismatch", {}, Raised(-3, 1), false, "<Password mismatch>", "", 32},
        {"InvalidUserName", {}, Raised(-4), false, "<Invalid user name>", "", 32},
        {"InvalidPassword", {}, Raised(-5), false, "<Invalid password>", "", 32},
        {"InvalidAccessLevel", {}, Raised(-6), false, "<Invalid access level>", "", 32},
        {"UnknownNegativeCode", {}, Raised(-7), false, "Error #-7", "#-7", 0},
    };
}

// Lets gtest print a failing case by its name alone.
void PrintTo(const FormatCase& c, std::ostream* out) {
    *out << c.name;
}

class FormatTable : public ::testing::TestWithParam<FormatCase> {};

// Templates are added in the order listed, which is what decides the tie in FirstTemplateOnTies.
TEST_P(FormatTable, ChoosesTemplateAndExpands) {
    const FormatCase& c = GetParam();
    MessageTable table;
    for (const TemplateSpec& t : c.templates)
        table.AddMessage(t.unit, t.axis, t.code, t.v1, t.v2, t.v3, t.text, t.flags);
    // The returned object owns its strings. The check below requires text to point at its own
    // ownText buffer.
    std::unique_ptr<FormattedError> formatted = table.FormatError(c.record, c.placeholders);
    EXPECT_STREQ(formatted->text, c.text);
    EXPECT_STREQ(formatted->identifier, c.identifier);
    EXPECT_EQ(formatted->flags, c.flags);
    EXPECT_EQ(formatted->text, formatted->ownText);
    EXPECT_EQ(formatted->code, c.record.code);
}

// Case names become test names, so each must be unique and a valid identifier.
INSTANTIATE_TEST_SUITE_P(Messages, FormatTable, ::testing::ValuesIn(FormatCases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// Each registration gets flags equal to its position plus one, so the flags check proves that
// Templates returns entries in registration order.
TEST(Messages, RegistrationFormsFillTheirFields) {
    MessageTable table;
    table.RegisterMessage(1, "a", 1);
    table.RegisterMessage1(2, 11, "b", 2);
    table.RegisterMessage2(3, 11, 12, "c", 3);
    table.RegisterMessage3(4, 11, 12, 13, "d", 4);
    table.RegisterUnitMessage(&kDrive, 5, "e", 5);
    table.RegisterUnitMessage1(kAny, 6, 11, "f", 6);
    table.RegisterUnitMessage2(nullptr, 7, 11, 12, "g", 7);
    table.RegisterUnitMessage3(&kDrive, 8, 11, 12, 13, "h", 8);
    table.RegisterAxisMessage(&kDrive, 1, 9, "i", 9);
    table.RegisterAxisMessage1(kAny, -2, 10, 11, "j", 10);
    table.RegisterAxisMessage2(&kDrive, 0, 11, 11, 12, "k", 11);
    // The repeated code is appended as a twelfth entry and does not replace the first.
    table.RegisterMessage(1, "again", 12);  // a code may come twice

    struct Expected {
        uint32_t unit;
        const char* unitName;
        int32_t axis;
        const char* axisName;
        int32_t code;
        uint32_t v1, v2, v3;
        const char* text;
    };
    // Unit 0 stands for a nullptr unit, 0xFFFFFFFF for kAny, and 3 with "X1" for kDrive. Forms
    // without an axis store -1. Axis names come from MessageAxisName, so axis -2 gets none.
    const Expected expected[] = {
        {0, nullptr, -1, nullptr, 1, 0, 0, 0, "a"},   {0, nullptr, -1, nullptr, 2, 11, 0, 0, "b"},
        {0, nullptr, -1, nullptr, 3, 11, 12, 0, "c"}, {0, nullptr, -1, nullptr, 4, 11, 12, 13, "d"},
        {3, "X1", -1, nullptr, 5, 0, 0, 0, "e"},      {0xFFFFFFFF, nullptr, -1, nullptr, 6, 11, 0, 0, "f"},
        {0, nullptr, -1, nullptr, 7, 11, 12, 0, "g"}, {3, "X1", -1, nullptr, 8, 11, 12, 13, "h"},
        {3, "X1", 1, "Feed", 9, 0, 0, 0, "i"},        {0xFFFFFFFF, nullptr, -2, nullptr, 10, 11, 0, 0, "j"},
        {3, "X1", 0, "Lift", 11, 11, 12, 0, "k"},     {0, nullptr, -1, nullptr, 1, 0, 0, 0, "again"},
    };
    std::vector<ErrorRecord> templates = table.Templates();
    ASSERT_EQ(templates.size(), std::size(expected));
    for (size_t i = 0; i < templates.size(); ++i) {
        SCOPED_TRACE(i);
        const ErrorRecord& t = templates[i];
        const Expected& e = expected[i];
        EXPECT_EQ(t.unit, e.unit);
        EXPECT_STREQ(t.unitName, e.unitName);
        EXPECT_EQ(t.axis, e.axis);
        EXPECT_STREQ(t.axisName, e.axisName);
        EXPECT_EQ(t.code, e.code);
        EXPECT_EQ(std::vector<uint32_t>({t.value1, t.value2, t.value3}), std::vector<uint32_t>({e.v1, e.v2, e.v3}));
        EXPECT_STREQ(t.text, e.text);
        EXPECT_EQ(t.flags, uint32_t(i + 1));
    }
}

TEST(Messages, TemplateTextsAreCopied) {
    MessageTable table;
    // The template is registered from a writable buffer that is overwritten afterwards. Formatting
    // must still give the text as it was when registered.
    char text[] = "original";
    table.RegisterMessage(50, text, 0);
    std::strcpy(text, "changed!");
    EXPECT_STREQ(table.FormatError(Raised(50), false)->text, "original");
}

TEST(Messages, LongTextsAreCutAt511Characters) {
    MessageTable table;
    // Two copies of the 2000-byte custom text give 4000 bytes, which must come out cut to exactly
    // 511.
    table.RegisterMessage(60, "$m$m", 0);
    const std::string ascii(2000, 'a');
    auto formatted = table.FormatError(Raised(60, 0, 0, 0, ascii.c_str()), false);
    EXPECT_EQ(std::strlen(formatted->text), 511u);

    std::string accented;
    for (int i = 0; i < 600; ++i) accented += "\xC3\xA9";  // two bytes each: a cut at 511 would split one
    // The fallback prefix "Error #61,1,2,3|" is 16 bytes and each character after it is 2. A cut
    // on a character boundary therefore leaves an even length, at most 510 bytes.
    formatted = table.FormatError(Raised(61, 1, 2, 3, accented.c_str()), false);  // no template
    const std::string text = formatted->text;
    EXPECT_LE(text.size(), 511u);
    EXPECT_EQ(text.substr(0, 17), "Error #61,1,2,3|\xC3");
    EXPECT_EQ(text.size() % 2, 0u) << "cut inside a character";
    // A round trip through wide text gives the same bytes only if the cut left well-formed UTF-8.
    EXPECT_EQ(WideToUtf8(Utf8ToWide(text)), text);
}

TEST(Messages, FormatIntoReturnsFlagsWithLowByteOne) {
    MessageTable table;
    table.RegisterMessage(70, "seventy $1", 0x1234);
    ErrorRecord out;
    char text[FormattedError::kTextSize];
    char identifier[FormattedError::kTextSize];
    // The template's flags come back with the low byte replaced by 1, so 0x1234 becomes 0x1201.
    // Text and identifier are written into the caller's buffers, and out.text points at text.
    EXPECT_EQ(table.FormatInto(Raised(70, 9), false, out, text, identifier), 0x1201u);
    EXPECT_STREQ(out.text, "seventy 9");
    EXPECT_EQ(out.text, text);
    EXPECT_STREQ(out.identifier, "#70,9");
}

TEST(Messages, FrameworkMessagesFormatTheirCustomText) {
    MessageTable table;
    RegisterFrameworkMessages(table);
    // RegisterFrameworkMessages adds exactly six templates to a fresh table.
    EXPECT_EQ(table.Count(), 6u);
    auto formatted = table.FormatError(Raised(905, 0, 0, 0, "<Printer>"), false);
    EXPECT_STREQ(formatted->text, "<Printer>|Connection Lost!");
    EXPECT_EQ(formatted->flags, 32u);
    // Code 905 puts the custom text before its message, while code 901 shows it after a '|'.
    EXPECT_STREQ(table.FormatError(Raised(901, 0, 0, 0, "speed"), false)->text, "Shared Object Not Found!|speed");
}

// ---- dump ----

namespace {

std::string ReadFile(const std::string& path) {
    // Opening in binary mode keeps the bytes exactly as written, so the golden comparison also
    // checks line endings.
    std::ifstream in(path, std::ios::binary);
    std::stringstream contents;
    contents << in.rdbuf();
    return contents.str();
}

// Registers codes out of order and twice each for 244 and 512. The golden file thus checks the
// sorting and the order among duplicates, plus value, axis, unit and hex entries.
void RegisterDumpFixture(MessageTable& table) {
    table.RegisterMessage1(244, 2, "<Can't open status port> (UDP)", 32);
    table.RegisterMessage(243, "<Can't open data port>", 32);
    table.RegisterAxisMessage1(kAny, -2, 512, 7, "$d|<Drive fault> $1", 0);
    table.RegisterMessage(244, "<Can't open status port>", 32);
    table.RegisterMessage3(11, 255, 0, 16, "hex $e", 0x10000);
    table.RegisterUnitMessage(&kDrive, 512, "$u <only>", 0);
    table.RegisterMessage(905, "$m|Connection Lost!", 32);
}

}  // namespace

TEST(Messages, DumpWritesSortedCopyAgainstGoldenFile) {
    MessageTable table;
    RegisterDumpFixture(table);
    const std::vector<ErrorRecord> before = table.Templates();
    const std::string path = ::testing::TempDir() + "messages_dump.txt";
    // Each template text passes through the given function before it is written, here a
    // translation converted to UTF-8.
    ASSERT_TRUE(table.DumpTo(path, [](const char* text) { return WideToUtf8(Languages().Translate(text)); }));
    EXPECT_EQ(ReadFile(path), ReadFile(JX_SOURCE_DIR "/tests/framework/core/fixtures/messages_dump.txt"));
    // The table keeps its registration order for the threads that match against it.
    const std::vector<ErrorRecord> after = table.Templates();
    ASSERT_EQ(after.size(), before.size());
    // Comparing text pointers checks that dumping neither reorders nor recopies the stored
    // templates.
    for (size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i].text, before[i].text);
    std::remove(path.c_str());
}

// dump_errors writes "errors (<name>).txt" into the current directory. The test switches to a
// fresh temporary folder and returns to the previous directory before its EXPECT checks run.
TEST(Messages, DumpErrorsWritesFileNamedAfterTheApplication) {
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    std::string folder = ::testing::TempDir() + "messages_dump_XXXXXX";
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    ASSERT_EQ(chdir(folder.c_str()), 0);
    const uint64_t from = TheLog().TotalCount();
    const bool written = dump_errors("Panel");
    std::string contents = ReadFile("errors (Panel).txt");
    std::remove("errors (Panel).txt");
    EXPECT_EQ(chdir(previous), 0);
    rmdir(folder.c_str());
    EXPECT_TRUE(written);
    std::string logged;
    for (const LogEntry& e : TheLog().Snapshot(from))
        if (std::strncmp(e.text, "dump_errors(", 12) == 0) logged = e.text;
    // The log reports the entry count of the global table, and only the last matching entry is
    // kept.
    EXPECT_EQ(logged, "dump_errors(" + std::to_string(TheMessageTable().Count()) + " entries)");
    size_t lines = 0;
    for (char ch : contents) lines += ch == '\n';
    // The dump has at least one line per registered entry.
    EXPECT_GE(lines, TheMessageTable().Count());
}

// ---- raising ----

namespace {

// Counts how many errors are offered and returns accept to let an error be posted or refuse it.
// Each test that needs it constructs one for its own duration.
class FilteringApp : public ZKFapp {
public:
    bool accept = true;
    int offered = 0;
    bool FilterError(FormattedError* error) override {
        ++offered;
        error->flags |= 0x100;  // a filter may adjust the record before it is shown
        return accept;
    }
};

// Opens the panel's queue for one test and frees whatever is left in it afterwards.
class OpenMainQueue {
public:
    // Only one test at a time may open the queue, and ErrorWithoutPanelWindowIsLoggedAndFreed
    // relies on it being closed again.
    OpenMainQueue() { plat::MainPostQueue().Open(); }
    // Close hands back whatever was never popped. Each WM_ZKF_ERROR message carries a
    // FormattedError in lParam that must be deleted here.
    ~OpenMainQueue() {
        for (const plat::PostedMessage& m : plat::MainPostQueue().Close())
            if (m.message == plat::WM_ZKF_ERROR) delete reinterpret_cast<FormattedError*>(m.lParam);
    }
};

// Returns the texts of the log entries made after the given total count, in order.
std::vector<std::string> LogLinesSince(uint64_t from) {
    std::vector<std::string> lines;
    for (const LogEntry& e : TheLog().Snapshot(from)) lines.emplace_back(e.text);
    return lines;
}

constexpr int32_t kTestCode = 61001;

// The global table outlives each test, so the static initializer registers kTestCode once however
// many tests call this.
void RegisterTestMessageOnce() {
    static bool done = [] {
        TheMessageTable().RegisterMessage1(kTestCode, 5, "<Test fault> $1", 16);
        return true;
    }();
    (void)done;
}

}  // namespace

TEST(Messages, RaisedErrorIsFilteredPostedAndLogged) {
    RegisterTestMessageOnce();
    FilteringApp app;
    OpenMainQueue queue;
    const uint64_t from = TheLog().TotalCount();
    // Value 5 fills $1, and " extra" is appended after the template text.
    RaiseErrorValue(kTestCode, 5, " extra");
    EXPECT_EQ(app.offered, 1);
    plat::PostedMessage posted;
    ASSERT_TRUE(plat::MainPostQueue().TryPop(posted));
    EXPECT_EQ(posted.message, plat::WM_ZKF_ERROR);
    EXPECT_EQ(posted.wParam, 0x5A4B4645);
    // Popping the message passes ownership of the FormattedError to the test.
    std::unique_ptr<FormattedError> error(reinterpret_cast<FormattedError*>(posted.lParam));
    EXPECT_STREQ(error->text, "<Test fault> 5 extra");
    EXPECT_STREQ(error->identifier, "#61001,5");
    EXPECT_EQ(error->flags, 16u | 0x100u);
    EXPECT_EQ(error->unit, 0u);
    EXPECT_EQ(error->axis, -1);
    // Exactly one log line is written, made of "Error", the identifier and the final text.
    EXPECT_EQ(LogLinesSince(from), std::vector<std::string>{"Error #61001,5 <Test fault> 5 extra"});
}

TEST(Messages, RefusedErrorIsFreedAndNotPosted) {
    RegisterTestMessageOnce();
    FilteringApp app;
    app.accept = false;
    OpenMainQueue queue;
    // A refused error must be freed by the raise path itself, since nothing reaches the queue for
    // OpenMainQueue to clean up.
    RaiseError(kTestCode, 5, 0, 0, nullptr);
    EXPECT_EQ(app.offered, 1);
    EXPECT_EQ(plat::MainPostQueue().Size(), 0u);  // the sanitizer build shows a leak if not freed
}

TEST(Messages, ErrorWithoutPanelWindowIsLoggedAndFreed) {
    RegisterTestMessageOnce();
    ASSERT_FALSE(plat::MainPostQueue().IsOpen());
    const uint64_t from = TheLog().TotalCount();
    RaiseErrorCode(kTestCode, "lost");  // no application object either: nothing filters
    // Without a template match on the panel side, the first line logs the formatted error and the
    // second records that it was not shown.
    EXPECT_EQ(LogLinesSince(from),
              (std::vector<std::string>{"Error #61001 Error #61001|lost", "Error #61001 not shown: no panel window"}));
}

TEST(Messages, PostErrorIgnoresNull) {
    // A null error is rejected with false.
    EXPECT_FALSE(PostError(nullptr));
}
