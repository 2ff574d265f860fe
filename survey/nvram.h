// NVRAM configuration variables and the serial number, read through the
// health driver's ROM services.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

struct EVRecord {
  EVRecord* next;
  char name[16];   // zero-terminated, at most 15 characters
  uint8_t* data;   // owned (new[])
  uint32_t size;
};

// Every variable in index order, status 0 (an empty NVRAM gives no list and
// status 0); or no list with the status of the failure.
EVRecord* GetEVData(int* status);
void CleanUpEVData(EVRecord* list);

// Name of variable number index into name (16 bytes), its value into *data
// (new[]) and *size. 0; 136 past the last variable; the ROM's return code;
// 34003 when the request fails; 34000 for a missing argument.
int GetEVNumber(uint16_t index, char* name, uint8_t** data, uint32_t* size, int fd);
// The value of the variable called name, in two passes so that values of
// any size come back whole. 0; the ROM's return code; 34003; 34001; 34000.
int GetEVariable(const char* name, uint8_t** data, uint32_t* size, int fd);

// buffer: zeroed, at least 18 bytes; receives up to 17 bytes.
int GetSerialNumber(char* buffer);

// The first variable of the list whose name equals name exactly, or null.
const EVRecord* FindEVariable(const EVRecord* list, const char* name);
// A text value: the bytes up to the first zero, never beyond the size.
std::string EVariableText(const EVRecord* variable);
