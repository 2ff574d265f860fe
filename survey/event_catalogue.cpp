// The event message catalogue: every message form of the management log by
// class and code, the tests on the detail bytes that select it, and the
// parameters it takes; plus the name tables the converters index.
#include "survey/event_catalogue.h"

namespace eventcat {

namespace {

// Ties a row to one value of the kind byte, which classes 2, 11 and 34 keep in detail byte 0. The
// kind goes in the value field and the offset field stays 0. It carries its own test, Test::kKind,
// instead of kEq, so it is not the same condition as Eq(0, kind), although other rows of class 34
// do compare byte 0 directly with the same constants.
constexpr Condition AtKind(uint8_t kind) { return {Test::kKind, 0, kind}; }
// Selects one of four memory cases: module unknown, module of system memory, module in a slot, or
// system memory as a whole. The rows of class 3, codes 1, 2 and 10 pair each case with HasText and
// NoText, which makes eight forms a code. Only the slot case prints both byte 0 and byte 1; the
// system module case prints byte 1 alone. The braces reject a narrowing conversion, so a
// MemoryCase has to fit the value field without one.
constexpr Condition Mem(uint8_t at, MemoryCase where) { return {Test::kMemory, at, where}; }
// Requires the detail byte at offset at to equal v. Conditions listed in one row narrow it
// together: in class 3, code 4, byte 1 = 1 with byte 2 = 1 is an inserted cartridge, while byte 1
// = 1 with byte 2 = 0 is an inserted board. Values that no row names, such as byte 1 = 4 there,
// select none of that code's forms.
constexpr Condition Eq(uint8_t at, uint8_t v) { return {Test::kEq, at, v}; }
// The complement of Eq. A pair such as Eq(1, 0) and Ne(1, 0) splits all values of a byte between
// two rows, so one of them fits whatever the byte holds: in class 8 a chassis byte of 0 leaves the
// chassis out, and 2 prints it. In class 34, code 14, Ne(0, kPowerEnclosure) makes the blade form
// take every kind except the power enclosure.
constexpr Condition Ne(uint8_t at, uint8_t v) { return {Test::kNe, at, v}; }
// Inclusive lower bound, used with Le on the same byte to accept a range. In class 11, code 3,
// Ge(0, 1) with Le(0, 3) also covers an event whose byte 0 is 1 and byte 1 is 0, which the System
// Board row above it names exactly. Keep the narrower row first, or a search from the top would
// settle on the chassis form.
constexpr Condition Ge(uint8_t at, uint8_t v) { return {Test::kGe, at, v}; }
// Inclusive upper bound. In the table it stands beside a Ge on the same byte, since alone it would
// let 0 through as well: for class 34, code 21, the pair accepts a byte 3 of 1 or 2 and turns away
// 0 and 3.
constexpr Condition Le(uint8_t at, uint8_t v) { return {Test::kLe, at, v}; }
// Holds when the text starting at offset at is empty. There is nothing to compare with, so the
// value field is 0. The rows that use it leave out both the serial number wording and the Txt(2)
// parameter; without them an event with no serial number would end in a label with nothing after
// it.
constexpr Condition NoText(uint8_t at) { return {Test::kTextEmpty, at, 0}; }
// The opposite of NoText, with the same offset. Each row that has it ends its parameters with
// Txt(2) to fill the last %s. Add or remove such rows in pairs, so that a memory case keeps a form
// both with and without a serial number.
constexpr Condition HasText(uint8_t at) { return {Test::kTextSet, at, 0}; }

// One detail byte shown as a number, such as a fan, slot or socket. In a Param the second field is
// the first operand, here the byte's offset, and the third is 0 when the conversion needs no
// second operand. Parameters are listed in the order of the form's placeholders, not in offset
// order: class 18, code 2 lists the text at 4 before bytes 1, 2 and 3.
constexpr Param B(uint8_t at) { return {Conv::kByte, at, 0}; }
// One detail byte shown as a character. Class 3, codes 10 to 12 use it for the bank, while codes
// 1, 2, 8 and 9 print the same byte 1 through B as a module number. Swapping the two changes the
// output: 65 is the letter A as a character but 65 as a number.
constexpr Param Ch(uint8_t at) { return {Conv::kChar, at, 0}; }
// A double word that starts at offset at, so it takes four bytes: Dw(4), the memory size of class
// 3, code 7, covers bytes 4 to 7 and stays clear of byte 1, which tells added from removed. Class
// 6, code 2 reads its error code from offset 0 the same way.
constexpr Param Dw(uint8_t at) { return {Conv::kDword, at, 0}; }
// A word, two bytes from offset at. Only the millivolt figure of class 34, code 7 uses it, and
// those two forms are the only ones in the table with %d where the rest have %s, so this
// conversion and that placeholder must change together. W(4) takes bytes 4 and 5, and the
// enclosure text follows at 6.
constexpr Param W(uint8_t at) { return {Conv::kWord, at, 0}; }
// The temperature byte, used by the six overheating rows of class 2, code 1, each time at offset
// 5. The forms hold no unit of their own; it comes with the converted text, as in kTemperature.
constexpr Param Temp(uint8_t at) { return {Conv::kTemp, at, 0}; }
// A location code turned into its name from kLocations, so that 3 reads CPU. The offset depends on
// the event code: class 2 keeps the location in byte 4 for codes 1 to 5 and 7, but in byte 3 for
// code 6, which has no fan or zone number before it.
constexpr Param Loc(uint8_t at) { return {Conv::kLocation, at, 0}; }
// The place where redundancy was lost, named from kRedundancies. Only the two enclosure rows of
// class 11, code 6 use it; the words "in" and the comma around it belong to the form, so the names
// must read well after "in", as with a byte 3 of 3: "in Bus Bar".
constexpr Param Redund(uint8_t at) { return {Conv::kRedundancy, at, 0}; }
// The reason for an AC power problem, from kACProblems. In class 11, code 8 only the blade and
// power enclosure rows print it, from byte 4; the other four kinds print no reason, though their
// chassis text also starts at 5, past that byte.
constexpr Param ACProb(uint8_t at) { return {Conv::kACProblem, at, 0}; }
// Why a power-on was refused, from kInadequatePowerReasons. Class 34, code 1 reads it from byte 4
// and prints it straight after the colon, ahead of the enclosure and slot: a byte of 2 gives "Not
// Enough Power".
constexpr Param Inadequate(uint8_t at) { return {Conv::kInadequatePower, at, 0}; }
// What is wrong with the power setup, from kImproperPowerReasons. All four rows of class 34, code
// 13 take it from byte 3; byte 4 of the same event only decides whether a rack side is added.
constexpr Param Improper(uint8_t at) { return {Conv::kImproperPower, at, 0}; }
// The side of the rack, from kRackSides. Mind the offset in class 34: codes 13 and 15 to 17 hold
// the side in byte 4, but codes 19 and 20 hold it in byte 3, because there byte 4 tells a network
// component (13) from a server blade (14).
constexpr Param Side(uint8_t at) { return {Conv::kRackSide, at, 0}; }
// The Ethernet switch error of class 34, code 17, byte 3, named from kEthSwErrors. It fills the
// first placeholder, after the dash, although the enclosure text and the side come from other
// parts of the same detail.
constexpr Param EthSw(uint8_t at) { return {Conv::kEthSwError, at, 0}; }
// Names the power bus through kPowerBuses, where 1 is bus A and 2 is bus B. Class 34, code 18 uses
// it. Codes 6 and 7 encode the bus differently and need BusAWhen instead.
constexpr Param Bus(uint8_t at) { return {Conv::kPowerBus, at, 0}; }
// The power supply error of class 11, code 1, byte 4, looked up in kPSErrorNames. Its codes have
// gaps, so it goes through a list of code and name pairs and not through a table indexed by the
// byte.
constexpr Param PSErr(uint8_t at) { return {Conv::kPSError, at, 0}; }
// The chassis of an event, with two operands: the offset of the chassis byte, 1 in every row, and
// the offset where the chassis text starts. That second offset moves with the event code, since
// the text follows the code's own bytes: 6 in class 2, code 1, after zone, location and
// temperature, but 5 in code 2. Class 11, codes 7 and 15 print the same words yet start the text
// at 6 and 3, so their rows can't be merged.
constexpr Param SysCh(uint8_t at, uint8_t text) { return {Conv::kSysChassis, at, text}; }
// The storage system's chassis, given by the offset of its text alone, which therefore sits in the
// field where other parameters hold a byte offset. Its forms read "%sSlot %s" with nothing
// between, so the converted text has to bring its own separator, as kStorageChassis does; with an
// empty prefix the message simply starts at "Slot".
constexpr Param StorCh(uint8_t text) { return {Conv::kStorChassis, text, 0}; }
// The enclosure's identity, from the text at the given offset. That offset runs from 3 to 8 across
// the table, according to how many bytes the event code uses first: class 34, code 8 has it at 3,
// code 13 at 8. Copying a row to another code means checking this number as well as the wording.
constexpr Param Encl(uint8_t text) { return {Conv::kChassisEx, text, 0}; }
// Text taken from the detail at the given offset: the serial number at 2 in class 3, or the whole
// detail from 0 in classes 13 and 33. Class 14, code 3 starts at 1 because byte 0 is the exception
// number. Class 33, code 2 passes the text through a bare "%s" form, so a percent sign in the
// logged text is data and not a placeholder.
constexpr Param Txt(uint8_t text) { return {Conv::kText, text, 0}; }
// Text that needs its own conversion before it is printed, unlike Txt. Only the power-on self test
// message, class 10, code 1, uses it, with the text starting at offset 1.
constexpr Param Reformat(uint8_t text) { return {Conv::kReformat, text, 0}; }
// The low four bits of a byte. Class 34, code 3 packs its position and fuse into byte 3, so
// printing the whole byte would give a wrong slot: 0x25 holds slot 5, not 37.
constexpr Param Low(uint8_t at) { return {Conv::kLowNibble, at, 0}; }
// The low four bits again, but named as a rack side, for the network component form of class 34,
// code 3. A byte 3 of 0x12 leaves 2, "Right Side"; Side on the full byte would look up 18, far
// past the end of that table.
constexpr Param LowSide(uint8_t at) { return {Conv::kLowNibbleRackSide, at, 0}; }
// The fuse letter for class 34, code 3. It reads the same byte 3 as Low or LowSide in its row, so
// one byte fills two placeholders of the message.
constexpr Param Fuse(uint8_t at) { return {Conv::kFuse, at, 0}; }
// Names power bus A when the byte at offset at equals v, and bus B otherwise. The value is a
// parameter because the codes disagree: class 34, code 6 passes 1 and code 7 passes 0, so a byte 3
// of 0 means bus B in the first and bus A in the second.
constexpr Param BusAWhen(uint8_t at, uint8_t v) { return {Conv::kPowerBusAWhen, at, v}; }
// Supplies the opening words of the message and not just a detail in brackets: both forms of class
// 11, code 3 begin with %s. With byte 5 = 1 and byte 4 = 2 on the system board the result is "A
// CPU Power Module has Failed (System Board, Socket 2)".
constexpr Param ModuleKind(uint8_t at) { return {Conv::kPowerModuleKind, at, 0}; }

// Short name that keeps the table rows narrow. It marks a message made by filling the row's form
// with its parameters. The one row without it is class 3, code 3, whose form is null and whose
// text is put together from kMultiModuleForms, so that row must never be given this layout.
constexpr Layout F = Layout::kFormat;

}  // namespace

// clang-format off
const EventForm kEventForms[] = {
    // Class 0, empty entry; class 1, reserved: whatever the code.
    {0, kAnyCode, {}, "Empty", {}, F},
    {1, kAnyCode, {}, "Reserved", {}, F},

    // Class 2, environment. Detail: 0 kind, 1 chassis or slot, then per code.
    {2, 1, {AtKind(kSystem)}, "System Overheating (Zone %s, Location %s, Temperature %s)", {B(3), Loc(4), Temp(5)}, F},
    {2, 1, {AtKind(kExtChassis)}, "External Chassis Overheating (Chassis %s, Zone %s, Location %s, Temperature %s)", {SysCh(1, 6), B(3), Loc(4), Temp(5)}, F},
    {2, 1, {AtKind(kExtStorage)}, "External Storage System Overheating (%sSlot %s, Zone %s, Location %s, Temperature %s)", {StorCh(6), B(1), B(3), Loc(4), Temp(5)}, F},
    {2, 1, {AtKind(kIntStorage)}, "Internal Storage System Overheating (%sSlot %s, Zone %s, Location %s, Temperature %s)", {StorCh(6), B(1), B(3), Loc(4), Temp(5)}, F},
    {2, 1, {AtKind(kBladeEnclosure)}, "Server Blade Enclosure Overheating (Zone %s, Location %s, Temperature %s, %s)", {B(3), Loc(4), Temp(5), Encl(6)}, F},
    {2, 1, {AtKind(kPowerEnclosure)}, "Power Enclosure Overheating (Zone %s, Location %s, Temperature %s, %s)", {B(3), Loc(4), Temp(5), Encl(6)}, F},

    {2, 2, {AtKind(kSystem)}, "Fan Failure (Fan %s, Location %s)", {B(3), Loc(4)}, F},
    {2, 2, {AtKind(kExtChassis)}, "External Chassis Fan Failure (Chassis %s, Fan %s, Location %s)", {SysCh(1, 5), B(3), Loc(4)}, F},
    {2, 2, {AtKind(kExtStorage)}, "External Storage System Fan Failure (%sSlot %s, Fan %s, Location %s)", {StorCh(5), B(1), B(3), Loc(4)}, F},
    {2, 2, {AtKind(kIntStorage)}, "Internal Storage System Fan Failure (%sSlot %s, Fan %s, Location %s)", {StorCh(5), B(1), B(3), Loc(4)}, F},
    {2, 2, {AtKind(kBladeEnclosure)}, "Server Blade Enclosure Fan Failure (Fan %s, Location %s, %s)", {B(3), Loc(4), Encl(5)}, F},
    {2, 2, {AtKind(kPowerEnclosure)}, "Power Enclosure Fan Failure (Fan %s, Location %s, %s)", {B(3), Loc(4), Encl(5)}, F},

    {2, 3, {AtKind(kSystem)}, "Side panel removed or improperly installed", {}, F},
    {2, 3, {AtKind(kExtChassis)}, "External Chassis side panel removed or improperly installed (Chassis %s)", {SysCh(1, 5)}, F},
    {2, 3, {AtKind(kExtStorage)}, "External Storage System side panel removed or improperly installed (%sSlot %s)", {StorCh(5), B(1)}, F},
    {2, 3, {AtKind(kIntStorage)}, "Internal Storage System side panel removed or improperly installed (%sSlot %s)", {StorCh(5), B(1)}, F},
    {2, 3, {AtKind(kBladeEnclosure)}, "Server Blade Enclosure side panel removed or improperly installed", {}, F},
    {2, 3, {AtKind(kPowerEnclosure)}, "Power Enclosure side panel removed or improperly installed", {}, F},

    {2, 4, {AtKind(kSystem)}, "System Fan Removed (Fan %s, Location %s)", {B(3), Loc(4)}, F},
    {2, 4, {AtKind(kExtChassis)}, "External Chassis Fan Removed (Chassis %s, Fan %s, Location %s)", {SysCh(1, 5), B(3), Loc(4)}, F},
    {2, 4, {AtKind(kExtStorage)}, "External Storage System Fan Removed (%sSlot %s, Fan %s, Location %s)", {StorCh(5), B(1), B(3), Loc(4)}, F},
    {2, 4, {AtKind(kIntStorage)}, "Internal Storage System Fan Removed (%sSlot %s, Fan %s, Location %s)", {StorCh(5), B(1), B(3), Loc(4)}, F},
    {2, 4, {AtKind(kBladeEnclosure)}, "Server Blade Enclosure Fan Removed (Fan %s, Location %s, %s)", {B(3), Loc(4), Encl(5)}, F},
    {2, 4, {AtKind(kPowerEnclosure)}, "Power Enclosure Fan Removed (Fan %s, Location %s, %s)", {B(3), Loc(4), Encl(5)}, F},

    {2, 5, {AtKind(kSystem)}, "System Fan Inserted (Fan %s, Location %s)", {B(3), Loc(4)}, F},
    {2, 5, {AtKind(kExtChassis)}, "External Chassis Fan Inserted (Chassis %s, Fan %s, Location %s)", {SysCh(1, 5), B(3), Loc(4)}, F},
    {2, 5, {AtKind(kExtStorage)}, "External Storage System Fan Inserted (%sSlot %s, Fan %s, Location %s)", {StorCh(5), B(1), B(3), Loc(4)}, F},
    {2, 5, {AtKind(kIntStorage)}, "Internal Storage System Fan Inserted (%sSlot %s, Fan %s, Location %s)", {StorCh(5), B(1), B(3), Loc(4)}, F},
    {2, 5, {AtKind(kBladeEnclosure)}, "Server Blade Enclosure Fan Inserted (Fan %s, Location %s, %s)", {B(3), Loc(4), Encl(5)}, F},
    {2, 5, {AtKind(kPowerEnclosure)}, "Power Enclosure Fan Inserted (Fan %s, Location %s, %s)", {B(3), Loc(4), Encl(5)}, F},

    {2, 6, {AtKind(kSystem)}, "System Fans Not Redundant (Location %s)", {Loc(3)}, F},
    {2, 6, {AtKind(kExtChassis)}, "External Chassis Fans Not Redundant (Chassis %s, Location %s)", {SysCh(1, 4), Loc(3)}, F},
    {2, 6, {AtKind(kExtStorage)}, "External Storage System Fans Not Redundant (%sSlot %s, Location %s)", {StorCh(4), B(1), Loc(3)}, F},
    {2, 6, {AtKind(kIntStorage)}, "Internal Storage System Fans Not Redundant (%sSlot %s, Location %s)", {StorCh(4), B(1), Loc(3)}, F},
    {2, 6, {AtKind(kBladeEnclosure)}, "Server Blade Enclosure Fans Not Redundant (Location %s, %s)", {Loc(3), Encl(4)}, F},
    {2, 6, {AtKind(kPowerEnclosure)}, "Power Enclosure Fans Not Redundant (Location %s, %s)", {Loc(3), Encl(4)}, F},

    {2, 7, {}, "System Fans Not Redundant (Shared Location %s)", {Loc(4)}, F},

    // Class 3, memory. Codes 1, 2, 10: 0 slot, 1 module (bank), text from 2 the serial number.
    {3, 1, {Mem(0, kModuleUnknown), HasText(2)}, "Corrected Memory Error threshold exceeded (Memory Module Unknown, Serial Number %s)", {Txt(2)}, F},
    {3, 1, {Mem(0, kModuleUnknown), NoText(2)}, "Corrected Memory Error threshold exceeded (Memory Module Unknown)", {}, F},
    {3, 1, {Mem(0, kSystemModule), HasText(2)}, "Corrected Memory Error threshold exceeded (System Memory, Memory Module %s, Serial Number %s)", {B(1), Txt(2)}, F},
    {3, 1, {Mem(0, kSystemModule), NoText(2)}, "Corrected Memory Error threshold exceeded (System Memory, Memory Module %s)", {B(1)}, F},
    {3, 1, {Mem(0, kSlotModule), HasText(2)}, "Corrected Memory Error threshold exceeded (Slot %s, Memory Module %s, Serial Number %s)", {B(0), B(1), Txt(2)}, F},
    {3, 1, {Mem(0, kSlotModule), NoText(2)}, "Corrected Memory Error threshold exceeded (Slot %s, Memory Module %s)", {B(0), B(1)}, F},
    {3, 1, {Mem(0, kSystemMemory), HasText(2)}, "Corrected Memory Error threshold exceeded (System Memory, Serial Number %s)", {Txt(2)}, F},
    {3, 1, {Mem(0, kSystemMemory), NoText(2)}, "Corrected Memory Error threshold exceeded (System Memory)", {}, F},

    {3, 2, {Mem(0, kModuleUnknown), HasText(2)}, "Uncorrectable Memory Error (Module Unknown, Serial Number %s)", {Txt(2)}, F},
    {3, 2, {Mem(0, kModuleUnknown), NoText(2)}, "Uncorrectable Memory Error (Module Unknown)", {}, F},
    {3, 2, {Mem(0, kSystemModule), HasText(2)}, "Uncorrectable Memory Error (System Memory, Memory Module %s, Serial Number %s)", {B(1), Txt(2)}, F},
    {3, 2, {Mem(0, kSystemModule), NoText(2)}, "Uncorrectable Memory Error (System Memory, Memory Module %s)", {B(1)}, F},
    {3, 2, {Mem(0, kSlotModule), HasText(2)}, "Uncorrectable Memory Error (Slot %s, Memory Module %s, Serial Number %s)", {B(0), B(1), Txt(2)}, F},
    {3, 2, {Mem(0, kSlotModule), NoText(2)}, "Uncorrectable Memory Error (Slot %s, Memory Module %s)", {B(0), B(1)}, F},
    {3, 2, {Mem(0, kSystemMemory), HasText(2)}, "Uncorrectable Memory Error (System Memory, Serial Number %s)", {Txt(2)}, F},
    {3, 2, {Mem(0, kSystemMemory), NoText(2)}, "Uncorrectable Memory Error (System Memory)", {}, F},

    {3, 3, {}, nullptr, {}, Layout::kMultiModule},

    {3, 4, {Eq(1, 1), Eq(2, 1)}, "Memory Cartridge Inserted (Slot %s)", {B(0)}, F},
    {3, 4, {Eq(1, 1), Eq(2, 0)}, "Memory Board Inserted (Slot %s)", {B(0)}, F},
    {3, 4, {Eq(1, 0), Eq(2, 1)}, "Memory Cartridge Removed (Slot %s)", {B(0)}, F},
    {3, 4, {Eq(1, 0), Eq(2, 0)}, "Memory Board Removed (Slot %s)", {B(0)}, F},
    {3, 4, {Eq(1, 2)}, "Memory Cartridge Unlocked (Slot %s)", {B(0)}, F},
    {3, 4, {Eq(1, 3)}, "Memory Cartridge Locked (Slot %s)", {B(0)}, F},

    {3, 5, {Eq(1, 1)}, "Memory Cartridge Power Fault (Slot %s)", {B(0)}, F},
    {3, 5, {Eq(1, 0)}, "Memory Cartridge Bus Fault (Slot %s)", {B(0)}, F},
    {3, 5, {Eq(1, 2)}, "Memory Cartridge Not Redundant (Slot %s)", {B(0)}, F},
    {3, 5, {Eq(1, 3)}, "Memory Cartridge Online (Slot %s)", {B(0)}, F},

    {3, 6, {Eq(2, 1)}, "Memory Cartridge Configuration Error (Slot %s, Memory Module %s)", {B(0), B(1)}, F},
    {3, 6, {Eq(2, 0)}, "Memory Board Configuration Error (Slot %s, Memory Module %s)", {B(0), B(1)}, F},

    {3, 7, {Eq(1, 0)}, "Memory Added (Size %s MB)", {Dw(4)}, F},
    {3, 7, {Eq(1, 1)}, "Memory Removed (Size %s MB)", {Dw(4)}, F},

    {3, 8, {Eq(0, 0)}, "Online Spare Memory Engaged for Faulty Module (System Memory, Memory Module %s)", {B(1)}, F},
    {3, 8, {Ne(0, 0)}, "Online Spare Memory Engaged for Faulty Module (Slot %s, Memory Module %s)", {B(0), B(1)}, F},
    {3, 9, {Eq(0, 0)}, "Mirrored Memory Engaged for Faulty Module (System Memory, Memory Module %s)", {B(1)}, F},
    {3, 9, {Ne(0, 0)}, "Mirrored Memory Engaged for Faulty Module (Slot %s, Memory Module %s)", {B(0), B(1)}, F},

    {3, 10, {Mem(0, kModuleUnknown), HasText(2)}, "Corrected Memory Error threshold exceeded (Bank Unknown, Serial Number %s)", {Txt(2)}, F},
    {3, 10, {Mem(0, kModuleUnknown), NoText(2)}, "Corrected Memory Error threshold exceeded (Bank Unknown)", {}, F},
    {3, 10, {Mem(0, kSystemModule), HasText(2)}, "Corrected Memory Error threshold exceeded (System Memory, Bank %s, Serial Number %s)", {Ch(1), Txt(2)}, F},
    {3, 10, {Mem(0, kSystemModule), NoText(2)}, "Corrected Memory Error threshold exceeded (System Memory, Bank %s)", {Ch(1)}, F},
    {3, 10, {Mem(0, kSlotModule), HasText(2)}, "Corrected Memory Error threshold exceeded (Slot %s, Bank %s, Serial Number %s)", {B(0), Ch(1), Txt(2)}, F},
    {3, 10, {Mem(0, kSlotModule), NoText(2)}, "Corrected Memory Error threshold exceeded (Slot %s, Bank %s)", {B(0), Ch(1)}, F},
    {3, 10, {Mem(0, kSystemMemory), HasText(2)}, "Corrected Memory Error threshold exceeded (System Memory, Serial Number %s)", {Txt(2)}, F},
    {3, 10, {Mem(0, kSystemMemory), NoText(2)}, "Corrected Memory Error threshold exceeded (System Memory)", {}, F},

    {3, 11, {Eq(0, 0)}, "Online Spare Memory Engaged for Faulty Module (System Memory, Bank %s)", {Ch(1)}, F},
    {3, 11, {Ne(0, 0)}, "Online Spare Memory Engaged for Faulty Module (Slot %s, Bank %s)", {B(0), Ch(1)}, F},
    {3, 12, {Eq(0, 0)}, "Mirrored Memory Engaged for Faulty Module (System Memory, Bank %s)", {Ch(1)}, F},
    {3, 12, {Ne(0, 0)}, "Mirrored Memory Engaged for Faulty Module (Slot %s, Bank %s)", {B(0), Ch(1)}, F},
    {3, 13, {}, "Memory Subsystem Not Mirrored", {}, F},

    // Class 4, accelerator cache; 5, processor; 6, host bus; 7, EISA bus.
    {4, 1, {}, "Accelerator Cache Memory Parity Error (Socket %s)", {B(0)}, F},
    {5, 1, {}, "Processor Correctable error threshold exceeded (Slot %s, Socket %s)", {B(0), B(1)}, F},
    {5, 2, {}, "Processor Uncorrectable internal error (Slot %s, Socket %s)", {B(0), B(1)}, F},
    {6, 1, {Eq(0, 0)}, "Unrecoverable Host Bus Address Parity error", {}, F},
    {6, 1, {Eq(0, 1)}, "Unrecoverable Host Bus Data Parity error", {}, F},
    {6, 2, {}, "Unrecoverable Intermodule Bus error (Error code %s)", {Dw(0)}, F},
    {7, 1, {}, "EISA Expansion Bus Master Timeout (Slot %s)", {B(0)}, F},
    {7, 2, {}, "EISA Expansion Bus Slave Timeout", {}, F},
    {7, 3, {}, "EISA Expansion Board Error (Slot %s)", {B(0)}, F},
    {7, 4, {}, "EISA Expansion Bus Arbitration Error", {}, F},

    // Class 8, PCI bus; 9, slots and adapters: 1 chassis (nonzero: the chassis form), 3 slot.
    {8, 1, {Eq(1, 0)}, "PCI Bus Error (Slot %s, Bus %s, Device %s, Function %s)", {B(3), B(4), B(5), B(6)}, F},
    {8, 1, {Ne(1, 0)}, "PCI Bus Error (Chassis %s, Slot %s, Bus %s, Device %s, Function %s)", {B(1), B(3), B(4), B(5), B(6)}, F},
    {9, 1, {Eq(1, 0)}, "Slot Release Lever Opened (Slot %s)", {B(3)}, F},
    {9, 1, {Ne(1, 0)}, "Slot Release Lever Opened (Chassis %s, Slot %s)", {B(1), B(3)}, F},
    {9, 2, {Eq(1, 0)}, "Slot Release Lever Closed (Slot %s)", {B(3)}, F},
    {9, 2, {Ne(1, 0)}, "Slot Release Lever Closed (Chassis %s, Slot %s)", {B(1), B(3)}, F},
    {9, 3, {Eq(1, 0)}, "Slot Power On (Slot %s)", {B(3)}, F},
    {9, 3, {Ne(1, 0)}, "Slot Power On (Chassis %s, Slot %s)", {B(1), B(3)}, F},
    {9, 4, {Eq(1, 0)}, "Slot Power Off (Slot %s)", {B(3)}, F},
    {9, 4, {Ne(1, 0)}, "Slot Power Off (Chassis %s, Slot %s)", {B(1), B(3)}, F},
    {9, 5, {Eq(1, 0)}, "Slot Power Fault (Slot %s)", {B(3)}, F},
    {9, 5, {Ne(1, 0)}, "Slot Power Fault (Chassis %s, Slot %s)", {B(1), B(3)}, F},
    {9, 6, {Eq(1, 0)}, "Slot Power Up Fault (Slot %s)", {B(3)}, F},
    {9, 6, {Ne(1, 0)}, "Slot Power Up Fault (Chassis %s, Slot %s)", {B(1), B(3)}, F},
    {9, 7, {Eq(1, 0)}, "Unexpected Slot Power Loss (Slot %s)", {B(3)}, F},
    {9, 7, {Ne(1, 0)}, "Unexpected Slot Power Loss (Chassis %s, Slot %s)", {B(1), B(3)}, F},
    {9, 8, {Eq(1, 0)}, "Adapter Initialization Failure (Slot %s)", {B(3)}, F},
    {9, 8, {Ne(1, 0)}, "Adapter Initialization Failure (Chassis %s, Slot %s)", {B(1), B(3)}, F},
    {9, 9, {Eq(1, 0)}, "Adapter Failure (Slot %s)", {B(3)}, F},
    {9, 9, {Ne(1, 0)}, "Adapter Failure (Chassis %s, Slot %s)", {B(1), B(3)}, F},

    // Class 10, power-on self test.
    {10, 1, {}, "POST Error: %s", {Reformat(1)}, F},

    // Class 11, power. Detail: 0 kind, 1 chassis or slot, then per code.
    {11, 1, {AtKind(kSystem)}, "System Power Supply: %s (Power Supply %s)", {PSErr(4), B(3)}, F},
    {11, 1, {AtKind(kExtChassis)}, "External Chassis Power Supply: %s (Chassis %s, Power Supply %s)", {PSErr(4), SysCh(1, 5), B(3)}, F},
    {11, 1, {AtKind(kExtStorage)}, "External Storage System Power Supply: %s (%sSlot %s, Power Supply %s)", {PSErr(4), StorCh(5), B(1), B(3)}, F},
    {11, 1, {AtKind(kIntStorage)}, "Internal Storage System Power Supply: %s (%sSlot %s, Power Supply %s)", {PSErr(4), StorCh(5), B(1), B(3)}, F},
    {11, 1, {AtKind(kBladeEnclosure)}, "Server Blade Enclosure Power Supply: %s (Power Supply %s, %s)", {PSErr(4), B(3), Encl(5)}, F},
    {11, 1, {AtKind(kPowerEnclosure)}, "Power Enclosure Power Supply: %s (Power Supply %s, %s)", {PSErr(4), B(3), Encl(5)}, F},

    {11, 2, {Ne(1, 0)}, "Real-Time Clock Battery Failing (Chassis %s)", {B(1)}, F},
    {11, 2, {Eq(1, 0)}, "Real-Time Clock Battery Failing", {}, F},

    {11, 3, {Eq(0, 1), Eq(1, 0)}, "%s (System Board, Socket %s)", {ModuleKind(5), B(4)}, F},
    {11, 3, {Ge(0, 1), Le(0, 3)}, "%s (Chassis %s, Slot %s, Socket %s)", {ModuleKind(5), B(1), B(3), B(4)}, F},

    {11, 4, {AtKind(kSystem)}, "System Power Supply Removed (Power Supply %s)", {B(3)}, F},
    {11, 4, {AtKind(kExtChassis)}, "External Chassis Power Supply Removed (Chassis %s, Power Supply %s)", {SysCh(1, 4), B(3)}, F},
    {11, 4, {AtKind(kExtStorage)}, "External Storage System Power Supply Removed (%sSlot %s, Power Supply %s)", {StorCh(4), B(1), B(3)}, F},
    {11, 4, {AtKind(kIntStorage)}, "Internal Storage System Power Supply Removed (%sSlot %s, Power Supply %s)", {StorCh(4), B(1), B(3)}, F},
    {11, 4, {AtKind(kBladeEnclosure)}, "Server Blade Enclosure Power Supply Removed (Power Supply %s, %s)", {B(3), Encl(4)}, F},
    {11, 4, {AtKind(kPowerEnclosure)}, "Power Enclosure Power Supply Removed (Power Supply %s, %s)", {B(3), Encl(4)}, F},

    {11, 5, {AtKind(kSystem)}, "System Power Supply Inserted (Power Supply %s)", {B(3)}, F},
    {11, 5, {AtKind(kExtChassis)}, "External Chassis Power Supply Inserted (Chassis %s, Power Supply %s)", {SysCh(1, 4), B(3)}, F},
    {11, 5, {AtKind(kExtStorage)}, "External Storage System Power Supply Inserted (%sSlot %s, Power Supply %s)", {StorCh(4), B(1), B(3)}, F},
    {11, 5, {AtKind(kIntStorage)}, "Internal Storage System Power Supply Inserted (%sSlot %s, Power Supply %s)", {StorCh(4), B(1), B(3)}, F},
    {11, 5, {AtKind(kBladeEnclosure)}, "Server Blade Enclosure Power Supply Inserted (Power Supply %s, %s)", {B(3), Encl(4)}, F},
    {11, 5, {AtKind(kPowerEnclosure)}, "Power Enclosure Power Supply Inserted (Power Supply %s, %s)", {B(3), Encl(4)}, F},

    {11, 6, {AtKind(kSystem)}, "System Power Supplies Not Redundant", {}, F},
    {11, 6, {AtKind(kExtChassis)}, "External Chassis Power Supplies Not Redundant (Chassis %s)", {SysCh(1, 3)}, F},
    {11, 6, {AtKind(kExtStorage)}, "External Storage System Power Supplies Not Redundant (%sSlot %s)", {StorCh(3), B(1)}, F},
    {11, 6, {AtKind(kIntStorage)}, "Internal Storage System Power Supplies Not Redundant (%sSlot %s)", {StorCh(3), B(1)}, F},
    {11, 6, {AtKind(kBladeEnclosure)}, "Server Blade Enclosure Power Supplies Not Redundant (in %s, %s)", {Redund(3), Encl(4)}, F},
    {11, 6, {AtKind(kPowerEnclosure)}, "Power Enclosure Power Supplies Not Redundant (in %s, %s)", {Redund(3), Encl(4)}, F},

    {11, 7, {AtKind(kSystem)}, "System Power Modules Not Redundant", {}, F},
    {11, 7, {AtKind(kExtChassis)}, "External Chassis Power Modules Not Redundant (Chassis %s)", {SysCh(1, 6)}, F},
    {11, 7, {AtKind(kExtStorage)}, "External Storage System Power Modules Not Redundant (%sSlot %s)", {StorCh(6), B(1)}, F},
    {11, 7, {AtKind(kIntStorage)}, "Internal Storage System Power Modules Not Redundant (%sSlot %s)", {StorCh(6), B(1)}, F},
    {11, 7, {AtKind(kBladeEnclosure)}, "Server Blade Enclosure Power Modules Not Redundant", {}, F},
    {11, 7, {AtKind(kPowerEnclosure)}, "Power Enclosure Power Modules Not Redundant", {}, F},

    {11, 8, {AtKind(kSystem)}, "System AC Power Problem (Power Supply %s)", {B(3)}, F},
    {11, 8, {AtKind(kExtChassis)}, "External Chassis AC Power Problem (Chassis %s, Power Supply %s)", {SysCh(1, 5), B(3)}, F},
    {11, 8, {AtKind(kExtStorage)}, "External Storage System AC Power Problem (%sSlot %s, Power Supply %s)", {StorCh(5), B(1), B(3)}, F},
    {11, 8, {AtKind(kIntStorage)}, "Internal Storage System AC Power Problem (%sSlot %s, Power Supply %s)", {StorCh(5), B(1), B(3)}, F},
    {11, 8, {AtKind(kBladeEnclosure)}, "Server Blade Enclosure AC Power Problem (Power Supply %s, Reason: %s, %s)", {B(3), ACProb(4), Encl(5)}, F},
    {11, 8, {AtKind(kPowerEnclosure)}, "Power Enclosure AC Power Problem (Power Supply %s, Reason: %s, %s)", {B(3), ACProb(4), Encl(5)}, F},

    {11, 9, {AtKind(kSystem)}, "System AC Power Overload (Power Supply %s)", {B(3)}, F},
    {11, 9, {AtKind(kExtChassis)}, "External Chassis AC Power Overload (Chassis %s, Power Supply %s)", {SysCh(1, 5), B(3)}, F},
    {11, 9, {AtKind(kExtStorage)}, "External Storage System AC Power Overload (%sSlot %s, Power Supply %s)", {StorCh(5), B(1), B(3)}, F},
    {11, 9, {AtKind(kIntStorage)}, "Internal Storage System AC Power Overload (%sSlot %s, Power Supply %s)", {StorCh(5), B(1), B(3)}, F},
    {11, 9, {AtKind(kBladeEnclosure)}, "Server Blade Enclosure AC Power Overload (Power Supply %s, Voltage: %s, %s)", {B(3), B(4), Encl(5)}, F},
    {11, 9, {AtKind(kPowerEnclosure)}, "Power Enclosure AC Power Overload (Power Supply %s, Voltage: %s, %s)", {B(3), B(4), Encl(5)}, F},

    {11, 10, {AtKind(kSystem)}, "System Power Supply Powered Up (Power Supply %s)", {B(3)}, F},
    {11, 10, {AtKind(kExtChassis)}, "External Chassis System Power Supply Powered Up (Chassis %s, Power Supply %s)", {SysCh(1, 4), B(3)}, F},
    {11, 10, {AtKind(kExtStorage)}, "External Storage System Power Supply Powered Up (%sSlot %s, Power Supply %s)", {StorCh(4), B(1), B(3)}, F},
    {11, 10, {AtKind(kIntStorage)}, "Internal Storage System Power Supply Powered Up (%sSlot %s, Power Supply %s)", {StorCh(4), B(1), B(3)}, F},
    {11, 10, {AtKind(kBladeEnclosure)}, "Server Blade Enclosure System Power Supply Powered Up (Power Supply %s)", {B(3)}, F},
    {11, 10, {AtKind(kPowerEnclosure)}, "Power Enclosure System Power Supply Powered Up (Power Supply %s)", {B(3)}, F},

    {11, 11, {AtKind(kSystem)}, "System Power Supply Powered Down (Power Supply %s)", {B(3)}, F},
    {11, 11, {AtKind(kExtChassis)}, "External Chassis System Power Supply Powered Down (Chassis %s, Power Supply %s)", {SysCh(1, 4), B(3)}, F},
    {11, 11, {AtKind(kExtStorage)}, "External Storage System Power Supply Powered Down (%sSlot %s, Power Supply %s)", {StorCh(4), B(1), B(3)}, F},
    {11, 11, {AtKind(kIntStorage)}, "Internal Storage System Power Supply Powered Down (%sSlot %s, Power Supply %s)", {StorCh(4), B(1), B(3)}, F},
    {11, 11, {AtKind(kBladeEnclosure)}, "Server Blade Enclosure System Power Supply Powered Down (Power Supply %s)", {B(3)}, F},
    {11, 11, {AtKind(kPowerEnclosure)}, "Power Enclosure System Power Supply Powered Down (Power Supply %s)", {B(3)}, F},

    {11, 12, {AtKind(kSystem)}, "System Power Module Failure (Power Module %s)", {B(3)}, F},
    {11, 12, {AtKind(kExtChassis)}, "External Chassis Power Module Failure (Chassis %s, Power Module %s)", {SysCh(1, 5), B(3)}, F},
    {11, 12, {AtKind(kExtStorage)}, "External Storage System Power Module Failure (%sSlot %s, Power Module %s)", {StorCh(5), B(1), B(3)}, F},
    {11, 12, {AtKind(kIntStorage)}, "Internal Storage System Power Module Failure (%sSlot %s, Power Module %s)", {StorCh(5), B(1), B(3)}, F},
    {11, 12, {AtKind(kBladeEnclosure)}, "Server Blade Enclosure Power Module Failure (Power Module %s)", {B(3)}, F},
    {11, 12, {AtKind(kPowerEnclosure)}, "Power Enclosure Power Module Failure (Power Module %s)", {B(3)}, F},

    {11, 13, {AtKind(kSystem)}, "System Power Module Removed (Power Module %s)", {B(3)}, F},
    {11, 13, {AtKind(kExtChassis)}, "External Chassis Power Module Removed (Chassis %s, Power Module %s)", {SysCh(1, 4), B(3)}, F},
    {11, 13, {AtKind(kExtStorage)}, "External Storage System Power Module Removed (%sSlot %s, Power Module %s)", {StorCh(4), B(1), B(3)}, F},
    {11, 13, {AtKind(kIntStorage)}, "Internal Storage System Power Module Removed (%sSlot %s, Power Module %s)", {StorCh(4), B(1), B(3)}, F},
    {11, 13, {AtKind(kBladeEnclosure)}, "Server Blade Enclosure Power Module Removed (Power Module %s)", {B(3)}, F},
    {11, 13, {AtKind(kPowerEnclosure)}, "Power Enclosure Power Module Removed (Power Module %s)", {B(3)}, F},

    {11, 14, {AtKind(kSystem)}, "System Power Module Inserted (Power Module %s)", {B(3)}, F},
    {11, 14, {AtKind(kExtChassis)}, "External Chassis Power Module Inserted (Chassis %s, Power Module %s)", {SysCh(1, 4), B(3)}, F},
    {11, 14, {AtKind(kExtStorage)}, "External Storage System Power Module Inserted (%sSlot %s, Power Module %s)", {StorCh(4), B(1), B(3)}, F},
    {11, 14, {AtKind(kIntStorage)}, "Internal Storage System Power Module Inserted (%sSlot %s, Power Module %s)", {StorCh(4), B(1), B(3)}, F},
    {11, 14, {AtKind(kBladeEnclosure)}, "Server Blade Enclosure Power Module Inserted (Power Module %s)", {B(3)}, F},
    {11, 14, {AtKind(kPowerEnclosure)}, "Power Enclosure Power Module Inserted (Power Module %s)", {B(3)}, F},

    {11, 15, {AtKind(kSystem)}, "System Power Modules Not Redundant", {}, F},
    {11, 15, {AtKind(kExtChassis)}, "External Chassis Power Modules Not Redundant (Chassis %s)", {SysCh(1, 3)}, F},
    {11, 15, {AtKind(kExtStorage)}, "External Storage System Power Modules Not Redundant (%sSlot %s)", {StorCh(3), B(1)}, F},
    {11, 15, {AtKind(kIntStorage)}, "Internal Storage System Power Modules Not Redundant (%sSlot %s)", {StorCh(3), B(1)}, F},
    {11, 15, {AtKind(kBladeEnclosure)}, "Server Blade Enclosure Power Modules Not Redundant", {}, F},
    {11, 15, {AtKind(kPowerEnclosure)}, "Power Enclosure Power Modules Not Redundant", {}, F},

    {11, 16, {AtKind(kSystem)}, "System Power Module Overload (Power Module %s)", {B(3)}, F},
    {11, 16, {AtKind(kExtChassis)}, "External Chassis Power Module Overload (Chassis %s, Power Module %s)", {SysCh(1, 5), B(3)}, F},
    {11, 16, {AtKind(kExtStorage)}, "External Storage System Power Module Overload (%sSlot %s, Power Module %s)", {StorCh(5), B(1), B(3)}, F},
    {11, 16, {AtKind(kIntStorage)}, "Internal Storage System Power Module Overload (%sSlot %s, Power Module %s)", {StorCh(5), B(1), B(3)}, F},
    {11, 16, {AtKind(kBladeEnclosure)}, "Server Blade Enclosure Power Module Overload (Power Module %s)", {B(3)}, F},
    {11, 16, {AtKind(kPowerEnclosure)}, "Power Enclosure Power Module Overload (Power Module %s)", {B(3)}, F},

    // Class 13, automatic server recovery.
    {13, 1, {}, "ASR Detected by System ROM", {}, F},
    {13, 2, {}, "ASR Lockup Detected: %s", {Txt(0)}, F},
    {13, 3, {}, "ASR Reset Limit Detected by System ROM", {}, F},

    // Class 14, operating system.
    {14, 1, {}, "Abnormal Program Termination (%s)", {Txt(0)}, F},
    {14, 2, {Eq(0, 0x81)}, "Automatic Operating System Shutdown Aborted", {}, F},
    {14, 2, {Eq(0, 2)}, "Automatic Operating System Shutdown Initiated Due to Overheat Condition", {}, F},
    {14, 2, {Eq(0, 1)}, "Automatic Operating System Shutdown Initiated Due to Fan Failure", {}, F},
    {14, 2, {Eq(0, 3)}, "Automatic Operating System Shutdown Initiated Due to VRM Failure", {}, F},
    {14, 2, {Eq(0, 0x83)}, "Automatic Operating System Shutdown Due to Overheat Aborted", {}, F},
    {14, 2, {Eq(0, 0x82)}, "Automatic Operating System Shutdown Due to Fan Failure Aborted", {}, F},
    {14, 2, {Eq(0, 0x85)}, "Automatic Operating System Shutdown Initiated by a Soft Power Down", {}, F},
    {14, 2, {Eq(0, 0x86)}, "Automatic Operating System Shutdown Initiated by a software", {}, F},
    {14, 3, {}, "Fatal Exception (Number %s, Cause %s)", {B(0), Txt(1)}, F},
    {14, 4, {}, "User Initiated Abnormal Program Termination", {}, F},
    {14, 5, {Eq(4, 13)}, "Server Blade Enclosure Network Component Shutdown Via Power Management Software (Slot %s)", {B(3)}, F},
    {14, 5, {Eq(4, 14)}, "Server Blade Enclosure Blade Shutdown Via Power Management Software (Slot %s)", {B(3)}, F},
    {14, 6, {}, "Remotely Initiated Abnormal Program Termination", {}, F},

    // Class 17, network adapters: 1 chassis (text from 4), 2 slot, 3 port.
    {17, 1, {Eq(1, 0)}, "Network Adapter Fault (Slot %s, Port %s)", {B(2), B(3)}, F},
    {17, 1, {Ne(1, 0)}, "Network Adapter Fault (Chassis %s, Slot %s, Port %s)", {SysCh(1, 4), B(2), B(3)}, F},
    {17, 2, {Eq(1, 0)}, "Network Adapter Link Down (Slot %s, Port %s)", {B(2), B(3)}, F},
    {17, 2, {Ne(1, 0)}, "Network Adapter Link Down (Chassis %s, Slot %s, Port %s)", {SysCh(1, 4), B(2), B(3)}, F},
    {17, 3, {Eq(1, 0)}, "Network Adapter Transmit Timeout (Slot %s, Port %s)", {B(2), B(3)}, F},
    {17, 3, {Ne(1, 0)}, "Network Adapter Transmit Timeout (Chassis %s, Slot %s, Port %s)", {SysCh(1, 4), B(2), B(3)}, F},
    {17, 4, {Eq(1, 0)}, "Network Adapters No Longer Redundant (Slot %s, Port %s)", {B(2), B(3)}, F},
    {17, 4, {Ne(1, 0)}, "Network Adapters No Longer Redundant (Chassis %s, Slot %s, Port %s)", {SysCh(1, 4), B(2), B(3)}, F},
    {17, 5, {Eq(1, 0)}, "Network Adapters Redundancy Reduced (Slot %s, Port %s)", {B(2), B(3)}, F},
    {17, 5, {Ne(1, 0)}, "Network Adapters Redundancy Reduced (Chassis %s, Slot %s, Port %s)", {SysCh(1, 4), B(2), B(3)}, F},

    // Class 18, SCSI; 19, drive arrays.
    {18, 1, {Eq(1, 0)}, "SCSI Controller Failure (Slot %s)", {B(3)}, F},
    {18, 1, {Ne(1, 0)}, "SCSI Controller Failure (Chassis %s, Slot %s)", {SysCh(1, 4), B(3)}, F},
    {18, 2, {}, "SCSI Device Failure (%sSlot %s, Bus %s, Bay %s)", {StorCh(4), B(1), B(2), B(3)}, F},
    {18, 3, {Eq(1, 0)}, "SCSI Controllers No Longer Redundant", {}, F},
    {18, 3, {Ne(1, 0)}, "SCSI Controllers No Longer Redundant (Chassis %s)", {SysCh(1, 3)}, F},
    {19, 1, {Eq(1, 0)}, "Drive Array Controller Failure (Slot %s)", {B(3)}, F},
    {19, 1, {Ne(1, 0)}, "Drive Array Controller Failure (Chassis %s, Slot %s)", {SysCh(1, 4), B(3)}, F},
    {19, 2, {}, "Drive Array Device Failure (%sSlot %s, Bus %s, Bay %s)", {StorCh(4), B(1), B(2), B(3)}, F},
    {19, 3, {Eq(1, 0)}, "Drive Array Accelerator Battery Failure (Bus %s, Slot %s)", {B(2), B(3)}, F},
    {19, 3, {Ne(1, 0)}, "Drive Array Accelerator Battery Failure (Chassis %s, Bus %s, Slot %s)", {SysCh(1, 4), B(2), B(3)}, F},
    {19, 4, {Eq(1, 0)}, "Drive Array Controllers No Longer Redundant", {}, F},
    {19, 4, {Ne(1, 0)}, "Drive Array Controllers No Longer Redundant (Chassis %s)", {SysCh(1, 3)}, F},

    // Class 20, unrecoverable system errors.
    {20, 1, {}, "An Unrecoverable System Error (NMI) has occurred", {}, F},
    {20, 2, {}, "An Unrecoverable System Error (BINIT) has occurred", {}, F},

    // Class 33, management log.
    {33, 1, {}, "IML Cleared (%s)", {Txt(0)}, F},
    {33, 2, {}, "%s", {Txt(0)}, F},

    // Class 34, blade and power enclosures (kinds 4 and 5).
    {34, 1, {AtKind(kBladeEnclosure)}, "Server Blade Enclosure Inadequate Power To Power On: %s (%s, Slot %s)", {Inadequate(4), Encl(5), B(3)}, F},
    {34, 1, {AtKind(kPowerEnclosure)}, "Power Enclosure Inadequate Power To Power On: %s (%s, Slot %s)", {Inadequate(4), Encl(5), B(3)}, F},
    {34, 2, {AtKind(kBladeEnclosure)}, "Server Blade Enclosure Blade Manual Power On (%s, Slot %s)", {Encl(4), B(3)}, F},
    {34, 3, {Ge(0, kBladeEnclosure), Le(0, kPowerEnclosure), Eq(4, 13)}, "Server Blade Enclosure Network Component Fuse or Breaker Tripped (%s, %s, Fuse %s)", {Encl(5), LowSide(3), Fuse(3)}, F},
    {34, 3, {Ge(0, kBladeEnclosure), Le(0, kPowerEnclosure), Eq(4, 14)}, "Server Blade Enclosure Blade Fuse or Breaker Tripped (%s, Slot %s, Fuse %s)", {Encl(5), Low(3), Fuse(3)}, F},
    {34, 4, {AtKind(kBladeEnclosure)}, "Server Blade Enclosure Blade I2C Bus Fault (%s, Bus %s)", {Encl(4), B(3)}, F},
    {34, 5, {AtKind(kBladeEnclosure), Eq(4, 0)}, "Server Blade Enclosure Blade Removed (%s, Slot %s)", {Encl(5), B(3)}, F},
    {34, 5, {AtKind(kBladeEnclosure), Ne(4, 0)}, "Server Blade Enclosure Blade Inserted (%s, Slot %s)", {Encl(5), B(3)}, F},
    {34, 6, {AtKind(kBladeEnclosure)}, "Server Blade Enclosure Power Not Balanced (%s, %s)", {Encl(6), BusAWhen(3, 1)}, F},
    {34, 6, {AtKind(kPowerEnclosure)}, "Power Enclosure Power Not Balanced (%s, %s)", {Encl(6), BusAWhen(3, 1)}, F},
    {34, 7, {AtKind(kBladeEnclosure)}, "Server Blade Enclosure DC Power Out Of Tolerance (%s, %s, %d mV)", {Encl(6), BusAWhen(3, 0), W(4)}, F},
    {34, 7, {AtKind(kPowerEnclosure)}, "Power Enclosure DC Power Out Of Tolerance (%s, %s, %d mV)", {Encl(6), BusAWhen(3, 0), W(4)}, F},
    {34, 8, {AtKind(kBladeEnclosure)}, "Server Blade Enclosure AC Facility Input Power Exceeded (%s)", {Encl(3)}, F},
    {34, 8, {AtKind(kPowerEnclosure)}, "Power Enclosure AC Facility Input Power Exceeded (%s)", {Encl(3)}, F},
    {34, 9, {Ge(0, kBladeEnclosure), Le(0, kPowerEnclosure)}, "Loss Of Chassis Connectivity (%s)", {Encl(6)}, F},
    {34, 10, {Ge(0, kBladeEnclosure), Le(0, kPowerEnclosure)}, "New Chassis Connected (%s)", {Encl(6)}, F},
    {34, 11, {AtKind(kBladeEnclosure), Eq(3, 2)}, "Server Blade Enclosure Name Changed (%s)", {Encl(4)}, F},
    {34, 11, {AtKind(kPowerEnclosure), Eq(3, 2)}, "Power Enclosure Name Changed (%s)", {Encl(4)}, F},
    {34, 11, {AtKind(kBladeEnclosure), Eq(3, 1)}, "Server Blade Enclosure Rack Name Changed (%s)", {Encl(4)}, F},
    {34, 11, {AtKind(kPowerEnclosure), Eq(3, 1)}, "Power Enclosure Rack Name Changed (%s)", {Encl(4)}, F},
    {34, 11, {AtKind(kBladeEnclosure), Eq(3, 3)}, "Server Blade Enclosure Service Change (%s)", {Encl(4)}, F},
    {34, 11, {AtKind(kPowerEnclosure), Eq(3, 3)}, "Power Enclosure Service Change (%s)", {Encl(4)}, F},
    {34, 11, {AtKind(kBladeEnclosure), Eq(3, 4)}, "Server Blade Enclosure Rack Name Conflict (%s)", {Encl(4)}, F},
    {34, 11, {AtKind(kPowerEnclosure), Eq(3, 4)}, "Power Enclosure Rack Name Conflict (%s)", {Encl(4)}, F},
    {34, 12, {AtKind(kBladeEnclosure)}, "Server Blade Enclosure Unknown Power Consumption (%s)", {Encl(3)}, F},
    {34, 12, {AtKind(kPowerEnclosure)}, "Power Enclosure Unknown Power Consumption (%s)", {Encl(3)}, F},
    {34, 13, {AtKind(kBladeEnclosure), Eq(4, 0)}, "Server Blade Enclosure Power Subsystem Misconfigured: %s (%s)", {Improper(3), Encl(8)}, F},
    {34, 13, {AtKind(kBladeEnclosure), Ne(4, 0)}, "Server Blade Enclosure Power Subsystem Misconfigured: %s (%s, %s)", {Improper(3), Encl(8), Side(4)}, F},
    {34, 13, {AtKind(kPowerEnclosure), Eq(4, 0)}, "Power Enclosure Power Subsystem Misconfigured: %s (%s)", {Improper(3), Encl(8)}, F},
    {34, 13, {AtKind(kPowerEnclosure), Ne(4, 0)}, "Power Enclosure Power Subsystem Misconfigured: %s (%s, %s)", {Improper(3), Encl(8), Side(4)}, F},
    {34, 14, {Ne(0, kPowerEnclosure)}, "Server Blade Enclosure Status Change (%s)", {Encl(3)}, F},
    {34, 14, {Eq(0, kPowerEnclosure)}, "Power Enclosure Status Change (%s)", {Encl(3)}, F},
    {34, 15, {AtKind(kBladeEnclosure)}, "Server Blade Enclosure Blower Fault (%s, Blower %s, %s)", {Encl(5), B(3), Side(4)}, F},
    {34, 15, {AtKind(kPowerEnclosure)}, "Power Enclosure Blower Fault (%s, Blower %s, %s)", {Encl(5), B(3), Side(4)}, F},
    {34, 16, {AtKind(kBladeEnclosure)}, "Server Blade Enclosure Blower Removed (%s, Blower %s, %s)", {Encl(5), B(3), Side(4)}, F},
    {34, 16, {AtKind(kPowerEnclosure)}, "Power Enclosure Blower Removed (%s, Blower %s, %s)", {Encl(5), B(3), Side(4)}, F},
    {34, 17, {AtKind(kBladeEnclosure)}, "Server Blade Enclosure Ethernet Switch Error - %s (%s, %s)", {EthSw(3), Encl(5), Side(4)}, F},
    {34, 17, {AtKind(kPowerEnclosure)}, "Power Enclosure Ethernet Switch Error - %s (%s, %s)", {EthSw(3), Encl(5), Side(4)}, F},
    {34, 18, {AtKind(kBladeEnclosure)}, "Server Blade Enclosure Power Feed Missing (%s, %s)", {Encl(4), Bus(3)}, F},
    {34, 18, {AtKind(kPowerEnclosure)}, "Power Enclosure Power Feed Missing (%s, %s)", {Encl(4), Bus(3)}, F},
    {34, 19, {AtKind(kBladeEnclosure), Eq(4, 14)}, "Server Blade Enclosure Server Blade Inserted (Slot %s, %s)", {B(3), Encl(5)}, F},
    {34, 19, {AtKind(kBladeEnclosure), Eq(4, 13)}, "Server Blade Enclosure Network Component Inserted (%s, %s)", {Side(3), Encl(5)}, F},
    {34, 19, {AtKind(kPowerEnclosure), Eq(4, 14)}, "Power Enclosure Server Blade Inserted (Slot %s, %s)", {B(3), Encl(5)}, F},
    {34, 19, {AtKind(kPowerEnclosure), Eq(4, 13)}, "Power Enclosure Network Component Inserted (%s, %s)", {Side(3), Encl(5)}, F},
    {34, 20, {AtKind(kBladeEnclosure), Eq(4, 14)}, "Server Blade Enclosure Server Blade Removed (Slot %s, %s)", {B(3), Encl(5)}, F},
    {34, 20, {AtKind(kBladeEnclosure), Eq(4, 13)}, "Server Blade Enclosure Network Component Removed (%s, %s)", {Side(3), Encl(5)}, F},
    {34, 20, {AtKind(kPowerEnclosure), Eq(4, 14)}, "Power Enclosure Server Blade Removed (Slot %s, %s)", {B(3), Encl(5)}, F},
    {34, 20, {AtKind(kPowerEnclosure), Eq(4, 13)}, "Power Enclosure Network Component Removed (%s, %s)", {Side(3), Encl(5)}, F},
    {34, 21, {AtKind(kBladeEnclosure), Ge(3, 1), Le(3, 2)}, "Server Blade Enclosure Invalid Topology - Check Cabling", {}, F},
    {34, 21, {AtKind(kPowerEnclosure), Ge(3, 1), Le(3, 2)}, "Power Enclosure Invalid Topology - Check Cabling", {}, F},
};
// clang-format on
const std::size_t kEventFormCount = sizeof kEventForms / sizeof kEventForms[0];

// The multiple uncorrectable memory error (class 3, code 3), per module.
const MultiModuleForm kMultiModuleForms[] = {
    {kModuleUnknown, false, "Uncorrectable Memory Error (Module Unknown)", " or (Module Unknown)"},
    {kModuleUnknown, true, "Uncorrectable Memory Error (Module Unknown, Serial Number %s)", " or (Module Unknown, Serial Number %s)"},
    {kSystemMemory, true, "Uncorrectable Memory Error (System Memory, Serial Number %s)", " or (System Memory, Serial Number %s)"},
    {kSystemMemory, false, "Uncorrectable Memory Error (System Memory)", " or (System Memory)"},
    {kSystemModule, false, "Uncorrectable Memory Error (System Memory, Memory Module %s)", " or (System Memory, Memory Module %s)"},
    {kSystemModule, true, "Uncorrectable Memory Error (System Memory, Memory Module %s, Serial Number %s)", " or (System Memory, Memory Module %s, Serial Number %s)"},
    {kSlotModule, false, "Uncorrectable Memory Error (Slot %s, Memory Module %s)", " or (Slot %s, Memory Module %s)"},
    {kSlotModule, true, "Uncorrectable Memory Error (Slot %s, Memory Module %s, Serial Number %s)", " or (Slot %s, Memory Module %s, Serial Number %s)"},
};
// Eight entries: four memory cases, each with and without a serial number. The second text of an
// entry continues a message already begun, which is why it opens with " or ": two modules in slot
// 1 read "Uncorrectable Memory Error (Slot 1, Memory Module 2) or (Slot 1, Memory Module 3)". Both
// texts of an entry need the same placeholders in the same order.
const std::size_t kMultiModuleFormCount = sizeof kMultiModuleForms / sizeof kMultiModuleForms[0];

// A byte of 45 prints as "45C". %u expects an unsigned argument, so a reading above 127 stays
// positive as long as it isn't passed through a signed char.
const char kTemperature[] = "%uC";
// The comma and space at the end are part of the text: the storage forms go straight on with
// "Slot", so dropping them would run the chassis and the slot together.
const char kStorageChassis[] = "Chassis %s, ";
// The precision stops the copy after 16 characters or at an earlier zero byte. A serial number
// that fills all 16 bytes therefore needs no terminator, and whatever lies behind it isn't
// printed.
const char kEnclosureSerial[] = "Enclosure Serial Number %.16s";
// At least four upper-case hexadecimal digits, padded with zeros: 0x2F prints as 002F. Four is a
// minimum and not a limit, so a value above 0xFFFF would print longer.
const char kEnclosureAddress[] = "Enclosure Address %04X";
// The same words stand at index 1 of kPowerBusNames. This copy serves where the bus is decided by
// a comparison and not by an index; change both together, or the same bus reads differently from
// one event code to the next.
const char kPowerBusA[] = "Power Bus A";
// Matches index 2 of kPowerBusNames, under the same rule as bus A.
const char kPowerBusB[] = "Power Bus B";
// Only the letter, because the forms of class 34, code 3 already hold the word "Fuse" before the
// placeholder.
const char kFuseA[] = "A";
// The other fuse letter; like the first it has no label of its own.
const char kFuseB[] = "B";

// Shared by seven of the name tables below for a code they have no name for. The rack side and
// power module tables use their own first entry instead, so a change here doesn't reach them.
const char kUnknown[] = "Unknown";
// Gives the raw numbers of an event that has no form, class first and code second. The table has
// no row for class 12, for example, so code 1 of that class would read "Unknown Event (Class 12,
// Code 1)". Both placeholders are %d; byte arguments are promoted to int on the way in.
const char kUnknownEvent[] = "Unknown Event (Class %d, Code %d)";

namespace {

// The position is the code, from 0 to 14, so a new name goes at the end: one put in the middle
// would rename every later location. Unlike most of the tables below, code 0 is a real name here.
// Entries 13 and 14 agree with the values that byte 4 takes in class 34, where 13 selects the
// network component forms and 14 the blade forms.
const char* const kLocationNames[] = {
    "System", "System Board", "I/O Board", "CPU", "Memory", "Storage", "Removable Media",
    "Power Supply", "Ambient", "Chassis", "Bridge Board", "Management Board", "Backplane",
    "Network Slot", "Blade Slot"};
// The first entry only holds the place of code 0, so that the named codes run from 1, "Enclosure",
// to 5, "Power Subsystem". Removing it would shift each name down by one.
const char* const kRedundancyNames[] = {"", "Enclosure", "Power Module", "Bus Bar", "Breaker",
                                        "Power Subsystem"};
// Named codes run from 1 to 5, behind a place holder for 0: 1 is "Line Over Voltage" and 5 is "AC
// Power Loss".
const char* const kACProblemNames[] = {"", "Line Over Voltage", "Line Under Voltage", "Line Hit",
                                       "Brown Out", "AC Power Loss"};
// Named codes run from 1 to 4. The last two differ only in which management board refused: 3 is
// the server enclosure's, 4 the power enclosure's.
const char* const kInadequatePowerNames[] = {"", "Lost Redundant Power", "Not Enough Power",
                                             "Denied By Server Enclosure Management Board",
                                             "Denied By Power Enclosure Management Board"};
// Named codes run from 1 to 4, again behind a place holder for 0. The names follow a colon in the
// message, so they are written as statements of the fault and not as short labels.
const char* const kImproperPowerNames[] = {"", "Load Balancing Wire Missing",
                                           "Too Many Power Enclosures",
                                           "Improperly Populated Power Bank",
                                           "DC-to-DC Configuration Invalid"};
// Code 0 has a name of its own here, which also serves codes past the end of the list, so its
// place at the front matters twice. The wording is complete because the forms put no label before
// it.
const char* const kRackSideNames[] = {"Unknown Location", "Left Side", "Right Side"};
// Ten codes, 0 to 9, in the order of their numbers and not by topic: the two fan entries stand at
// 5 and 9, with the temperature levels at 6 and 7 between them. Grouping them would change what
// the codes mean.
const char* const kEthSwErrorNames[] = {
    "Unknown", "Powering up", "Micro-controller fault", "Power fault", "Over-current fault",
    "Fan 1 failed or removed", "Temperature at caution level", "Temperature at critical level",
    "RJ45 module missing", "Fan 2 failed or removed"};
// Code 0 reads "Unknown Location", while a code past the end takes the table's other text,
// "Unknown"; the two cases can be told apart in the output, which the rack side table doesn't
// allow.
const char* const kPowerBusNames[] = {"Unknown Location", "Power Bus A", "Power Bus B"};
// The failed power module of class 11, code 3, by module kind (byte 5).
const char* const kPowerModuleNames[] = {"A Power Module has Failed", "A CPU Power Module has Failed",
                                         "A PCI Power Module has Failed",
                                         "An I/O Power Module has Failed"};

}  // namespace

// Joins the name list to the text for codes outside it, so that a converter needs no bounds of its
// own: 14 gives "Blade Slot" and 15 gives "Unknown". The lists above are local to this source
// file, and these tables are how they are reached by code.
const NameTable kLocations = NamesByCode(kLocationNames, kUnknown);
// Codes from 6 up read "Unknown", which still fits the form: "in Unknown".
const NameTable kRedundancies = NamesByCode(kRedundancyNames, kUnknown);
// A reason code of 6 or more prints as "Reason: Unknown" in the enclosure forms of class 11, code
// 8.
const NameTable kACProblems = NamesByCode(kACProblemNames, kUnknown);
// The list ends at 4, so a code of 5 or more still leaves the message a word after its colon.
const NameTable kInadequatePowerReasons = NamesByCode(kInadequatePowerNames, kUnknown);
// Covers codes up to 4 like the table before it, but the lists are separate: code 2 is "Not Enough
// Power" there and "Too Many Power Enclosures" here, so the tables must not be swapped.
const NameTable kImproperPowerReasons = NamesByCode(kImproperPowerNames, kUnknown);
// Takes its own first name for codes outside the list, so 0 and 3 both read "Unknown Location".
// Plain "Unknown" would say little here, as the form prints the side with no label in front.
const NameTable kRackSides = NamesByCode(kRackSideNames, kRackSideNames[0]);
// Code 0 and any code from 10 up give the same word, because the list's first entry is spelled
// like kUnknown.
const NameTable kEthSwErrors = NamesByCode(kEthSwErrorNames, kUnknown);
// Serves Bus only: 1 is bus A, 2 is bus B, and 3 or more is "Unknown". BusAWhen picks between two
// fixed names by comparison and needs no table.
const NameTable kPowerBuses = NamesByCode(kPowerBusNames, kUnknown);
// Codes from 4 up take the general sentence at index 0, "A Power Module has Failed". The name
// opens the whole message, so the usual "Unknown" would leave an event that never says what
// happened.
const NameTable kPowerModuleKinds = NamesByCode(kPowerModuleNames, kPowerModuleNames[0]);

// Each entry carries its code, since the codes have gaps: 3, 4, 10, 11 and 15 to 254 have no name.
// Position means nothing to the reader here, unlike in the lists above, where an entry for 255
// would take 256 places. Note the ends of the range: 0 is "General Failure" and not success, and
// 255, the highest value of a byte, is the one that reports no error.
const CodeName kPSErrors[] = {
    {0, "General Failure"},        {1, "BIST Failure"},
    {2, "Fan Failure"},            {5, "EPROM Failure"},
    {6, "VREF Failure"},           {7, "DAC Failure"},
    {8, "RAM Test Failed"},        {9, "Voltage Channel Failure"},
    {12, "Give Up On Startup"},    {13, "NVRAM Invalid"},
    {14, "Calibration Table Invalid"}, {255, "No Error"},
};
// Worked out from the array, 12 entries at present, so a new code needs no second edit. The
// division is right only on the array itself; on a pointer to it the result would be wrong.
const std::size_t kPSErrorCount = sizeof kPSErrors / sizeof kPSErrors[0];
// Stands in for the gaps in kPSErrors. It is worded to follow the colon of class 11, code 1: an
// error byte of 3 reads "System Power Supply: Unknown Failure (Power Supply 2)" for supply 2.
const char kPSErrorOther[] = "Unknown Failure";
// Built with NamesOfCodes because the list holds code and name pairs; NamesByCode takes plain
// names and goes by position, which would give code 5 the sixth entry, "DAC Failure", in place of
// "EPROM Failure".
const NameTable kPSErrorNames = NamesOfCodes(kPSErrors, kPSErrorOther);

}  // namespace eventcat
