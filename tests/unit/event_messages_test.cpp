// Event message translation: one row per message form (event bytes and the
// exact text expected), the fallback, and the bounds of detail and buffer.
#include "survey/event_messages.h"

#include <gtest/gtest.h>

#include "survey/event_catalogue.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// One table entry, filled by position, so the order of the members is part of the format of every
// row below. Detail turns `bytes`, `textAt` and `text` into the event's detail, Translate runs the
// converter on it, and EveryForm compares the result with `expected`. A new message form is
// covered by adding a row; no test code has to change.
struct Row {
  // Passed on as an int. The row with 65535 for both class and code checks that the fallback
  // prints large numbers in full rather than cut to a byte.
  int eventClass;
  // Has a meaning only together with the class: code 1 is an overheating message in class 2 and a
  // corrected memory error in class 3.
  int code;
  // Pairs of hex digits in detail order. Bytes after the last pair stay zero, so "04" for class 2,
  // code 3 describes a detail of 04 followed by zeros. In most classes the bytes pick the form as
  // well as fill it in: in class 2, code 1, a second byte of 00 gives "System Overheating" and 03
  // gives "External Chassis Overheating (Chassis 3, ...)".
  const char* bytes;  // detail bytes from byte 0, hex
  // The offset depends on the form, not on the class: class 2 has its text at 6 for code 1, at 5
  // for codes 2 to 5 and at 4 for code 6. Offset 0 is a real position, used by class 13, code 2,
  // which is why "none" has to be a negative number.
  int textAt;         // where `text` is written, -1 for none
  // Written over the zero-filled detail after the hex bytes, so it must fit between `textAt` and
  // the end of the detail. For class 3, code 3 it is a comma-separated list with one serial per
  // module: "A,B,C,D" serves four modules, while ",,," leaves all four without a serial.
  const char* text;
  // Compared character by character. Its opening words also settle the return value the row
  // demands: a text starting with "Unknown Event" means the converter must return 0, and anything
  // else means 1. A real message form that began with those words would therefore be checked
  // against the wrong result.
  const char* expected;
};

// Builds the detail for one row in two passes, first the hex bytes from the front and then the
// text at its own offset. If the two overlapped, the text would win. The result has the full
// kEventDetailSize whatever the row lists, so details shorter or longer than that are left to the
// TextWithoutTerminator test.
std::vector<uint8_t> Detail(const Row& r) {
  // The zero fill gives a definite value to each byte a row does not list and supplies the zero
  // that ends `text`, which is copied without its own terminator.
  std::vector<uint8_t> d(kEventDetailSize, 0);
  // Counts bytes written, while `p` counts characters read. For "01 03" `p` moves through offsets
  // 0, 2, 3 and 5 as `i` goes from 0 to 2.
  std::size_t i = 0;
  // The step is left out of the loop header because its length varies: one character for a space,
  // two for a pair of digits.
  for (const char* p = r.bytes; *p;) {
    // Spaces have to be stepped over here and not left to sscanf. %x skips leading blanks by
    // itself, so at " 03" it would read 03, but moving `p` by two would then land on the "3" and
    // read that digit again as a second byte.
    if (*p == ' ') {
      ++p;
      continue;
    }
    // %x stores through a pointer to unsigned int, so the value is read into a full-width variable
    // and narrowed afterwards; handing over a pointer to a single byte of the vector would write
    // past that byte.
    unsigned v;
    // The width of 2 stops the conversion after one byte, so pairs may also stand without a space
    // between them: "0103" gives 01 and then 03.
    std::sscanf(p, "%2x", &v);
    // at() throws if a row lists more bytes than a detail holds, which makes the test fail instead
    // of writing past the vector. The narrowing loses nothing, since two hex digits give at most
    // FF.
    d.at(i++) = uint8_t(v);
    // Two characters are skipped whatever sscanf consumed, so a byte must be written with both
    // digits: 04, not 4.
    p += 2;
  }
  // Only the characters are copied. "Rack 12" at offset 6 fills bytes 6 to 12, and byte 13 keeps
  // the zero from the fill, which ends the text for the converter. The test must be >= 0 and not >
  // 0, or the rows with their text at offset 0, such as "kernel hang", would lose it.
  if (r.textAt >= 0) std::memcpy(d.data() + r.textAt, r.text, std::strlen(r.text));
  return d;
}

// Runs the converter on one row and hands back both results: the text as the return value and the
// match flag through `matched`, which must point to an int. Having both lets the caller check that
// the flag and the wording agree.
std::string Translate(const Row& r, int* matched) {
  std::vector<uint8_t> d = Detail(r);
  // Deliberately usable only once the converter has written to it: the array has no starting
  // value, so reading it as a string relies on the converter ending its text with a zero on the
  // fallback path too.
  char text[kEventMessageSize];
  *matched = TranslateEventToMessage(r.eventClass, r.code, d.data(), d.size(), text, sizeof text);
  // The conversion to std::string copies up to the first zero before the local array goes away. A
  // zero byte that slipped into the middle of a message would shorten it here, so the rows with a
  // bank byte of 00 also show that nothing after "Bank " is lost.
  return text;
}

