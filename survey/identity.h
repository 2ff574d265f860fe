// Machine identity read from the ROM and the BIOS data area: the maker's
// signature, the system board identifier and the legacy port addresses.
#pragma once
#include <cstdint>

constexpr int kMachineInfoSize = 12;

// The 12 identification bytes at the top of the ROM (0xFFFE4). 0; 34000 for
// a missing buffer; the open error, or the system error number or 34004 when
// the bytes cannot be read.
int GetMachineInfo(uint8_t* info12);

// 1 when the ROM identification bytes carry the maker's signature, else 0.
int IsMachineVexlan();

// The 32-bit system board identifier from the EISA identification port.
uint32_t GetSIDNumber();

// The BIOS data area's port address word of port number N (1..4 serial,
// 5..7 parallel) at physical 0x3FE + 2 * N (in 64 bits, so no port number
// wraps into low memory). 0; 34000 for N < 1 or no out-parameter; the
// system error number or 34004.
int GetComPortInfo(int port, uint16_t* address);

// base raised to exponent (exponent 0, or below, gives 1); a result too
// large for long wraps around.
long MyPower(long base, int exponent);
