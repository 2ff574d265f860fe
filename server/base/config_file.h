// The shared configuration file "VXLRUVD.CFG" of the data directory: one
// header and one record per server instance on the machine, read, changed
// and written back as one locked update by every instance.
#pragma once
#include <cstddef>
#include <cstdint>

#include "server/base/pool.h"

struct RUVOWorkingSet;

constexpr uint32_t kConfigHeaderLength = 144;
constexpr uint32_t kConfigRecordLength = 348;
constexpr uint32_t kConfigFormatTag = 0x76001758;
constexpr char kConfigDeleteName[] = "DeleteThisRecordFromTheConfiguration";
constexpr char kConfigFileName[] = "VXLRUVD.CFG";

struct VxlConfigHeader {
  uint32_t length;
  char nodeName[64];
  char machineName[64];
  uint32_t sessionCounter;
  uint32_t writeTime;
  uint32_t instanceId;
};

struct VxlConfigRecord {
  VxlConfigRecord* next;
  const uint8_t* raw;  // the record's bytes in the copy's image
  uint32_t length;
  char name[260];
  uint32_t configurationId;
  uint32_t port;
  uint32_t writeTime;
  uint32_t formatTag;
  uint32_t version[4];  // major, minor, third, release flag
  char recordText[16];
  uint8_t recordByte;
};

// The file as read: its bytes in one pool block, the header and the records
// decoded in file order. A copy that is not usable is never written back.
struct VxlConfigurationCopy {
  uint8_t* image;
  size_t size;
  int usable;
  int hasHeader;  // the file starts with a 144-byte header
  VxlConfigHeader header;
  VxlConfigRecord* records;
};

// Decodes SIZE bytes (copied into the pool). Records stop at a length of 0,
// a length below 8 or past the end, or a name without its terminator.
VxlConfigurationCopy* VxlRuvoDecodeConfiguration(unsigned* root, VxlPoolGroup* group, const uint8_t* data,
                                                 size_t size);
void VxlRuvoFreeConfiguration(VxlConfigurationCopy* copy);
void VxlRuvoEncodeConfigHeader(const VxlConfigHeader& header, uint8_t out[kConfigHeaderLength]);
void VxlRuvoEncodeConfigRecord(const VxlConfigRecord& record, uint8_t out[kConfigRecordLength]);
// The header carries this machine's node name (same length, any case).
int VxlRuvoConfigurationIsThisMachine(const RUVOWorkingSet* ws);
VxlConfigRecord* VxlRuvoFindConfigRecord(const VxlConfigurationCopy* copy, const char* name);

// One update: Read (takes section 4, keeps the file open and locked), the
// caller's changes, then Write, Close or Delete, which always end it.
void VxlRuvoReadConfiguration(RUVOWorkingSet* ws);
void VxlRuvoWriteConfiguration(RUVOWorkingSet* ws);
void CloseConfiguration(RUVOWorkingSet* ws);
void DeleteConfiguration(RUVOWorkingSet* ws);
void VxlRuvoUpdateConfiguration(RUVOWorkingSet* ws, int timeSlot);
uint32_t VxlRuvoGetNextUser(RUVOWorkingSet* ws);
void VxlRuvoRemoveConfiguration(RUVOWorkingSet* ws, const char* name);

// A fresh configuration identifier whose "EX%s.CFG" did not exist and has
// now been created (then closed); 0 when 1000 tries found none.
uint32_t VxlRuvoNewConfigurationId(RUVOWorkingSet* ws);
