// The event message catalogue as data: one row per message form, chosen by
// class, code and tests on the detail bytes, with the parameters its format
// takes. Shared by the translator and the sample log generator.
#pragma once
#include <cstddef>
#include <cstdint>

#include "survey/report_writer.h"

namespace eventcat {

// Location kinds of detail byte 0 (environment, power and enclosure classes).
// kExtChassis is byte 0 = 1 with a nonzero byte 1; kSystem is byte 0 = 1
// with byte 1 = 0.
enum Kind : uint8_t {
  kSystem = 1,
  kExtStorage = 2,
  kIntStorage = 3,
  kBladeEnclosure = 4,
  kPowerEnclosure = 5,
  kExtChassis = 6,
};

// Where a memory event's module lies (slot byte, module byte).
enum MemoryCase : uint8_t {
  kModuleUnknown = 0,  // both 0xFF
  kSystemMemory = 1,   // slot 0, module 0xFF
  kSystemModule = 2,   // slot 0, a module
  kSlotModule = 3,     // any other slot
};
MemoryCase MemoryCaseOf(uint8_t slot, uint8_t module);

enum class Test : uint8_t {
  kNone,       // unused condition slot
  kKind,       // location kind of bytes 0 and 1 equals value
  kMemory,     // MemoryCaseOf(byte at, byte at + 1) equals value
  kEq,         // byte at == value
  kNe,         // byte at != value
  kGe,         // byte at >= value
  kLe,         // byte at <= value
  kTextEmpty,  // the text from byte at is empty
  kTextSet,    // the text from byte at is not empty
};

struct Condition {
  Test test;
  uint8_t at;
  uint8_t value;
};

// Parameter converters. "at" is the byte (or first byte of a number, or the
// start of a text); "arg" is the second input where one is needed.
enum class Conv : uint8_t {
  kNone,
  kByte,               // Byte2Str(byte at)
  kChar,               // Char2Str(byte at)
  kDword,              // Dword2Str(32 bits from at)
  kWord,               // unsigned 16 bits from at, decimal
  kTemp,               // GetTemp(byte at)
  kLocation,           // GetLocation(byte at)
  kRedundancy,         // GetRedundancy(byte at)
  kACProblem,          // GetACProblem(byte at)
  kInadequatePower,    // GetInadequatePowerReason(byte at)
  kImproperPower,      // GetImproperPowerReason(byte at)
  kRackSide,           // GetRackSide(byte at)
  kEthSwError,         // GetEthSwErr(byte at)
  kPowerBus,           // GetPwrBus(byte at)
  kPSError,            // kPSErrorNames by byte at
  kSysChassis,         // GetSysChassis(byte at, text from arg)
  kStorChassis,        // GetStorChassis(text from at)
  kChassisEx,          // GetChassisEx(text from at, detail)
  kText,               // the text from at
  kReformat,           // CopyAndReformat(text from at)
  kLowNibble,          // Byte2Str(low four bits of byte at)
  kLowNibbleRackSide,  // GetRackSide(low four bits of byte at)
  kFuse,               // "B" when bit 4 of byte at is set, else "A"
  kPowerBusAWhen,      // "Power Bus A" when byte at == arg, else "Power Bus B"
  kPowerModuleKind,    // the failed power module's text, by byte at
};

struct Param {
  Conv conv;
  uint8_t at;
  uint8_t arg;
};

enum class Layout : uint8_t {
  kFormat,       // format with the parameters
  kMultiModule,  // the multiple uncorrectable memory error message
};

constexpr int kAnyCode = -1;
constexpr std::size_t kMaxConditions = 3;
constexpr std::size_t kMaxParams = 5;

struct EventForm {
  uint16_t eventClass;
  int32_t code;  // kAnyCode matches every code
  Condition when[kMaxConditions];
  const char* format;
  Param params[kMaxParams];
  Layout layout;
};

// Rows in match order; the first row whose class, code and conditions hold
// gives the message.
extern const EventForm kEventForms[];
extern const std::size_t kEventFormCount;

// One module of the multiple-error message: the first module's form and the
// " or" form of each further module, by memory case and serial number.
struct MultiModuleForm {
  MemoryCase where;
  bool serial;
  const char* first;
  const char* more;
};
extern const MultiModuleForm kMultiModuleForms[];
extern const std::size_t kMultiModuleFormCount;

// Layout of the multiple-error detail.
constexpr std::size_t kMultiCountByte = 0;
constexpr std::size_t kMultiFirstModuleByte = 1;  // module i: 1 + 2i module, 2 + 2i slot
constexpr std::size_t kMultiSerialText = 9;
constexpr std::size_t kMultiMaxModules = 4;
constexpr std::size_t kMultiSerialSlot = 80;

// Name tables of the selector byte, each with its text for a byte it does
// not name, so a converter's name is never null.
extern const NameTable kLocations;
extern const NameTable kRedundancies;
extern const NameTable kACProblems;
extern const NameTable kInadequatePowerReasons;
extern const NameTable kImproperPowerReasons;
extern const NameTable kRackSides;
extern const NameTable kEthSwErrors;
extern const NameTable kPowerBuses;
extern const NameTable kPowerModuleKinds;  // otherwise "A Power Module has Failed"

// Power supply errors as listed codes; the sample log generator walks the rows.
extern const CodeName kPSErrors[];
extern const std::size_t kPSErrorCount;
extern const char kPSErrorOther[];
extern const NameTable kPSErrorNames;  // otherwise kPSErrorOther

// Converter texts.
extern const char kTemperature[];       // "%uC"
extern const char kStorageChassis[];    // "Chassis %s, "
extern const char kEnclosureSerial[];   // "Enclosure Serial Number %.16s"
extern const char kEnclosureAddress[];  // "Enclosure Address %04X"
extern const char kPowerBusA[];
extern const char kPowerBusB[];
extern const char kFuseA[];
extern const char kFuseB[];

extern const char kUnknown[];
extern const char kUnknownEvent[];  // "Unknown Event (Class %d, Code %d)"

// Index of the row TranslateEventToMessage uses for this event, or -1.
int MatchEventForm(int eventClass, int eventCode, const uint8_t* detail, std::size_t detailLength);

}  // namespace eventcat
