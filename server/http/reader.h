// The HTTP request reader: receives one request from a connection into a
// bounded buffer, splits it into lines, interprets the request line and the
// headers it knows, stores a POST body in a private temporary file and hands
// the request to processing. Hostile clients meet fixed limits: 8 KiB per
// line, 64 KiB and 100 lines per head, a body limit, a head deadline and a
// minimum body rate.
#pragma once
#include <cstddef>
#include <cstdint>

#include "server/http/request.h"

constexpr int kReaderLineLimit = 8192;
constexpr int kReaderHeadLimit = 65536;
constexpr int kReaderHeaderLineLimit = 100;
constexpr int kReaderGrowthStep = 4096;
constexpr int kReaderBodyBufferSize = 49152;
constexpr uint64_t kReaderDefaultBodyLimit = 64ull * 1024 * 1024;
constexpr uint32_t kReaderDefaultBodyMinimumRate = 1024;   // bytes per second
constexpr uint32_t kReaderDefaultHeadDeadline = 20;        // seconds

// Reader errors beyond errno values: the peer ended the connection, and a
// limit was broken (the short answer is in request->readerAnswer).
constexpr int kReaderEnded = -2;
constexpr int kReaderRefused = -3;

// The one operation per request: reads, parses and processes. Result of
// processing, 0 when nothing was processed.
int VxlRuvoParseHttp(HTTPRequestPacket* request, char** buffer, int* size, int* received, int* position);

// Receives more bytes once everything received is consumed; 0 or an error.
int ReceiveHttp(HTTPRequestPacket* request, int* socket, unsigned* root, VxlPoolGroup* group,
                char** buffer, int* size, int* received, int* position, int growthStep);
// Takes one line (blockSize 0) or exactly blockSize bytes; 0 or the error.
int GetHttpElement(HTTPRequestPacket* request, int* socket, unsigned* root, VxlPoolGroup* group,
                   char** buffer, int* size, int* received, int* position, char** element,
                   int* elementLength, int blockSize);
void ParseHttpMethod(char* line, int length, HTTPRequestPacket* request);
void ParseHttpHeader(char* line, int length, HTTPRequestPacket* request);
// Stores the POST body; 0, or 1 on error (the connection is then closed).
int CacheHttpContent(HTTPRequestPacket* request, char** buffer, int* size, int* received, int* position);
void CloseHttp(int* socket);
// Decoded length; destination needs length * 3 / 4 + 1 bytes and is
// NUL-terminated. Source and destination may be the same buffer.
int Base64Decode(const char* source, char* destination, int length);
// Normalises an If-Modified-Since value towards the first HTTP date form,
// into out (at least 256 bytes).
void VxlRuvoNormalizeHttpDate(const char* value, char* out, size_t outSize);

// Hands bytes gathered elsewhere (a head-gathering poll loop) to the
// request: they become its receive buffer, received = n, position = 0.
// n is at most kReaderHeadLimit; 0, or kReaderRefused when it is larger.
int VxlRuvoPreloadRequest(HTTPRequestPacket* request, const char* bytes, int n);

// Verdict on a byte buffer that holds the start of a request, for a head
// gatherer: complete (a blank line ends the head, or the first line is
// complete and names no known method), more bytes needed, or a limit broken
// with the status to answer.
enum VxlHeadVerdict : int {
  kHeadNeedMore = 0,
  kHeadComplete = 1,
  kHeadBadRequest = 400,
  kHeadUriTooLong = 414,
};
// *headLength (may be null) gets the bytes of the complete head, the blank
// line included.
VxlHeadVerdict VxlRuvoCheckHead(const char* bytes, size_t n, size_t* headLength);

// Milliseconds of a monotonic clock, the unit of request->readDeadline.
int64_t VxlRuvoMonotonicMs();
