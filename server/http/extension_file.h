// The saved extensions file "EX<id>.CFG": this instance's own extensions
// written for the other server instances of the host, and the reading of
// theirs so that their URLs can be forwarded. Also the status update of an
// extension's status entry, which saves the file when something changed.
#pragma once
#include <cstddef>
#include <cstdint>

#include "server/base/pool.h"
#include "server/http/extension_registry.h"

// Writers of the file's pieces: 0, or -1 when the write failed. Null data
// with a non-zero size writes that many zero bytes; a null text one NUL.
int VxlRuvoWriteStructure(const void* data, size_t size, int fd, const char* label);
int WriteString(const char* text, int fd);
// COUNT entries of 12 bytes, then each entry's language and content texts
// up to and including the terminating entry.
int WriteRUVOMessage(uint32_t count, const RUVOMessage* messages, int fd);

// "<data directory>/EX<6 base-32 digits>.CFG" into PATH; 0, or -1 when it
// does not fit.
int VxlRuvoExtensionFilePath(const RUVOWorkingSet* ws, uint32_t configurationId, char* path, size_t size);

// Writes every own extension (its Redirect is this server's address and
// port) to the file; section 2 held. The new file replaces the old one whole
// by rename; without own extensions the file is not touched.
void VxlRuvoSaveIsapiExtension(RUVOWorkingSet* ws);

// One whole record of a file image, its lists rebuilt in the reader's group;
// a non-zero result stops the walk.
using VxlExtensionRecordVisitor = int (*)(void* context, RUVOIsapiReference* record);
// Walks the records of IMAGE in file order, stopping at the first damaged
// one (bad size, list pointer without count or the reverse, a count or
// text that runs past the end). Lists come from ROOT/GROUP. The number of
// whole records visited.
int VxlRuvoReadExtensionRecords(const uint8_t* image, size_t length, unsigned* root, VxlPoolGroup* group,
                                VxlExtensionRecordVisitor visit, void* context);

// Registers, for forwarding, the extensions saved by the instance with
// CONFIGURATIONID that listens on PORT (-1: it is gone, its extensions
// belong to every port). Section 2 is taken.
void VxlRuvoReloadIsapiExtension(RUVOWorkingSet* ws, uint32_t configurationId, int port);
// 1 when that instance's file holds an extension named like REFERENCE on
// REFERENCE's port text, else 0.
int VxlRuvoMatchIsapiName(RUVOWorkingSet* ws, uint32_t configurationId, const RUVOIsapiReference* reference);

// Changes an extension's status entry: its messages (COUNT including the
// terminator; null: kept), condition and status (null: kept). 1 when
// something changed (the file is then saved), else 0. Lists and texts that
// requests may be reading are replaced, never freed.
int RUVOStatusUpdate(RUVOWorkingSet* ws, const char* extensionName, const char* statusName, uint32_t count,
                     const RUVOMessage* messages, const int32_t* condition, const int32_t* status);

// Fills the working set's hooks for saving, reloading, moving and deleting
// extension files (only hooks still null).
void VxlRuvoInstallExtensionFiles(RUVOWorkingSet* ws);
