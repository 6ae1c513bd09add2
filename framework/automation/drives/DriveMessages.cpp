/*
 * Holds the message texts for drive, fieldbus and unit error codes as constant tables and
 * registers them with a MessageTable. Drive rows are registered for any unit and any axis, with or
 * without a sub-code. Fieldbus rows are registered with or without a first value, each with the
 * flags from its row. Unit rows are registered for any unit with their own flags.
 */
#include "framework/automation/drives/DriveMessages.h"

#include <cstdint>

#include "framework/core/messages/MessageTable.h"

namespace zkf {

namespace {

// One drive text. Code 512, for example, has a generic row with subCode 0 and separate rows for
// sub-codes 1 and 2.
struct DriveText {
    int32_t code;
    uint32_t subCode;  // 0 = none
    const char* text;
};

// The strings are passed on exactly as written; this file never splits or reads the parts
// separated by '|'.
constexpr DriveText kDriveTexts[] = {
    {501, 0, "$d|<Jog not started>"},
    {502, 0, "$d|<Home not started>"},
    {503, 0, "$d|<Move not started>"},
    {504, 0, "$d|<Jog timeout>"},
    {505, 0, "$d|<Home timeout>"},
    {506, 0, "$d|<Move timeout>"},
    {507, 0, "$d|<Following error>"},
    {508, 0, "$d|<Home not executed>"},
    {509, 0, "$d|<Requested position out of range>"},
    {510, 0, "$d|<Driver halted!>"},
    {511, 0, "$d|<Driver fault!>"},
    {512, 0, "$d|<Limit switch reached>"},
    {512, 1, "$d|<Min. limit switch reached>"},
    {512, 2, "$d|<Max. limit switch reached>"},
    {513, 1, "$d|<Min. software limit reached>"},
    {513, 2, "$d|<Max. software limit reached>"},
    {514, 0, "$d|<Invalid parameter>"},
    {515, 0, "$d|<STO activated while powered>"},
};

// When hasValue is true, the row's text applies only to that value1, such as code 421 with value
// 4. A row with hasValue false holds the text for the code alone.
struct FieldbusText {
    int32_t code;
    bool hasValue;
    int32_t value1;
    uint32_t flags;
    const char* text;
};

// For a code, the rows with values come before the row without one; code 401, for example, lists
// ten values and then its generic text. Registration follows table order. value1 holds signed
// codes such as -38.
constexpr FieldbusText kFieldbusTexts[] = {
    {401, true, -38, 144, "<FieldBus Init failure>|<Firmware timeout>"},
    {401, true, -37, 144, "<FieldBus Init failure>|<Board already in use>"},
    {401, true, -35, 144, "<FieldBus Init failure>|<Unsupported interface type>"},
    {401, true, -34, 144, "<FieldBus Init failure>|<Interface not found>"},
    {401, true, -32, 144, "<FieldBus Init failure>|<Firmware mismatch>"},
    {401, true, -31, 144, "<FieldBus Init failure>|<Interface already in use>"},
    {401, true, -30, 144, "<FieldBus Init failure>|<Interface communication failed>"},
    {401, true, -29, 144, "<FieldBus Init failure>|<Firmware download error>"},
    {401, true, -25, 144, "<FieldBus Init failure>|<VCI Driver error>"},
    {401, true, -24, 144, "<FieldBus Init failure>|<Interface error>"},
    {401, false, 0, 144, "<FieldBus Init failure>"},
    {402, false, 0, 144, "<FieldBus Init failure>|<InitInterface failed>"},
    {403, false, 0, 144, "<FieldBus Init failure>|<Can't set SDO timeout>"},
    {404, false, 0, 144, "<FieldBus Init failure>|<Can't add node>"},
    {405, false, 0, 144, "<FieldBus Init failure>|<Can't create TxPDO>"},
    {406, false, 0, 144, "<FieldBus Init failure>|<Can't create RxPDO>"},
    {407, false, 0, 144, "<FieldBus>|<Node not found>"},
    {408, false, 0, 144, "<FieldBus>|<Can't set nodeguarding refresh>"},
    {409, false, 0, 144, "<FieldBus>|<Can't set nodeguarding retry>"},
    {450, false, 0, 144, "<FieldBus>|<Can't set producer heartbeat time>"},
    {451, false, 0, 144, "<FieldBus>|<Can't set consumer heartbeat time>"},
    {410, false, 0, 144, "<FieldBus>|<Can't start node>"},
    {411, false, 0, 0, "<FieldBus>|<PDO read failure>"},
    {412, false, 0, 0, "<FieldBus>|<PDO write failure>"},
    {413, false, 0, 0, "<FieldBus>|<SDO read failure>"},
    {414, true, 4, 0, "<FieldBus>|<SDO write failure>|<Invalid parameter>"},
    {414, false, 0, 0, "<FieldBus>|<SDO write failure>"},
    {415, false, 0, 0, "<FieldBus>|<EMCY read failure>"},
    {416, false, 0, 0, "<FieldBus>|<SYNC read failure>"},
    {417, false, 0, 0, "<FieldBus>|<EVENT read failure>"},
    {418, false, 0, 0, "<FieldBus>|<Device failure>"},
    {419, false, 0, 0, "<FieldBus>|<Nodeguard failure>"},
    {420, false, 0, 0, "<FieldBus>|<Heartbeat failure>"},
    {421, true, 1, 144, "<FieldBus>|<Data Link Layer failure>|<Rx Queue Overrun>"},
    {421, true, 2, 144, "<FieldBus>|<Data Link Layer failure>|<CAN-CTRL: Overrun>"},
    {421, true, 4, 144, "<FieldBus>|<Data Link Layer failure>|<CAN-CTRL: Bus Off>"},
    {421, true, 8, 144, "<FieldBus>|<Data Link Layer failure>|<CAN-CTRL: Error Bit Set>"},
    {421, true, 16, 144, "<FieldBus>|<Data Link Layer failure>|<CAN-CTRL: Error Bit Reset>"},
    {421, true, 32, 144, "<FieldBus>|<Data Link Layer failure>|<Tx Queue Overrun>"},
    {421, false, 0, 144, "<FieldBus>|<Data Link Layer failure>"},
    {422, false, 0, 144, "<FieldBus>|<TxPDO event triggered>"},
    {423, false, 0, 144, "<FieldBus>|<RxPDO event triggered>"},
    {424, false, 0, 144, "<FieldBus>|<Queue overrun>"},
    {425, false, 0, 144, "<FieldBus>|<Internal queue overrun>"},
    {426, false, 0, 0, "<FieldBus>|<Node not connected>"},
};

// Unit texts carry only a code and flags, and are always registered for any unit.
struct UnitText {
    int32_t code;
    uint32_t flags;
    const char* text;
};

constexpr UnitText kUnitTexts[] = {
    {428, 16, "$u|<Initialization failed>"},
    {429, 16, "$u|<Invalid firmware>"},
    {430, 16, "$u|<Upgrade failed>"},
    {431, 16, "$u|<Missing configuration file>"},
    {432, 16, "$u|<Device has an invalid configuration>"},
    {433, 16, "$u|<Invalid configuration data>"},
    {434, 0x10030, "$u|<Invalid parameter>|"},
    {435, 16, "$u|<Device mismatch>"},
};

}  // namespace

void RegisterDriveMessages(MessageTable& table) {
    for (const DriveText& t : kDriveTexts) {
        // Drive flags come from the code, not the table: 507 and 508 get 16, 510 gets 256, and
        // every other code gets 0. Code 512 with sub-code 1, for example, is registered with flags
        // 0.
        uint32_t flags = t.code == 507 || t.code == 508 ? 16 : t.code == 510 ? 256 : 0;
        // A non-zero subCode chooses the registration that also matches a sub-code; 0 marks a row
        // with none.
        if (t.subCode != 0) {
            table.RegisterAxisMessage1(MessageUnit::Any(), ErrorRecord::kAnyAxis, t.code, t.subCode, t.text, flags);
        } else {
            table.RegisterAxisMessage(MessageUnit::Any(), ErrorRecord::kAnyAxis, t.code, t.text, flags);
        }
    }
}

void RegisterFieldbusMessages(MessageTable& table) {
    for (const FieldbusText& t : kFieldbusTexts) {
        if (t.hasValue) {
            // value1 is converted to uint32_t with its bits unchanged, so -38 is registered as
            // 4294967258.
            table.RegisterMessage1(t.code, static_cast<uint32_t>(t.value1), t.text, t.flags);
        } else {
            table.RegisterMessage(t.code, t.text, t.flags);
        }
    }
    // Unit texts are registered in the same call as the fieldbus texts, after them.
    for (const UnitText& t : kUnitTexts) table.RegisterUnitMessage(MessageUnit::Any(), t.code, t.text, t.flags);
}

}  // namespace zkf
