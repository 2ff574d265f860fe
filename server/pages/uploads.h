// Receiving files posted as "multipart/form-data" into a directory: the
// body is read whole from the request's body file, each accepted file part
// goes to a private temporary name beside its target, and the targets are
// replaced only once the closing boundary was seen and the body's length
// matched. Serves support function 2014.
#pragma once
#include <cstddef>
#include <cstdint>

#include "server/http/control_block.h"

// Upload flags.
enum : uint32_t {
  kUploadKeepReadOnly = 0x1,  // a read-only target is replaced and stays read-only
  kUploadMakeReadOnly = 0x2,  // the file written is made read-only (0444)
};
// Results besides 0 and kUploadFailed (control_block.h).
constexpr int32_t kUploadNoMemory = 1;

constexpr int kMultiFormLineLimit = 2048;        // a body line
constexpr int kMultiFormHeaderLineLimit = 8192;  // a part header line
constexpr int kMultiFormHeaderLines = 100;       // header lines of one part
constexpr int kMultiFormBoundaryLimit = 200;
constexpr int kUploadPathSize = 260;
constexpr int kMultiFormReadSize = 65536;

// Where the body comes from: a descriptor read from offset 0 (fd >= 0), or
// LENGTH bytes of MEMORY. TOTAL is the announced body length; READSIZE
// bytes are read at a time (0: kMultiFormReadSize).
struct VxlUploadSource {
  int fd;
  const unsigned char* memory;
  uint64_t length;
  uint64_t total;
  int readSize;
};

// The buffered line reader over a source.
struct VxlMultiFormInput {
  VxlUploadSource source;
  uint64_t consumed;  // bytes taken from the source
  int start, end;     // unread bytes of the buffer
  int failed;         // a read error
  unsigned char buffer[kMultiFormReadSize];
};

// One part's Content-Disposition as far as an upload needs it.
struct VxlMultiFormPart {
  int disposition;  // a Content-Disposition line was seen
  int accepted;     // its name begins with the prefix and it has a file name
  char fieldName[256];
  char fileName[kUploadPathSize];  // as the client sent it
};

void VxlRuvoOpenMultiFormInput(VxlMultiFormInput* input, const VxlUploadSource& source);
// The next line into LINE (CAPACITY bytes, NUL added after the bytes):
// bytes up to and including LF, at most CAPACITY - 1, never ending between
// CR and LF unless the line is one byte long. Its length; 0 at the end of
// the source; -1 after a read error.
int GetMultiFormLine(VxlMultiFormInput* input, char* line, int capacity);
// One header line of LENGTH bytes (its CR LF already removed) for PART.
// 0; kUploadFailed for an empty line, which ends the headers.
int ParseMultiFormHeader(const char* line, int length, const char* prefix, VxlMultiFormPart* part);
// The text between the first pair of double quotes in TEXT into OUT (SIZE
// bytes, cut to fit); OUT, or null when no closing quote follows.
char* VxlRuvoGetQuotedString(const char* text, char* out, size_t size);

// The upload over SOURCE: status 0 with PATH (kUploadPathSize) the last
// file stored, kUploadNoMemory, or kUploadFailed with PATH "". SOCKET is
// for traces.
int32_t VxlRuvoReceiveMultiForm(const VxlUploadSource& source, const char* boundary, uint32_t flags,
                                const char* prefix, const char* directory, char* path, int socket);
// Support function 2014's upload: BOUNDARY is the content type's text after
// "boundary=". The body's length limit is the working set's.
void VxlRuvoProcessMultiFormData(EXTENSION_CONTROL_BLOCK* ecb, const char* boundary, uint32_t flags,
                                 const char* prefix, const char* directory, int32_t* status, char* path);
// Fills the working set's upload hook.
void VxlRuvoInstallUploads(RUVOWorkingSet* ws);