// Enclosure texts: a serial number (16 characters shown) or the address form
// from bytes 1 and 2.
const Row kRows[] = {
    {0, 0, "", -1, "", "Empty"},
    {0, 77, "05", -1, "", "Empty"},
    {1, 3, "", -1, "", "Reserved"},

    // Class 2, code 1: the edge cases, then each location kind.
    {2, 1, "01 00 00 02 03 28", -1, "", "System Overheating (Zone 2, Location CPU, Temperature 40C)"},
    {2, 1, "01 00 00 02 03 FF", -1, "", "System Overheating (Zone 2, Location CPU, Temperature Unknown)"},
    {2, 1, "01 00 00 FF 0F 28", -1, "", "System Overheating (Zone Unknown, Location Unknown, Temperature 40C)"},
    {2, 1, "01 03 00 02 03 28", -1, "", "External Chassis Overheating (Chassis 3, Zone 2, Location CPU, Temperature 40C)"},
    {2, 1, "01 03 00 02 03 28", 6, "Rack 12", "External Chassis Overheating (Chassis Rack 12, Zone 2, Location CPU, Temperature 40C)"},
    {2, 1, "02 04 00 01 07 23", 6, "Box 9", "External Storage System Overheating (Chassis Box 9, Slot 4, Zone 1, Location Power Supply, Temperature 35C)"},
    {2, 1, "03 05 00 03 0E 23", -1, "", "Internal Storage System Overheating (Slot 5, Zone 3, Location Blade Slot, Temperature 35C)"},
    {2, 1, "04 12 34 01 08 1E", -1, "", "Server Blade Enclosure Overheating (Zone 1, Location Ambient, Temperature 30C, Enclosure Address 1234)"},
    {2, 1, "05 00 00 02 00 32", 6, "K7ENC00000012345678", "Power Enclosure Overheating (Zone 2, Location System, Temperature 50C, Enclosure Serial Number K7ENC00000012345)"},
    {2, 1, "00 00 00 02 03 28", -1, "", "Unknown Event (Class 2, Code 1)"},
    {2, 1, "06 00 00 02 03 28", -1, "", "Unknown Event (Class 2, Code 1)"},
    {2, 1, "07 00 00 02 03 28", -1, "", "Unknown Event (Class 2, Code 1)"},

    {2, 2, "01 00 00 02 01", -1, "", "Fan Failure (Fan 2, Location System Board)"},
    {2, 2, "01 09 00 02 01", -1, "", "External Chassis Fan Failure (Chassis 9, Fan 2, Location System Board)"},
    {2, 2, "02 04 00 02 02", -1, "", "External Storage System Fan Failure (Slot 4, Fan 2, Location I/O Board)"},
    {2, 2, "03 04 00 02 02", 5, "Cab", "Internal Storage System Fan Failure (Chassis Cab, Slot 4, Fan 2, Location I/O Board)"},
    {2, 2, "04 00 0A 06 09", -1, "", "Server Blade Enclosure Fan Failure (Fan 6, Location Chassis, Enclosure Address 000A)"},
    {2, 2, "05 00 0A 06 0A", 5, "9ABC", "Power Enclosure Fan Failure (Fan 6, Location Bridge Board, Enclosure Serial Number 9ABC)"},

    {2, 3, "01 00", -1, "", "Side panel removed or improperly installed"},
    {2, 3, "01 02", -1, "", "External Chassis side panel removed or improperly installed (Chassis 2)"},
    {2, 3, "02 03", 5, "Tower", "External Storage System side panel removed or improperly installed (Chassis Tower, Slot 3)"},
    {2, 3, "03 03", -1, "", "Internal Storage System side panel removed or improperly installed (Slot 3)"},
    {2, 3, "04", -1, "", "Server Blade Enclosure side panel removed or improperly installed"},
    {2, 3, "05", -1, "", "Power Enclosure side panel removed or improperly installed"},

    {2, 4, "01 00 00 01 0B", -1, "", "System Fan Removed (Fan 1, Location Management Board)"},
    {2, 4, "01 04 00 01 0B", 5, "R2", "External Chassis Fan Removed (Chassis R2, Fan 1, Location Management Board)"},
    {2, 4, "02 01 00 01 0C", -1, "", "External Storage System Fan Removed (Slot 1, Fan 1, Location Backplane)"},
    {2, 4, "03 01 00 01 0C", -1, "", "Internal Storage System Fan Removed (Slot 1, Fan 1, Location Backplane)"},
    {2, 4, "04 AB CD 01 0D", -1, "", "Server Blade Enclosure Fan Removed (Fan 1, Location Network Slot, Enclosure Address ABCD)"},
    {2, 4, "05 00 00 01 0D", -1, "", "Power Enclosure Fan Removed (Fan 1, Location Network Slot, Enclosure Address 0000)"},

    {2, 5, "01 00 00 03 04", -1, "", "System Fan Inserted (Fan 3, Location Memory)"},
    {2, 5, "01 01 00 03 04", -1, "", "External Chassis Fan Inserted (Chassis 1, Fan 3, Location Memory)"},
    {2, 5, "02 02 00 03 05", -1, "", "External Storage System Fan Inserted (Slot 2, Fan 3, Location Storage)"},
    {2, 5, "03 02 00 03 06", -1, "", "Internal Storage System Fan Inserted (Slot 2, Fan 3, Location Removable Media)"},
    {2, 5, "04 00 01 03 06", 5, "Z", "Server Blade Enclosure Fan Inserted (Fan 3, Location Removable Media, Enclosure Serial Number Z)"},
    {2, 5, "05 00 01 03 06", 5, "-Z", "Power Enclosure Fan Inserted (Fan 3, Location Removable Media, Enclosure Address 0001)"},

    {2, 6, "01 00 00 03", -1, "", "System Fans Not Redundant (Location CPU)"},
    {2, 6, "01 05 00 03", 4, "North", "External Chassis Fans Not Redundant (Chassis North, Location CPU)"},
    {2, 6, "02 05 00 04", -1, "", "External Storage System Fans Not Redundant (Slot 5, Location Memory)"},
    {2, 6, "03 05 00 04", 4, "S", "Internal Storage System Fans Not Redundant (Chassis S, Slot 5, Location Memory)"},
    {2, 6, "04 01 02 08", -1, "", "Server Blade Enclosure Fans Not Redundant (Location Ambient, Enclosure Address 0102)"},
    {2, 6, "05 01 02 08", -1, "", "Power Enclosure Fans Not Redundant (Location Ambient, Enclosure Address 0102)"},
    {2, 7, "00 00 00 00 08", -1, "", "System Fans Not Redundant (Shared Location Ambient)"},
    {2, 8, "01 00", -1, "", "Unknown Event (Class 2, Code 8)"},

    // Class 3, memory.
    {3, 1, "FF FF", 2, "SN1", "Corrected Memory Error threshold exceeded (Memory Module Unknown, Serial Number SN1)"},
    {3, 1, "FF FF", -1, "", "Corrected Memory Error threshold exceeded (Memory Module Unknown)"},
    {3, 1, "00 04", 2, "SN2", "Corrected Memory Error threshold exceeded (System Memory, Memory Module 4, Serial Number SN2)"},
    {3, 1, "00 04", -1, "", "Corrected Memory Error threshold exceeded (System Memory, Memory Module 4)"},
    {3, 1, "02 04", 2, "SN3", "Corrected Memory Error threshold exceeded (Slot 2, Memory Module 4, Serial Number SN3)"},
    {3, 1, "02 04", -1, "", "Corrected Memory Error threshold exceeded (Slot 2, Memory Module 4)"},
    {3, 1, "00 FF", 2, "SN4", "Corrected Memory Error threshold exceeded (System Memory, Serial Number SN4)"},
    {3, 1, "00 FF", -1, "", "Corrected Memory Error threshold exceeded (System Memory)"},
    {3, 1, "FF 03", -1, "", "Corrected Memory Error threshold exceeded (Slot Unknown, Memory Module 3)"},
    {3, 2, "FF FF", 2, "SN1", "Uncorrectable Memory Error (Module Unknown, Serial Number SN1)"},
    {3, 2, "FF FF", -1, "", "Uncorrectable Memory Error (Module Unknown)"},
    {3, 2, "00 01", 2, "SN2", "Uncorrectable Memory Error (System Memory, Memory Module 1, Serial Number SN2)"},
    {3, 2, "00 01", -1, "", "Uncorrectable Memory Error (System Memory, Memory Module 1)"},
    {3, 2, "03 01", 2, "SN3", "Uncorrectable Memory Error (Slot 3, Memory Module 1, Serial Number SN3)"},
    {3, 2, "03 01", -1, "", "Uncorrectable Memory Error (Slot 3, Memory Module 1)"},
    {3, 2, "00 FF", 2, "SN4", "Uncorrectable Memory Error (System Memory, Serial Number SN4)"},
    {3, 2, "00 FF", -1, "", "Uncorrectable Memory Error (System Memory)"},
    {3, 10, "FF FF", 2, "SN1", "Corrected Memory Error threshold exceeded (Bank Unknown, Serial Number SN1)"},
    {3, 10, "FF FF", -1, "", "Corrected Memory Error threshold exceeded (Bank Unknown)"},
    {3, 10, "00 41", 2, "SN2", "Corrected Memory Error threshold exceeded (System Memory, Bank A, Serial Number SN2)"},
    {3, 10, "00 42", -1, "", "Corrected Memory Error threshold exceeded (System Memory, Bank B)"},
    {3, 10, "01 43", 2, "SN3", "Corrected Memory Error threshold exceeded (Slot 1, Bank C, Serial Number SN3)"},
    {3, 10, "01 44", -1, "", "Corrected Memory Error threshold exceeded (Slot 1, Bank D)"},
    {3, 10, "00 FF", 2, "SN4", "Corrected Memory Error threshold exceeded (System Memory, Serial Number SN4)"},
    {3, 10, "00 FF", -1, "", "Corrected Memory Error threshold exceeded (System Memory)"},
    {3, 10, "FF 45", -1, "", "Corrected Memory Error threshold exceeded (Slot Unknown, Bank E)"},
    // A bank byte of 0 is an empty character, not the end of the message.
    {3, 10, "00 00", 2, "SN5", "Corrected Memory Error threshold exceeded (System Memory, Bank , Serial Number SN5)"},

    // Class 3, code 3: module i at 1 + 2i, its slot at 2 + 2i; serials from 9.
    {3, 3, "01 FF FF", -1, "", "Uncorrectable Memory Error (Module Unknown)"},
    {3, 3, "01 FF FF", 9, "S0", "Uncorrectable Memory Error (Module Unknown, Serial Number S0)"},
    {3, 3, "01 FF 00", 9, "S0", "Uncorrectable Memory Error (System Memory, Serial Number S0)"},
    {3, 3, "01 FF 00", -1, "", "Uncorrectable Memory Error (System Memory)"},
    {3, 3, "01 02 00", -1, "", "Uncorrectable Memory Error (System Memory, Memory Module 2)"},
    {3, 3, "01 02 00", 9, "S0", "Uncorrectable Memory Error (System Memory, Memory Module 2, Serial Number S0)"},
    {3, 3, "01 02 05", -1, "", "Uncorrectable Memory Error (Slot 5, Memory Module 2)"},
    {3, 3, "01 02 05", 9, "S0", "Uncorrectable Memory Error (Slot 5, Memory Module 2, Serial Number S0)"},
    {3, 3, "02 02 05 03 05", -1, "", "Uncorrectable Memory Error (Slot 5, Memory Module 2) or (Slot 5, Memory Module 3)"},
    {3, 3, "04 FF FF FF 00 01 00 01 02", 9, "A,B,C,D", "Uncorrectable Memory Error (Module Unknown, Serial Number A) or (System Memory, Serial Number B) or (System Memory, Memory Module 1, Serial Number C) or (Slot 2, Memory Module 1, Serial Number D)"},
    {3, 3, "04 01 02 FF FF FF 00 01 00", 9, ",,,", "Uncorrectable Memory Error (Slot 2, Memory Module 1) or (Module Unknown) or (System Memory) or (System Memory, Memory Module 1)"},
    {3, 3, "03 01 02 FF FF 04 03", 9, " x  y ,, p\tq ", "Uncorrectable Memory Error (Slot 2, Memory Module 1, Serial Number x y) or (Module Unknown) or (Slot 3, Memory Module 4, Serial Number p q)"},
    // A count above four stops at four modules; a fifth serial is ignored.
    {3, 3, "09 01 01 02 02 03 03 04 04", 9, "a,b,c,d,e", "Uncorrectable Memory Error (Slot 1, Memory Module 1, Serial Number a) or (Slot 2, Memory Module 2, Serial Number b) or (Slot 3, Memory Module 3, Serial Number c) or (Slot 4, Memory Module 4, Serial Number d)"},

    {3, 4, "02 01 01", -1, "", "Memory Cartridge Inserted (Slot 2)"},
    {3, 4, "02 01 00", -1, "", "Memory Board Inserted (Slot 2)"},
    {3, 4, "02 00 01", -1, "", "Memory Cartridge Removed (Slot 2)"},
    {3, 4, "02 00 00", -1, "", "Memory Board Removed (Slot 2)"},
    {3, 4, "02 02", -1, "", "Memory Cartridge Unlocked (Slot 2)"},
    {3, 4, "02 03", -1, "", "Memory Cartridge Locked (Slot 2)"},
    {3, 4, "02 04", -1, "", "Unknown Event (Class 3, Code 4)"},
    {3, 5, "01 00", -1, "", "Memory Cartridge Bus Fault (Slot 1)"},
    {3, 5, "01 01", -1, "", "Memory Cartridge Power Fault (Slot 1)"},
    {3, 5, "01 02", -1, "", "Memory Cartridge Not Redundant (Slot 1)"},
    {3, 5, "01 03", -1, "", "Memory Cartridge Online (Slot 1)"},
    {3, 6, "01 02 01", -1, "", "Memory Cartridge Configuration Error (Slot 1, Memory Module 2)"},
    {3, 6, "01 02 00", -1, "", "Memory Board Configuration Error (Slot 1, Memory Module 2)"},
    {3, 7, "00 00 00 00 00 04 00 00", -1, "", "Memory Added (Size 1024 MB)"},
    {3, 7, "00 01 00 00 FF FF FF FF", -1, "", "Memory Removed (Size Unknown MB)"},
    {3, 8, "00 03", -1, "", "Online Spare Memory Engaged for Faulty Module (System Memory, Memory Module 3)"},
    {3, 8, "02 03", -1, "", "Online Spare Memory Engaged for Faulty Module (Slot 2, Memory Module 3)"},
    {3, 9, "00 03", -1, "", "Mirrored Memory Engaged for Faulty Module (System Memory, Memory Module 3)"},
    {3, 9, "02 03", -1, "", "Mirrored Memory Engaged for Faulty Module (Slot 2, Memory Module 3)"},
    {3, 11, "00 41", -1, "", "Online Spare Memory Engaged for Faulty Module (System Memory, Bank A)"},
    {3, 11, "02 FF", -1, "", "Online Spare Memory Engaged for Faulty Module (Slot 2, Bank Unknown)"},
    {3, 11, "00 00", -1, "", "Online Spare Memory Engaged for Faulty Module (System Memory, Bank )"},
    {3, 12, "00 42", -1, "", "Mirrored Memory Engaged for Faulty Module (System Memory, Bank B)"},
    {3, 12, "03 42", -1, "", "Mirrored Memory Engaged for Faulty Module (Slot 3, Bank B)"},
    {3, 13, "", -1, "", "Memory Subsystem Not Mirrored"},

    {4, 1, "02", -1, "", "Accelerator Cache Memory Parity Error (Socket 2)"},
    {5, 1, "01 02", -1, "", "Processor Correctable error threshold exceeded (Slot 1, Socket 2)"},
    {5, 2, "01 02", -1, "", "Processor Uncorrectable internal error (Slot 1, Socket 2)"},
    {6, 1, "00", -1, "", "Unrecoverable Host Bus Address Parity error"},
    {6, 1, "01", -1, "", "Unrecoverable Host Bus Data Parity error"},
    {6, 1, "02", -1, "", "Unknown Event (Class 6, Code 1)"},
    {6, 2, "78 56 34 12", -1, "", "Unrecoverable Intermodule Bus error (Error code 305419896)"},
    {7, 1, "04", -1, "", "EISA Expansion Bus Master Timeout (Slot 4)"},
    {7, 2, "", -1, "", "EISA Expansion Bus Slave Timeout"},
    {7, 3, "05", -1, "", "EISA Expansion Board Error (Slot 5)"},
    {7, 4, "", -1, "", "EISA Expansion Bus Arbitration Error"},
    {8, 1, "00 00 00 01 02 03 04", -1, "", "PCI Bus Error (Slot 1, Bus 2, Device 3, Function 4)"},
    {8, 1, "00 07 00 01 02 03 04", -1, "", "PCI Bus Error (Chassis 7, Slot 1, Bus 2, Device 3, Function 4)"},
    {9, 1, "00 00 00 03", -1, "", "Slot Release Lever Opened (Slot 3)"},
    {9, 1, "00 02 00 03", -1, "", "Slot Release Lever Opened (Chassis 2, Slot 3)"},
    {9, 2, "00 00 00 03", -1, "", "Slot Release Lever Closed (Slot 3)"},
    {9, 2, "00 02 00 03", -1, "", "Slot Release Lever Closed (Chassis 2, Slot 3)"},
    {9, 3, "00 00 00 03", -1, "", "Slot Power On (Slot 3)"},
    {9, 3, "00 02 00 03", -1, "", "Slot Power On (Chassis 2, Slot 3)"},
    {9, 4, "00 00 00 03", -1, "", "Slot Power Off (Slot 3)"},
    {9, 4, "00 02 00 03", -1, "", "Slot Power Off (Chassis 2, Slot 3)"},
    {9, 5, "00 00 00 03", -1, "", "Slot Power Fault (Slot 3)"},
    {9, 5, "00 02 00 03", -1, "", "Slot Power Fault (Chassis 2, Slot 3)"},
    {9, 6, "00 00 00 03", -1, "", "Slot Power Up Fault (Slot 3)"},
    {9, 6, "00 02 00 03", -1, "", "Slot Power Up Fault (Chassis 2, Slot 3)"},
    {9, 7, "00 00 00 03", -1, "", "Unexpected Slot Power Loss (Slot 3)"},
    {9, 7, "00 02 00 03", -1, "", "Unexpected Slot Power Loss (Chassis 2, Slot 3)"},
    {9, 8, "00 00 00 03", -1, "", "Adapter Initialization Failure (Slot 3)"},
    {9, 8, "00 02 00 03", -1, "", "Adapter Initialization Failure (Chassis 2, Slot 3)"},
    {9, 9, "00 00 00 03", -1, "", "Adapter Failure (Slot 3)"},
    {9, 9, "00 FF 00 03", -1, "", "Adapter Failure (Chassis Unknown, Slot 3)"},
    {9, 10, "", -1, "", "Unknown Event (Class 9, Code 10)"},
    {10, 1, "00", 1, "  1785-Slot 1\t Drive Array   Not Configured \n", "POST Error: 1785-Slot 1 Drive Array Not Configured"},
    {10, 1, "00", 1, " \t ", "POST Error: "},

    // Class 11, power.
    {11, 1, "01 00 00 01 00", -1, "", "System Power Supply: General Failure (Power Supply 1)"},
    {11, 1, "01 02 00 01 01", -1, "", "External Chassis Power Supply: BIST Failure (Chassis 2, Power Supply 1)"},
    {11, 1, "02 02 00 01 02", -1, "", "External Storage System Power Supply: Fan Failure (Slot 2, Power Supply 1)"},
    {11, 1, "03 02 00 01 05", 5, "C", "Internal Storage System Power Supply: EPROM Failure (Chassis C, Slot 2, Power Supply 1)"},
    {11, 1, "04 00 07 01 06", -1, "", "Server Blade Enclosure Power Supply: VREF Failure (Power Supply 1, Enclosure Address 0007)"},
    {11, 1, "05 00 07 01 07", -1, "", "Power Enclosure Power Supply: DAC Failure (Power Supply 1, Enclosure Address 0007)"},
    {11, 1, "01 00 00 02 08", -1, "", "System Power Supply: RAM Test Failed (Power Supply 2)"},
    {11, 1, "01 00 00 02 09", -1, "", "System Power Supply: Voltage Channel Failure (Power Supply 2)"},
    {11, 1, "01 00 00 02 0C", -1, "", "System Power Supply: Give Up On Startup (Power Supply 2)"},
    {11, 1, "01 00 00 02 0D", -1, "", "System Power Supply: NVRAM Invalid (Power Supply 2)"},
    {11, 1, "01 00 00 02 0E", -1, "", "System Power Supply: Calibration Table Invalid (Power Supply 2)"},
    {11, 1, "01 00 00 02 FF", -1, "", "System Power Supply: No Error (Power Supply 2)"},
    {11, 1, "01 00 00 02 03", -1, "", "System Power Supply: Unknown Failure (Power Supply 2)"},
    {11, 2, "00 04", -1, "", "Real-Time Clock Battery Failing (Chassis 4)"},
    {11, 2, "00 00", -1, "", "Real-Time Clock Battery Failing"},
    {11, 3, "01 00 00 00 02 01", -1, "", "A CPU Power Module has Failed (System Board, Socket 2)"},
    {11, 3, "01 00 00 00 02 02", -1, "", "A PCI Power Module has Failed (System Board, Socket 2)"},
    {11, 3, "01 00 00 00 02 03", -1, "", "An I/O Power Module has Failed (System Board, Socket 2)"},
    {11, 3, "01 00 00 00 02 00", -1, "", "A Power Module has Failed (System Board, Socket 2)"},
    {11, 3, "01 03 00 04 02 01", -1, "", "A CPU Power Module has Failed (Chassis 3, Slot 4, Socket 2)"},
    {11, 3, "03 03 00 04 02 09", -1, "", "A Power Module has Failed (Chassis 3, Slot 4, Socket 2)"},
    {11, 3, "04 03 00 04 02 01", -1, "", "Unknown Event (Class 11, Code 3)"},

    {11, 4, "01 00 00 02", -1, "", "System Power Supply Removed (Power Supply 2)"},
    {11, 4, "01 01 00 02", -1, "", "External Chassis Power Supply Removed (Chassis 1, Power Supply 2)"},
    {11, 4, "02 01 00 02", -1, "", "External Storage System Power Supply Removed (Slot 1, Power Supply 2)"},
    {11, 4, "03 01 00 02", 4, "Q", "Internal Storage System Power Supply Removed (Chassis Q, Slot 1, Power Supply 2)"},
    {11, 4, "04 01 00 02", -1, "", "Server Blade Enclosure Power Supply Removed (Power Supply 2, Enclosure Address 0100)"},
    {11, 4, "05 01 00 02", 4, "E1", "Power Enclosure Power Supply Removed (Power Supply 2, Enclosure Serial Number E1)"},
    {11, 5, "01 00 00 02", -1, "", "System Power Supply Inserted (Power Supply 2)"},
    {11, 5, "01 01 00 02", 4, "West", "External Chassis Power Supply Inserted (Chassis West, Power Supply 2)"},
    {11, 5, "02 01 00 02", -1, "", "External Storage System Power Supply Inserted (Slot 1, Power Supply 2)"},
    {11, 5, "03 01 00 02", -1, "", "Internal Storage System Power Supply Inserted (Slot 1, Power Supply 2)"},
    {11, 5, "04 01 00 02", -1, "", "Server Blade Enclosure Power Supply Inserted (Power Supply 2, Enclosure Address 0100)"},
    {11, 5, "05 01 00 02", -1, "", "Power Enclosure Power Supply Inserted (Power Supply 2, Enclosure Address 0100)"},
    {11, 6, "01 00 00", -1, "", "System Power Supplies Not Redundant"},
    {11, 6, "01 02 00", -1, "", "External Chassis Power Supplies Not Redundant (Chassis 2)"},
    {11, 6, "02 02 00", 3, "X", "External Storage System Power Supplies Not Redundant (Chassis X, Slot 2)"},
    {11, 6, "03 02 00", -1, "", "Internal Storage System Power Supplies Not Redundant (Slot 2)"},
    {11, 6, "04 00 05 03", -1, "", "Server Blade Enclosure Power Supplies Not Redundant (in Bus Bar, Enclosure Address 0005)"},
    {11, 6, "05 00 05 05", 4, "P2", "Power Enclosure Power Supplies Not Redundant (in Power Subsystem, Enclosure Serial Number P2)"},
    {11, 6, "04 00 05 06", -1, "", "Server Blade Enclosure Power Supplies Not Redundant (in Unknown, Enclosure Address 0005)"},
    {11, 6, "04 00 05 00", -1, "", "Server Blade Enclosure Power Supplies Not Redundant (in , Enclosure Address 0005)"},
    {11, 7, "01 00", -1, "", "System Power Modules Not Redundant"},
    {11, 7, "01 03", 6, "M", "External Chassis Power Modules Not Redundant (Chassis M)"},
    {11, 7, "02 03", -1, "", "External Storage System Power Modules Not Redundant (Slot 3)"},
    {11, 7, "03 03", -1, "", "Internal Storage System Power Modules Not Redundant (Slot 3)"},
    {11, 7, "04", -1, "", "Server Blade Enclosure Power Modules Not Redundant"},
    {11, 7, "05", -1, "", "Power Enclosure Power Modules Not Redundant"},
    {11, 8, "01 00 00 01", -1, "", "System AC Power Problem (Power Supply 1)"},
    {11, 8, "01 06 00 01", -1, "", "External Chassis AC Power Problem (Chassis 6, Power Supply 1)"},
    {11, 8, "02 06 00 01", -1, "", "External Storage System AC Power Problem (Slot 6, Power Supply 1)"},
    {11, 8, "03 06 00 01", -1, "", "Internal Storage System AC Power Problem (Slot 6, Power Supply 1)"},
    {11, 8, "04 00 01 01 01", -1, "", "Server Blade Enclosure AC Power Problem (Power Supply 1, Reason: Line Over Voltage, Enclosure Address 0001)"},
    {11, 8, "05 00 01 01 05", -1, "", "Power Enclosure AC Power Problem (Power Supply 1, Reason: AC Power Loss, Enclosure Address 0001)"},
    {11, 8, "04 00 01 01 02", -1, "", "Server Blade Enclosure AC Power Problem (Power Supply 1, Reason: Line Under Voltage, Enclosure Address 0001)"},
    {11, 8, "04 00 01 01 03", -1, "", "Server Blade Enclosure AC Power Problem (Power Supply 1, Reason: Line Hit, Enclosure Address 0001)"},
    {11, 8, "04 00 01 01 04", -1, "", "Server Blade Enclosure AC Power Problem (Power Supply 1, Reason: Brown Out, Enclosure Address 0001)"},
    {11, 8, "04 00 01 01 06", -1, "", "Server Blade Enclosure AC Power Problem (Power Supply 1, Reason: Unknown, Enclosure Address 0001)"},
    {11, 9, "01 00 00 01", -1, "", "System AC Power Overload (Power Supply 1)"},
    {11, 9, "01 06 00 01", -1, "", "External Chassis AC Power Overload (Chassis 6, Power Supply 1)"},
    {11, 9, "02 06 00 01", -1, "", "External Storage System AC Power Overload (Slot 6, Power Supply 1)"},
    {11, 9, "03 06 00 01", -1, "", "Internal Storage System AC Power Overload (Slot 6, Power Supply 1)"},
    {11, 9, "04 00 01 01 DC", -1, "", "Server Blade Enclosure AC Power Overload (Power Supply 1, Voltage: 220, Enclosure Address 0001)"},
    {11, 9, "05 00 01 01 FF", -1, "", "Power Enclosure AC Power Overload (Power Supply 1, Voltage: Unknown, Enclosure Address 0001)"},
    {11, 10, "01 00 00 04", -1, "", "System Power Supply Powered Up (Power Supply 4)"},
    {11, 10, "01 02 00 04", -1, "", "External Chassis System Power Supply Powered Up (Chassis 2, Power Supply 4)"},
    {11, 10, "02 02 00 04", -1, "", "External Storage System Power Supply Powered Up (Slot 2, Power Supply 4)"},
    {11, 10, "03 02 00 04", -1, "", "Internal Storage System Power Supply Powered Up (Slot 2, Power Supply 4)"},
    {11, 10, "04 02 00 04", -1, "", "Server Blade Enclosure System Power Supply Powered Up (Power Supply 4)"},
    {11, 10, "05 02 00 04", -1, "", "Power Enclosure System Power Supply Powered Up (Power Supply 4)"},
    {11, 11, "01 00 00 04", -1, "", "System Power Supply Powered Down (Power Supply 4)"},
    {11, 11, "01 02 00 04", -1, "", "External Chassis System Power Supply Powered Down (Chassis 2, Power Supply 4)"},
    {11, 11, "02 02 00 04", -1, "", "External Storage System Power Supply Powered Down (Slot 2, Power Supply 4)"},
    {11, 11, "03 02 00 04", -1, "", "Internal Storage System Power Supply Powered Down (Slot 2, Power Supply 4)"},
    {11, 11, "04 02 00 04", -1, "", "Server Blade Enclosure System Power Supply Powered Down (Power Supply 4)"},
    {11, 11, "05 02 00 04", -1, "", "Power Enclosure System Power Supply Powered Down (Power Supply 4)"},
    {11, 12, "01 00 00 05", -1, "", "System Power Module Failure (Power Module 5)"},
    {11, 12, "01 02 00 05", -1, "", "External Chassis Power Module Failure (Chassis 2, Power Module 5)"},
    {11, 12, "02 02 00 05", -1, "", "External Storage System Power Module Failure (Slot 2, Power Module 5)"},
    {11, 12, "03 02 00 05", -1, "", "Internal Storage System Power Module Failure (Slot 2, Power Module 5)"},
    {11, 12, "04 02 00 05", -1, "", "Server Blade Enclosure Power Module Failure (Power Module 5)"},
    {11, 12, "05 02 00 05", -1, "", "Power Enclosure Power Module Failure (Power Module 5)"},
    {11, 13, "01 00 00 05", -1, "", "System Power Module Removed (Power Module 5)"},
    {11, 13, "01 02 00 05", -1, "", "External Chassis Power Module Removed (Chassis 2, Power Module 5)"},
    {11, 13, "02 02 00 05", -1, "", "External Storage System Power Module Removed (Slot 2, Power Module 5)"},
    {11, 13, "03 02 00 05", -1, "", "Internal Storage System Power Module Removed (Slot 2, Power Module 5)"},
    {11, 13, "04 02 00 05", -1, "", "Server Blade Enclosure Power Module Removed (Power Module 5)"},
    {11, 13, "05 02 00 05", -1, "", "Power Enclosure Power Module Removed (Power Module 5)"},
    {11, 14, "01 00 00 05", -1, "", "System Power Module Inserted (Power Module 5)"},
    {11, 14, "01 02 00 05", -1, "", "External Chassis Power Module Inserted (Chassis 2, Power Module 5)"},
    {11, 14, "02 02 00 05", -1, "", "External Storage System Power Module Inserted (Slot 2, Power Module 5)"},
    {11, 14, "03 02 00 05", -1, "", "Internal Storage System Power Module Inserted (Slot 2, Power Module 5)"},
    {11, 14, "04 02 00 05", -1, "", "Server Blade Enclosure Power Module Inserted (Power Module 5)"},
    {11, 14, "05 02 00 05", -1, "", "Power Enclosure Power Module Inserted (Power Module 5)"},
    {11, 15, "01 00", -1, "", "System Power Modules Not Redundant"},
    {11, 15, "01 02", 3, "K", "External Chassis Power Modules Not Redundant (Chassis K)"},
    {11, 15, "02 02", -1, "", "External Storage System Power Modules Not Redundant (Slot 2)"},
    {11, 15, "03 02", -1, "", "Internal Storage System Power Modules Not Redundant (Slot 2)"},
    {11, 15, "04", -1, "", "Server Blade Enclosure Power Modules Not Redundant"},
    {11, 15, "05", -1, "", "Power Enclosure Power Modules Not Redundant"},
    {11, 16, "01 00 00 05", -1, "", "System Power Module Overload (Power Module 5)"},
    {11, 16, "01 02 00 05", -1, "", "External Chassis Power Module Overload (Chassis 2, Power Module 5)"},
    {11, 16, "02 02 00 05", -1, "", "External Storage System Power Module Overload (Slot 2, Power Module 5)"},
    {11, 16, "03 02 00 05", -1, "", "Internal Storage System Power Module Overload (Slot 2, Power Module 5)"},
    {11, 16, "04 02 00 05", -1, "", "Server Blade Enclosure Power Module Overload (Power Module 5)"},
    {11, 16, "05 02 00 05", -1, "", "Power Enclosure Power Module Overload (Power Module 5)"},
    {11, 17, "01 00", -1, "", "Unknown Event (Class 11, Code 17)"},
    {12, 1, "", -1, "", "Unknown Event (Class 12, Code 1)"},

    {13, 1, "", -1, "", "ASR Detected by System ROM"},
    {13, 2, "", 0, "kernel hang", "ASR Lockup Detected: kernel hang"},
    {13, 3, "", -1, "", "ASR Reset Limit Detected by System ROM"},
    {14, 1, "", 0, "cron", "Abnormal Program Termination (cron)"},
    {14, 2, "01", -1, "", "Automatic Operating System Shutdown Initiated Due to Fan Failure"},
    {14, 2, "02", -1, "", "Automatic Operating System Shutdown Initiated Due to Overheat Condition"},
    {14, 2, "03", -1, "", "Automatic Operating System Shutdown Initiated Due to VRM Failure"},
    {14, 2, "81", -1, "", "Automatic Operating System Shutdown Aborted"},
    {14, 2, "82", -1, "", "Automatic Operating System Shutdown Due to Fan Failure Aborted"},
    {14, 2, "83", -1, "", "Automatic Operating System Shutdown Due to Overheat Aborted"},
    {14, 2, "85", -1, "", "Automatic Operating System Shutdown Initiated by a Soft Power Down"},
    {14, 2, "86", -1, "", "Automatic Operating System Shutdown Initiated by a software"},
    {14, 2, "84", -1, "", "Unknown Event (Class 14, Code 2)"},
    {14, 3, "0E", 1, "page fault", "Fatal Exception (Number 14, Cause page fault)"},
    {14, 4, "", -1, "", "User Initiated Abnormal Program Termination"},
    {14, 5, "00 00 00 07 0D", -1, "", "Server Blade Enclosure Network Component Shutdown Via Power Management Software (Slot 7)"},
    {14, 5, "00 00 00 07 0E", -1, "", "Server Blade Enclosure Blade Shutdown Via Power Management Software (Slot 7)"},
    {14, 5, "00 00 00 07 0F", -1, "", "Unknown Event (Class 14, Code 5)"},
    {14, 6, "", -1, "", "Remotely Initiated Abnormal Program Termination"},

    {17, 1, "00 00 03 01", -1, "", "Network Adapter Fault (Slot 3, Port 1)"},
    {17, 1, "00 02 03 01", -1, "", "Network Adapter Fault (Chassis 2, Slot 3, Port 1)"},
    {17, 2, "00 00 03 01", -1, "", "Network Adapter Link Down (Slot 3, Port 1)"},
    {17, 2, "00 02 03 01", 4, "Rack B", "Network Adapter Link Down (Chassis Rack B, Slot 3, Port 1)"},
    {17, 3, "00 00 03 01", -1, "", "Network Adapter Transmit Timeout (Slot 3, Port 1)"},
    {17, 3, "00 02 03 01", -1, "", "Network Adapter Transmit Timeout (Chassis 2, Slot 3, Port 1)"},
    {17, 4, "00 00 03 01", -1, "", "Network Adapters No Longer Redundant (Slot 3, Port 1)"},
    {17, 4, "00 02 03 01", -1, "", "Network Adapters No Longer Redundant (Chassis 2, Slot 3, Port 1)"},
    {17, 5, "00 00 03 01", -1, "", "Network Adapters Redundancy Reduced (Slot 3, Port 1)"},
    {17, 5, "00 02 03 01", -1, "", "Network Adapters Redundancy Reduced (Chassis 2, Slot 3, Port 1)"},
    {18, 1, "00 00 00 02", -1, "", "SCSI Controller Failure (Slot 2)"},
    {18, 1, "00 01 00 02", 4, "Shelf", "SCSI Controller Failure (Chassis Shelf, Slot 2)"},
    {18, 2, "00 02 01 05", -1, "", "SCSI Device Failure (Slot 2, Bus 1, Bay 5)"},
    {18, 2, "00 02 01 05", 4, "Box 3", "SCSI Device Failure (Chassis Box 3, Slot 2, Bus 1, Bay 5)"},
    {18, 3, "00 00", -1, "", "SCSI Controllers No Longer Redundant"},
    {18, 3, "00 04", -1, "", "SCSI Controllers No Longer Redundant (Chassis 4)"},
    {19, 1, "00 00 00 02", -1, "", "Drive Array Controller Failure (Slot 2)"},
    {19, 1, "00 01 00 02", -1, "", "Drive Array Controller Failure (Chassis 1, Slot 2)"},
    {19, 2, "00 02 01 05", -1, "", "Drive Array Device Failure (Slot 2, Bus 1, Bay 5)"},
    {19, 3, "00 00 01 02", -1, "", "Drive Array Accelerator Battery Failure (Bus 1, Slot 2)"},
    {19, 3, "00 03 01 02", -1, "", "Drive Array Accelerator Battery Failure (Chassis 3, Bus 1, Slot 2)"},
    {19, 4, "00 00", -1, "", "Drive Array Controllers No Longer Redundant"},
    {19, 4, "00 04", 3, "Top", "Drive Array Controllers No Longer Redundant (Chassis Top)"},
    {20, 1, "", -1, "", "An Unrecoverable System Error (NMI) has occurred"},
    {20, 2, "", -1, "", "An Unrecoverable System Error (BINIT) has occurred"},
    {21, 1, "", -1, "", "Unknown Event (Class 21, Code 1)"},
    {32, 1, "", -1, "", "Unknown Event (Class 32, Code 1)"},
    {33, 1, "", 0, "by admin", "IML Cleared (by admin)"},
    {33, 2, "", 0, "Maintenance note", "Maintenance note"},
    {33, 2, "", -1, "", "Unknown Event (Class 33, Code 2)"},

    // Class 34, blade and power enclosures.
    {34, 1, "04 00 10 03 01", -1, "", "Server Blade Enclosure Inadequate Power To Power On: Lost Redundant Power (Enclosure Address 0010, Slot 3)"},
    {34, 1, "05 00 10 03 02", 5, "ENC1", "Power Enclosure Inadequate Power To Power On: Not Enough Power (Enclosure Serial Number ENC1, Slot 3)"},
    {34, 1, "04 00 10 03 03", -1, "", "Server Blade Enclosure Inadequate Power To Power On: Denied By Server Enclosure Management Board (Enclosure Address 0010, Slot 3)"},
    {34, 1, "04 00 10 03 04", -1, "", "Server Blade Enclosure Inadequate Power To Power On: Denied By Power Enclosure Management Board (Enclosure Address 0010, Slot 3)"},
    {34, 1, "04 00 10 03 05", -1, "", "Server Blade Enclosure Inadequate Power To Power On: Unknown (Enclosure Address 0010, Slot 3)"},
    {34, 1, "01 00 10 03 01", -1, "", "Unknown Event (Class 34, Code 1)"},
    {34, 2, "04 00 10 06", -1, "", "Server Blade Enclosure Blade Manual Power On (Enclosure Address 0010, Slot 6)"},
    {34, 2, "05 00 10 06", -1, "", "Unknown Event (Class 34, Code 2)"},
    {34, 3, "04 00 10 12 0D", -1, "", "Server Blade Enclosure Network Component Fuse or Breaker Tripped (Enclosure Address 0010, Right Side, Fuse B)"},
    {34, 3, "04 00 10 01 0D", -1, "", "Server Blade Enclosure Network Component Fuse or Breaker Tripped (Enclosure Address 0010, Left Side, Fuse A)"},
    {34, 3, "04 00 10 07 0D", -1, "", "Server Blade Enclosure Network Component Fuse or Breaker Tripped (Enclosure Address 0010, Unknown Location, Fuse A)"},
    {34, 3, "04 00 10 1B 0E", -1, "", "Server Blade Enclosure Blade Fuse or Breaker Tripped (Enclosure Address 0010, Slot 11, Fuse B)"},
    {34, 3, "04 00 10 1B 0C", -1, "", "Unknown Event (Class 34, Code 3)"},
    {34, 4, "04 00 10 02", -1, "", "Server Blade Enclosure Blade I2C Bus Fault (Enclosure Address 0010, Bus 2)"},
    {34, 5, "04 00 10 08 00", -1, "", "Server Blade Enclosure Blade Removed (Enclosure Address 0010, Slot 8)"},
    {34, 5, "04 00 10 08 01", -1, "", "Server Blade Enclosure Blade Inserted (Enclosure Address 0010, Slot 8)"},
    {34, 6, "04 00 10 01", -1, "", "Server Blade Enclosure Power Not Balanced (Enclosure Address 0010, Power Bus A)"},
    {34, 6, "05 00 10 00", 6, "PWR9", "Power Enclosure Power Not Balanced (Enclosure Serial Number PWR9, Power Bus B)"},
    {34, 7, "04 00 10 00 D0 07", -1, "", "Server Blade Enclosure DC Power Out Of Tolerance (Enclosure Address 0010, Power Bus A, 2000 mV)"},
    {34, 7, "05 00 10 01 FF FF", -1, "", "Power Enclosure DC Power Out Of Tolerance (Enclosure Address 0010, Power Bus B, 65535 mV)"},
    {34, 7, "06 00 10 01 FF FF", -1, "", "Unknown Event (Class 34, Code 7)"},
    {34, 8, "04 00 10", -1, "", "Server Blade Enclosure AC Facility Input Power Exceeded (Enclosure Address 0010)"},
    {34, 8, "05 00 10", 3, "a1", "Power Enclosure AC Facility Input Power Exceeded (Enclosure Serial Number a1)"},
    {34, 9, "04 00 10", -1, "", "Loss Of Chassis Connectivity (Enclosure Address 0010)"},
    {34, 9, "05 00 10", 6, "E9", "Loss Of Chassis Connectivity (Enclosure Serial Number E9)"},
    {34, 10, "04 00 10", -1, "", "New Chassis Connected (Enclosure Address 0010)"},
    {34, 10, "05 00 11", -1, "", "New Chassis Connected (Enclosure Address 0011)"},
    {34, 11, "04 00 10 01", -1, "", "Server Blade Enclosure Rack Name Changed (Enclosure Address 0010)"},
    {34, 11, "05 00 10 01", -1, "", "Power Enclosure Rack Name Changed (Enclosure Address 0010)"},
    {34, 11, "04 00 10 02", -1, "", "Server Blade Enclosure Name Changed (Enclosure Address 0010)"},
    {34, 11, "05 00 10 02", -1, "", "Power Enclosure Name Changed (Enclosure Address 0010)"},
    {34, 11, "04 00 10 03", -1, "", "Server Blade Enclosure Service Change (Enclosure Address 0010)"},
    {34, 11, "05 00 10 03", -1, "", "Power Enclosure Service Change (Enclosure Address 0010)"},
    {34, 11, "04 00 10 04", -1, "", "Server Blade Enclosure Rack Name Conflict (Enclosure Address 0010)"},
    {34, 11, "05 00 10 04", 4, "R", "Power Enclosure Rack Name Conflict (Enclosure Serial Number R)"},
    {34, 11, "04 00 10 05", -1, "", "Unknown Event (Class 34, Code 11)"},
    {34, 12, "04 00 10", -1, "", "Server Blade Enclosure Unknown Power Consumption (Enclosure Address 0010)"},
    {34, 12, "05 00 10", -1, "", "Power Enclosure Unknown Power Consumption (Enclosure Address 0010)"},
    {34, 13, "04 00 10 01 00", -1, "", "Server Blade Enclosure Power Subsystem Misconfigured: Load Balancing Wire Missing (Enclosure Address 0010)"},
    {34, 13, "04 00 10 02 01", -1, "", "Server Blade Enclosure Power Subsystem Misconfigured: Too Many Power Enclosures (Enclosure Address 0010, Left Side)"},
    {34, 13, "05 00 10 03 00", 8, "PE", "Power Enclosure Power Subsystem Misconfigured: Improperly Populated Power Bank (Enclosure Serial Number PE)"},
    {34, 13, "05 00 10 04 02", -1, "", "Power Enclosure Power Subsystem Misconfigured: DC-to-DC Configuration Invalid (Enclosure Address 0010, Right Side)"},
    {34, 13, "05 00 10 05 03", -1, "", "Power Enclosure Power Subsystem Misconfigured: Unknown (Enclosure Address 0010, Unknown Location)"},
    {34, 14, "04 00 10", -1, "", "Server Blade Enclosure Status Change (Enclosure Address 0010)"},
    {34, 14, "02 00 10", -1, "", "Server Blade Enclosure Status Change (Enclosure Address 0010)"},
    {34, 14, "05 00 10", -1, "", "Power Enclosure Status Change (Enclosure Address 0010)"},
    {34, 15, "04 00 10 02 01", -1, "", "Server Blade Enclosure Blower Fault (Enclosure Address 0010, Blower 2, Left Side)"},
    {34, 15, "05 00 10 02 02", -1, "", "Power Enclosure Blower Fault (Enclosure Address 0010, Blower 2, Right Side)"},
    {34, 16, "04 00 10 03 00", -1, "", "Server Blade Enclosure Blower Removed (Enclosure Address 0010, Blower 3, Unknown Location)"},
    {34, 16, "05 00 10 03 01", -1, "", "Power Enclosure Blower Removed (Enclosure Address 0010, Blower 3, Left Side)"},
    {34, 17, "04 00 10 00 01", -1, "", "Server Blade Enclosure Ethernet Switch Error - Unknown (Enclosure Address 0010, Left Side)"},
    {34, 17, "04 00 10 01 01", -1, "", "Server Blade Enclosure Ethernet Switch Error - Powering up (Enclosure Address 0010, Left Side)"},
    {34, 17, "04 00 10 02 01", -1, "", "Server Blade Enclosure Ethernet Switch Error - Micro-controller fault (Enclosure Address 0010, Left Side)"},
    {34, 17, "04 00 10 03 01", -1, "", "Server Blade Enclosure Ethernet Switch Error - Power fault (Enclosure Address 0010, Left Side)"},
    {34, 17, "04 00 10 04 01", -1, "", "Server Blade Enclosure Ethernet Switch Error - Over-current fault (Enclosure Address 0010, Left Side)"},
    {34, 17, "04 00 10 05 01", -1, "", "Server Blade Enclosure Ethernet Switch Error - Fan 1 failed or removed (Enclosure Address 0010, Left Side)"},
    {34, 17, "04 00 10 06 01", -1, "", "Server Blade Enclosure Ethernet Switch Error - Temperature at caution level (Enclosure Address 0010, Left Side)"},
    {34, 17, "04 00 10 07 01", -1, "", "Server Blade Enclosure Ethernet Switch Error - Temperature at critical level (Enclosure Address 0010, Left Side)"},
    {34, 17, "04 00 10 08 01", -1, "", "Server Blade Enclosure Ethernet Switch Error - RJ45 module missing (Enclosure Address 0010, Left Side)"},
    {34, 17, "05 00 10 09 02", -1, "", "Power Enclosure Ethernet Switch Error - Fan 2 failed or removed (Enclosure Address 0010, Right Side)"},
    {34, 17, "05 00 10 0A 02", -1, "", "Power Enclosure Ethernet Switch Error - Unknown (Enclosure Address 0010, Right Side)"},
    {34, 18, "04 00 10 01", -1, "", "Server Blade Enclosure Power Feed Missing (Enclosure Address 0010, Power Bus A)"},
    {34, 18, "05 00 10 02", -1, "", "Power Enclosure Power Feed Missing (Enclosure Address 0010, Power Bus B)"},
    {34, 18, "05 00 10 00", -1, "", "Power Enclosure Power Feed Missing (Enclosure Address 0010, Unknown Location)"},
    {34, 18, "05 00 10 03", -1, "", "Power Enclosure Power Feed Missing (Enclosure Address 0010, Unknown)"},
    {34, 19, "04 00 10 05 0E", -1, "", "Server Blade Enclosure Server Blade Inserted (Slot 5, Enclosure Address 0010)"},
    {34, 19, "04 00 10 02 0D", -1, "", "Server Blade Enclosure Network Component Inserted (Right Side, Enclosure Address 0010)"},
    {34, 19, "05 00 10 05 0E", -1, "", "Power Enclosure Server Blade Inserted (Slot 5, Enclosure Address 0010)"},
    {34, 19, "05 00 10 01 0D", -1, "", "Power Enclosure Network Component Inserted (Left Side, Enclosure Address 0010)"},
    {34, 20, "04 00 10 05 0E", -1, "", "Server Blade Enclosure Server Blade Removed (Slot 5, Enclosure Address 0010)"},
    {34, 20, "04 00 10 01 0D", -1, "", "Server Blade Enclosure Network Component Removed (Left Side, Enclosure Address 0010)"},
    {34, 20, "05 00 10 05 0E", -1, "", "Power Enclosure Server Blade Removed (Slot 5, Enclosure Address 0010)"},
    {34, 20, "05 00 10 02 0D", -1, "", "Power Enclosure Network Component Removed (Right Side, Enclosure Address 0010)"},
    {34, 21, "04 00 10 01", -1, "", "Server Blade Enclosure Invalid Topology - Check Cabling"},
    {34, 21, "05 00 10 02", -1, "", "Power Enclosure Invalid Topology - Check Cabling"},
    {34, 21, "04 00 10 03", -1, "", "Unknown Event (Class 34, Code 21)"},
    {34, 22, "04", -1, "", "Unknown Event (Class 34, Code 22)"},
    {35, 1, "", -1, "", "Unknown Event (Class 35, Code 1)"},
    {65535, 65535, "", -1, "", "Unknown Event (Class 65535, Code 65535)"},
};

