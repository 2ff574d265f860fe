// HTTP responses: everything the server writes to a connection. The raw
// send of a byte range, the header line writer, the status line and its
// phrase, the header block, the body from memory or a file, the server's
// response page, the content type of a file, 304 answers, and the HTTP
// date texts. Responses are HTTP/1.0 and the connection closes after each.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>

#include "server/http/request.h"

constexpr int HttpMajorVersion = 1;
constexpr int HttpMinorVersion = 0;
constexpr char HttpServerName[] = "VexlanHTTPServer";
constexpr int HttpServerMajorVersion = 2;
constexpr int HttpServerMinorVersion = 1;

// Body kinds of the request record.
constexpr int kBodyUnknown = 0;
constexpr int kBodyText = 1;
constexpr int kBodyBinary = 2;

// The phrase buffer's size, and SendHttpContent's answer for a body in
// memory that is not text.
constexpr int kHttpPhraseSize = 80;
constexpr int kHttpBodyNotText = 232;

// The engine mode of a form sent by the server.
constexpr int kHttpSendForm = 2001;

// One row of the type table: a file extension, its content type and body
// kind. The table ends with a row whose extension is null and which holds
// the type for names that match no row.
struct VxlMimeType {
  const char* extension;
  const char* contentType;
  int bodyKind;
};
extern const VxlMimeType mimeList[];

// The server response page template (markers of the template engine).
extern const char HttpServerResponseFormat[];

// The type table row for a file name (the end row when nothing matches).
const VxlMimeType* VxlRuvoFindMimeType(const char* path);

// Sends all LENGTH bytes, waiting at most the socket's send time-out for
// room. 0; 1 when *socket is already closed (-1); else the socket error,
// and *socket is closed. *sent (may be null) gets the bytes that went out.
int VxlRuvoSendHttp(int* socket, const void* data, int length, int* sent);
// The trace of the bytes this thread sends on SOCKET starts afresh: a new
// message, or the socket is being closed.
void VxlRuvoRestartSendTrace(const int* socket);
// The same with a count trace.
int VxlRuvoSendHttpBytes(int* socket, const void* data, int length, int* sent);
// Sends one header line and its CR LF: FORMAT knows only %s, %d and %3d.
// 1 when everything was sent; 0 for a null or unsupported format, an
// argument text holding CR or LF (nothing is sent then) or a failed send.
int VxlRuvoSendHttpString(int* socket, const char* format, ...);

// The status phrase of CODE in BUFFER (kHttpPhraseSize characters); a null
// BUFFER uses one buffer per thread.
char* VxlRuvoGetHttpStatusPhrase(int code, char* buffer);
// The response page template; a given TEXT becomes the response text.
const char* VxlRuvoGetHttpServerResponse(HTTPRequestPacket* request, const char* text);

// The status line for CODE, then the response page attached as the body
// when the request's status is not 200. 1 when the line was sent, else 0.
int SendHttpStatus(HTTPRequestPacket* request, int code);
// Builds the page, then sends the status line and the header block. 0.
int SendHttpHeaders(HTTPRequestPacket* request);
// Turns a text body in memory into a processed page file. 0, or 1 when the
// page could not be built.
int SendHttpForm(HTTPRequestPacket* request);
// The body: from memory (text only) or streamed from the translated path.
// 0; a send error; 1 when the file cannot be read; kHttpBodyNotText.
int SendHttpContent(HTTPRequestPacket* request);
// Headers, then the content when the headers went out.
int SendHttpResponse(HTTPRequestPacket* request);
// Content type, length, date and status for the translated path (404 for
// anything that is not a servable regular file, 304 for an unchanged one).
int ProcessHttpFile(HTTPRequestPacket* request);

// "%a, %d %b %Y %H:%M:%S GMT" (at most size - 1 characters).
char* VxlRuvoHttpFormatDate(const struct tm* time, char* buffer, size_t size);
// The current time in UTC in that form.
char* HttpRequestDate(char* buffer, size_t size);
// "%B %d, %Y %I:%M:%S %p".
char* VxlRuvoHttpFormatLocalDate(const struct tm* time, char* buffer, size_t size);
