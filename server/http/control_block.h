// The extension control block handed to an extension's HttpExtensionProc
// (the ISAPI 1.0 layout with native pointers), its four server callbacks,
// the support function codes, and the request's server variables behind
// GetServerVariable. The block and everything it points to live in the
// request's pool group.
#pragma once
#include <cstdint>

#include "server/http/request.h"

using BOOL = int;
using DWORD = uint32_t;
using HCONN = void*;
constexpr BOOL kTrue = 1;
constexpr BOOL kFalse = 0;

// The size field's value (the published 32-bit layout) and the version.
constexpr DWORD kControlBlockSize = 144;
constexpr DWORD kControlBlockVersion = 0x00010000;
constexpr int kControlBlockLogDataSize = 80;
// Largest translated path copy, terminator included.
constexpr int kControlBlockPathSize = 260;

using VxlGetServerVariableFunction = BOOL (*)(HCONN connection, const char* name, void* buffer, DWORD* size);
using VxlWriteClientFunction = BOOL (*)(HCONN connection, const void* data, DWORD* bytes, DWORD reserved);
using VxlReadClientFunction = BOOL (*)(HCONN connection, void* buffer, DWORD* size);
using VxlServerSupportFunction = BOOL (*)(HCONN connection, DWORD code, void* buffer, DWORD* size,
                                          DWORD* dataType);

struct EXTENSION_CONTROL_BLOCK {
  DWORD cbSize;            // kControlBlockSize
  DWORD dwVersion;         // kControlBlockVersion
  HCONN ConnID;            // the HTTPRequestPacket
  DWORD dwHttpStatusCode;  // 0 until an extension or code 1 sets it
  char lpszLogData[kControlBlockLogDataSize];
  char* lpszMethod;
  char* lpszQueryString;
  char* lpszPathInfo;
  char* lpszPathTranslated;
  DWORD cbTotalBytes;
  DWORD cbAvailable;
  unsigned char* lpbData;
  char* lpszContentType;
  VxlGetServerVariableFunction GetServerVariable;
  VxlWriteClientFunction WriteClient;
  VxlReadClientFunction ReadClient;
  VxlServerSupportFunction ServerSupportFunction;
};

// Support function codes.
enum : DWORD {
  HSE_REQ_SEND_URL_REDIRECT_RESP = 1,
  HSE_REQ_SEND_URL = 2,
  HSE_REQ_SEND_RESPONSE_HEADER = 3,
  HSE_REQ_DONE_WITH_SESSION = 4,
  HSE_REQ_MAP_URL_TO_PATH = 1001,
  HSE_REQ_GET_SSPI_INFO = 1002,
  HSE_APPEND_LOG_PARAMETER = 1003,
  HSE_REQ_SEND_URL_EX = 1004,
  HSE_REQ_IO_COMPLETION = 1005,
  HSE_REQ_TRANSMIT_FILE = 1006,
  HSE_REQ_REFRESH_ISAPI_ACL = 1007,
  HSE_REQ_SEND_GENERIC_FILE = 2000,
  HSE_REQ_SEND_GENERIC_FORM = 2001,
  HSE_REQ_ISAPI_REGISTRATION = 2002,
  HSE_REQ_ISAPI_DEBUG = 2003,
  HSE_REQ_USER_DIRECTORY = 2004,
  HSE_REQ_CHECK_SECURITY = 2005,
  HSE_REQ_GET_COOKIE = 2006,
  HSE_REQ_PARSE_METHOD = 2007,
  HSE_REQ_GET_FORM_VALUE = 2008,
  HSE_REQ_GET_HTTP_HANDLE = 2009,
  HSE_REQ_CACHE_FILE = 2010,
  HSE_REQ_SET_CONTENT_TYPE = 2011,
  HSE_REQ_ADD_HTTP_HEADER = 2012,
  HSE_REQ_SEND_AS_FORM = 2013,
  HSE_REQ_PARSE_MULTIFORM = 2014,
  HSE_REQ_SEND_BUFFER_FORM = 2015,
  HSE_REQ_SET_FORM_TAG = 2016,
  HSE_REQ_CONFIGURATION_BASE = 2017,
  HSE_REQ_DEFAULT_LANGUAGE = 2018,
  HSE_REQ_LANGUAGE = 2019,
  HSE_REQ_GET_NAMESPACE = 2020,
  HSE_REQ_CLIENT_ADDRESS = 2021,  // served, has no name of its own
};

// The upload request of code 2014.
struct VxlUploadRequest {
  DWORD flags;
  const char* prefix;
  const char* directory;
  int32_t status;  // out: 0, or kUploadFailed
};
constexpr int32_t kUploadFailed = 11;

// Extension results.
constexpr DWORD HSE_STATUS_SUCCESS = 1;
constexpr DWORD HSE_STATUS_SUCCESS_AND_KEEP_CONN = 2;

// Allocates the request's control block from its group and fills it from
// the server variables and the body (see the field comments); the
// request's controlBlock points to it. The translated path is filled later
// by VxlRuvoSetControlBlockPath.
EXTENSION_CONTROL_BLOCK* VxlRuvoInitControlBlock(HTTPRequestPacket* request);
// The block's translated path becomes a copy (at most 259 characters) of
// PATH_TRANSLATED, and so does the request's.
void VxlRuvoSetControlBlockPath(HTTPRequestPacket* request);

BOOL GetServerVariable(HCONN connection, const char* name, void* buffer, DWORD* size);
BOOL WriteClient(HCONN connection, const void* data, DWORD* bytes, DWORD reserved);
BOOL ReadClient(HCONN connection, void* buffer, DWORD* size);
BOOL ServerSupportFunction(HCONN connection, DWORD code, void* buffer, DWORD* size, DWORD* dataType);

// Stores NAME's value (PREFIX + VALUE): replacing it, or appended after a
// line feed when REPLACE is 0. The entry, or null when the value was equal
// or no entry's name begins with NAME.
HttpCGIVariable* VxlRuvoPutServerVariable(HTTPRequestPacket* request, const char* name, const char* prefix,
                                          const char* value, int replace);
// The value of the first variable whose name begins with NAME, or "".
const char* VxlRuvoLookupVariable(const HTTPRequestPacket* request, const char* name);

// BUFFER receives the code's name; it stays unchanged for an unknown code.
char* GetSupportFunction(DWORD code, char* buffer);
// The request's next name space number: 10..65535, counting up.
uint16_t VxlRuvoGetNameSpace(HTTPRequestPacket* request);