// Runs each row on its own detail and buffer, so rows do not depend on their order. The checks are
// EXPECT and not ASSERT: a row that fails is reported and the loop goes on, so one run shows all
// the forms that a change has affected.
TEST(EventMessages, EveryForm) {
  for (const Row& r : kRows) {
    // Starts at -1, which is neither of the two results accepted below, so a flag that was never
    // set could not pass for a match or a fallback.
    int matched = -1;
    std::string text = Translate(r, &matched);
    // All rows share the same two checks, so a failure by itself would not say which row caused
    // it. The trace lasts until the end of this pass of the loop. Rows that differ only in their
    // text, such as the two for class 3, code 1 with bytes FF FF, get the same trace and are told
    // apart by the expected message in the failure output.
    SCOPED_TRACE(testing::Message() << "class " << r.eventClass << " code " << r.code << " bytes "
                                    << r.bytes);
    // The left side is a std::string, so this compares contents and not pointers. Commas, spaces
    // and the order of the fields all count, because the order differs between forms: class 34,
    // code 1 puts the enclosure before the slot, while code 19 puts the slot first.
    EXPECT_EQ(text, r.expected);
    // 13 is the length of "Unknown Event". Only the prefix is compared because the class and code
    // that follow change from row to row.
    bool unknown = std::strncmp(r.expected, "Unknown Event", 13) == 0;
    // A field with an unknown value does not make the event unknown. Class 2, code 1 with a
    // temperature byte of FF prints "Temperature Unknown" and must return 1, while the same event
    // with a first byte of 00 fits no form and must return 0. The text can decide too: class 33,
    // code 2 returns 1 with a note and 0 without one.
    EXPECT_EQ(matched, unknown ? 0 : 1);
  }
}

// A converter turns its table's name into a string, so no selector byte may
// give a null name: every slot is named and every table names what it does
// not hold.
TEST(EventCatalogue, EveryTableNamesEveryByte) {
  // Pairs each table with a label for the failure messages, since a pointer alone would not tell
  // which table failed. The list is kept by hand: a table added to the catalogue is checked here
  // only once it has its own entry.
  const struct {
    const char* what;
    // A pointer, so that the checks look at the catalogue's own object and the loop can treat all
    // the tables alike.
    const NameTable* table;
  } tables[] = {
      {"locations", &eventcat::kLocations},
      {"redundancies", &eventcat::kRedundancies},
      {"AC problems", &eventcat::kACProblems},
      {"inadequate power", &eventcat::kInadequatePowerReasons},
      {"improper power", &eventcat::kImproperPowerReasons},
      {"rack sides", &eventcat::kRackSides},
      {"switch errors", &eventcat::kEthSwErrors},
      {"power buses", &eventcat::kPowerBuses},
      {"power modules", &eventcat::kPowerModuleKinds},
      {"power supply errors", &eventcat::kPSErrorNames},
  };
  // The assertions in this loop end the whole test at the first failure. One bad table therefore
  // gives one message with its label and byte instead of up to 256, but the tables after it and
  // the spot checks below are not reached in that run.
  for (const auto& t : tables) {
    // A table with no entries could still pass the loop below by answering each byte with its text
    // for the unnamed, so the count is checked first.
    ASSERT_GT(t.table->count, 0u) << t.what;
    // Goes through all 256 values a selector byte can have, both inside and past the end of each
    // table. The counter is wider than a byte on purpose: an 8-bit one would wrap from 255 to 0
    // and the loop would not end.
    for (unsigned byte = 0; byte < 256; ++byte)
      ASSERT_NE(NameOf(*t.table, byte), nullptr) << t.what << " byte " << byte;
  }
  // Past the end, each table gives its own text for the unnamed.
  EXPECT_STREQ(NameOf(eventcat::kLocations, 200), "Unknown");
  // The text for the unnamed is printed as a field of its own, without a label before it, so it
  // has to make sense alone. Class 34, code 13 with a side byte of 03 ends in "(Enclosure Address
  // 0010, Unknown Location)", where a bare "Unknown" would not say what is unknown.
  EXPECT_STREQ(NameOf(eventcat::kRackSides, 3), "Unknown Location");
  // The names in this table are whole openings with their article, "A CPU Power Module has Failed"
  // but "An I/O Power Module has Failed", so the text for the unnamed must be a whole opening as
  // well. The class 11, code 3 rows with kind bytes 00 and 09 show it in a message.
  EXPECT_STREQ(NameOf(eventcat::kPowerModuleKinds, 4), "A Power Module has Failed");
  // 3 lies in a gap between named values: the class 11 rows have a name for 02 and for 05. This
  // checks that a slot inside the range which has no name of its own still gives a text and not a
  // null pointer.
  EXPECT_STREQ(NameOf(eventcat::kPSErrorNames, 3), "Unknown Failure");
  // 255 has a name of its own although the values leading up to it need not. If it got the general
  // text instead, a supply that reports no error would be shown as "Unknown Failure".
  EXPECT_STREQ(NameOf(eventcat::kPSErrorNames, 255), "No Error");
}

// The record path reads class, code and detail from their offsets, and never
// the date bytes in between.
TEST(EventMessages, RecordFields) {
  // Zeroed so that the upper bytes of class and code, and the detail bytes not set below, have
  // known values. The test then fills only the fields it is about, and can change a single byte
  // later on to see its effect.
  uint8_t record[kEventRecordSize] = {};
  // Only the low byte of the class is set. With the next byte at zero the class reads as 2; the
  // second half of this test sets that next byte as well.
  record[kEventClassOffset] = 2;
  record[kEventCodeOffset] = 1;
  // The four date bytes get values that are neither zero nor equal to the class or code. A class,
  // code or detail read from a wrong offset inside the date would change the message, whereas
  // zeros here could let such an error pass unseen.
  record[kEventDateOffset] = 12;
  record[kEventDateOffset + 1] = 31;
  record[kEventDateOffset + 2] = 20;
  record[kEventDateOffset + 3] = 2;
  // The same detail as the row "01 00 00 02 03 28" in the table, with 40 for hex 28. Using a known
  // event means that a failure here, while that row passes, points at how the record is taken
  // apart and not at the wording.
  const uint8_t detail[] = {1, 0, 0, 2, 3, 40};
  // Copies six bytes; the rest of the detail stays zero. The sixth byte, at detail offset 5, is
  // the temperature, so a detail offset that is wrong by one would show up as a different zone,
  // location or temperature.
  std::memcpy(record + kEventDetailOffset, detail, sizeof detail);
  char text[kEventMessageSize];
  // Takes the whole record and its size, unlike TranslateEventToMessage, which is given class,
  // code and detail separately. The expected text can only come out right if all three fields are
  // found at their offsets.
  EXPECT_EQ(TranslateEventLogMessage(record, sizeof record, text, sizeof text), 1);
  EXPECT_STREQ(text, "System Overheating (Zone 2, Location CPU, Temperature 40C)");

  // Sets the upper byte of the class, stored after the lower one: 1 * 256 + 2 = 258. A converter
  // that looked at the first byte alone would still see class 2 and print the overheating message
  // again.
  record[kEventClassOffset + 1] = 1;  // class 258
  // Uses the same buffer again, so the comparison that follows also shows that the fallback
  // replaces the earlier message instead of leaving it there along with a result of 0.
  EXPECT_EQ(TranslateEventLogMessage(record, sizeof record, text, sizeof text), 0);
  EXPECT_STREQ(text, "Unknown Event (Class 258, Code 1)");
}

// A text that runs to the end of the detail without a zero byte stops there.
// The detail lives in a buffer of exactly its size so that a sanitizer build
// catches any read past it.
TEST(EventMessages, TextWithoutTerminator) {
  // Forty bytes with no zero among the ones handed over: the call below starts at byte 1, so the
  // converter sees 39 characters and nothing to end them but the size.
  std::vector<uint8_t> detail(40, 'x');
  detail[0] = 0;
  char text[kEventMessageSize];
  // Passes the size reduced by one to match the moved pointer; with the full size the converter
  // would be told of one byte more than the vector has. ASSERT ends the test on a wrong result,
  // before the text is compared.
  ASSERT_EQ(TranslateEventToMessage(33, 1, detail.data() + 1, detail.size() - 1, text, sizeof text), 1);
  // The count of 39 makes the check exact in both directions: a text that stops one byte early
  // gives 38 characters, and one that reads on gives more than 39.
  EXPECT_EQ(std::string(text), "IML Cleared (" + std::string(39, 'x') + ")");

  // Seven bytes: kind 4, address 12 34, slot 9, reason 1, and then the text from offset 5 to the
  // very end. The text has only two characters, far from the 16 a serial number may show, so it is
  // the size of the detail that must stop it and not that limit.
  std::vector<uint8_t> enclosure = {4, 0x12, 0x34, 9, 1, 'A', 'B'};
  // The text at offset 5 takes the place of the address. Were it taken as absent because no zero
  // follows it, the message would say "Enclosure Address 1234" instead of the serial number.
  ASSERT_EQ(TranslateEventToMessage(34, 1, enclosure.data(), enclosure.size(), text, sizeof text), 1);
  // The slot is printed after the serial number, so this also checks that a text ended by the size
  // does not disturb the fields that come after it.
  EXPECT_STREQ(text, "Server Blade Enclosure Inadequate Power To Power On: Lost Redundant Power "
                     "(Enclosure Serial Number AB, Slot 9)");

  // Bytes past a short detail read as zero.
  std::vector<uint8_t> shortDetail = {1, 0, 0};
  // Three bytes are enough to pick the form: kind 1 with a zero chassis byte. Zone, location and
  // temperature are at offsets 3, 4 and 5, beyond the end, so they come out as zeros.
  ASSERT_EQ(TranslateEventToMessage(2, 1, shortDetail.data(), shortDetail.size(), text, sizeof text), 1);
  // Zero is an ordinary value for these fields, which is why the message says "Zone 0" and "0C".
  // The word "Unknown" for zone and temperature belongs to FF, so filling a short detail with FF
  // instead of zero would change this text.
  EXPECT_STREQ(text, "System Overheating (Zone 0, Location System, Temperature 0C)");
  // With no detail at all the first byte also counts as zero, and class 2, code 1 has no form for
  // kind 0. The result is therefore the fallback, as for the table row that starts with 00, while
  // the three-byte detail above still matched.
  EXPECT_EQ(TranslateEventToMessage(2, 1, nullptr, 0, text, sizeof text), 0);
  EXPECT_STREQ(text, "Unknown Event (Class 2, Code 1)");

  // A caller's detail may be longer than a record's: a storage chassis text
  // of any length keeps its ", " before the slot.
  std::vector<uint8_t> longText(4 + 300 + 1, 'c');
  // The fixed part in front of the text: slot 2, bus 1 and bay 5 at offsets 1 to 3, the same as in
  // the table rows for class 18, code 2. The text starts right after it, at offset 4.
  const uint8_t device[] = {0, 2, 1, 5};
  std::memcpy(longText.data(), device, sizeof device);
  // The vector was made with one element more than four fields and 300 characters, and that last
  // element becomes the terminator. This text ends at a zero, so the case is about length alone
  // and not about a detail without a terminator.
  longText.back() = 0;
  // The message comes to 352 characters, 29 before the chassis text and 23 after it, so it has to
  // fit the buffer uncut for the comparison below to hold.
  ASSERT_EQ(TranslateEventToMessage(18, 2, longText.data(), longText.size(), text, sizeof text), 1);
  // Looks for what follows the long text as much as for the text itself: if the chassis part were
  // built in a smaller buffer, either some of the 300 characters or the separator before "Slot 2"
  // would be lost.
  EXPECT_EQ(std::string(text),
            "SCSI Device Failure (Chassis " + std::string(300, 'c') + ", Slot 2, Bus 1, Bay 5)");
}

// Messages are cut to the buffer, zero-terminated, and nothing past the
// buffer is written. The longest message a record can carry (four modules
// with serial numbers filling the detail) still fits 500 bytes.
TEST(EventMessages, BufferBounds) {
  // Sets up one long event that is first converted into a full-size buffer and then into a short
  // one, so that the cut message can be compared with the complete one and not with a text typed
  // in by hand.
  std::vector<uint8_t> detail(kEventDetailSize, 0);
  // The count, then a module and slot pair for each of four modules. Both numbers of a pair are
  // equal, so this event cannot show whether module and slot were swapped; table rows such as "01
  // 02 05" do that.
  const uint8_t modules[] = {4, 1, 1, 2, 2, 3, 3, 4, 4};
  std::memcpy(detail.data(), modules, sizeof modules);
  std::string serials;
  // Gives each module 62 characters of its own letter, a to d, so a serial attached to the wrong
  // module or joined to its neighbour is visible in the text. With the commas the string is 4 * 63
  // = 252 characters long at this point.
  for (int i = 0; i < 4; ++i) serials += std::string(62, char('a' + i)) + ",";
  // Removes the comma after the fourth serial, which separates nothing, and leaves 251 characters.
  serials.pop_back();
  // Guards the copy that follows. The list needs 9 + 251 = 260 bytes, and if kEventDetailSize were
  // ever made smaller the test would stop here instead of writing past the end of the vector.
  ASSERT_LE(9 + serials.size(), detail.size());
  // The serials start at offset 9 because the count and four pairs take up bytes 0 to 8. That
  // offset is fixed: the rows with a count of 1 also have their serial there.
  std::memcpy(detail.data() + 9, serials.data(), serials.size());

  char text[kEventMessageSize];
  ASSERT_EQ(TranslateEventToMessage(3, 3, detail.data(), detail.size(), text, sizeof text), 1);
  // Keeps a copy as the reference for the cut message below, because `text` is written again at
  // the end of this test.
  std::string full = text;
  // The tail is what a buffer that is too small would lose first, so checking the last module with
  // its full serial and closing bracket shows that the message is complete.
  std::string last = " or (Slot 4, Memory Module 4, Serial Number " + std::string(62, 'd') + ")";
  // Protects the subtraction in the next check. Sizes are unsigned, so if the message were shorter
  // than the expected tail the difference would wrap to a huge number and substr would throw.
  ASSERT_GT(full.size(), last.size());
  EXPECT_EQ(full.substr(full.size() - last.size()), last);
  // Strictly less, because the buffer also needs room for the zero. The message has 27 characters
  // of heading, four modules of 103 and three " or " of 4, which makes 451. This check alone would
  // also pass for a message cut to the buffer, so it needs the comparison of the tail before it.
  EXPECT_LT(full.size(), kEventMessageSize);

  // Eight bytes longer than the size given to the converter. Those spare bytes belong to the test,
  // so a write past the stated end lands where it can be checked.
  char cut[208];
  // The filler is not zero, so it cannot be taken for a terminator, and it is the letter Z in
  // ASCII, which does not occur in this message, so a stray character written there would differ
  // from it.
  std::memset(cut, 0x5A, sizeof cut);
  // Passes 200 and not sizeof cut; the gap between the two is the point of the check. The result
  // must still be 1: cutting the text does not turn a recognised event into an unknown one.
  ASSERT_EQ(TranslateEventToMessage(3, 3, detail.data(), detail.size(), cut, 200), 1);
  // A size of 200 leaves room for 199 characters and the zero. The cut message must be a plain
  // prefix of the full one, with nothing rearranged or added to mark the cut.
  EXPECT_EQ(std::string(cut), full.substr(0, 199));
  // Checks bytes 200 to 207. The value is below 128, so the comparison of a char with an int holds
  // whether char is signed or not.
  for (std::size_t i = 200; i < sizeof cut; ++i) EXPECT_EQ(cut[i], 0x5A);

  // The same check for the fallback message, with two spare bytes after a size of 10.
  char small[12];
  std::memset(small, 0x5A, sizeof small);
  // Class 12 has no form, so the result is 0, and the text must respect the buffer on this path as
  // well. The null detail with size 0 fits here because the fallback prints only class and code.
  EXPECT_EQ(TranslateEventToMessage(12, 1, nullptr, 0, small, 10), 0);
  // Nine characters and the zero use up the size of 10 exactly.
  EXPECT_STREQ(small, "Unknown E");
  // Index 10 is the first byte beyond the stated size, the place where a terminator written one
  // too far would land.
  EXPECT_EQ(small[10], 0x5A);

  // A serial piece longer than its 80-byte slot is cut to 79 characters.
  std::vector<uint8_t> one(kEventDetailSize, 0);
  // One module: number 2 at offset 1 and slot 3 at offset 2. Unlike the event above, the two
  // numbers differ, so the message also shows that they are not swapped.
  one[0] = 1;
  one[1] = 2;
  one[2] = 3;
  // Fills bytes 9 to 128 with one piece that has no comma; the zeros after it end the list. At 120
  // characters it is well beyond the limit, whereas the 62-character serials above stay below it
  // and so do not test it.
  std::memset(one.data() + 9, 'z', 120);
  ASSERT_EQ(TranslateEventToMessage(3, 3, one.data(), one.size(), text, kEventMessageSize), 1);
  // 79 characters and a zero make up the 80 bytes. Only the piece is cut, not the message: the
  // closing bracket must still be there, and the 41 characters left over must not appear as a
  // further serial.
  EXPECT_EQ(std::string(text), "Uncorrectable Memory Error (Slot 3, Memory Module 2, Serial Number " +
                                   std::string(79, 'z') + ")");
}

}  // namespace
