// Fixed answers the reader and the listener send when they refuse a
// request; each is one complete response text.
#include "server/http/short_answer.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/time.h>

#include "server/base/os_layer.h"

namespace {

// Looks a status up in a constant table and writes the complete text found there to the socket,
// looping until the last byte is out or a send fails. Head and body are joined when the program is
// built, so an answer needs no memory or formatting at run time.
#define VXL_SHORT_BODY(code, phrase) "<html><body><h1>" code " " phrase "</h1></body></html>\n"

struct ShortAnswer {
  int status;
  // The stated length must follow the phrase: for 400 it is 16 characters of opening tags, 15 of
  // "400 Bad Request" and 20 of closing tags with the newline, 51 in all.
  const char* text;
};

// The Content-Length values are the lengths of the bodies below; the unit
// test checks each against its body.
constexpr ShortAnswer kAnswers[] = {
    {400,
     "HTTP/1.0 400 Bad Request\r\nContent-Type: text/html\r\nContent-Length: 51\r\n"
     "Connection: close\r\n\r\n" VXL_SHORT_BODY("400", "Bad Request")},
    {408,
     "HTTP/1.0 408 Request Timeout\r\nContent-Type: text/html\r\nContent-Length: 55\r\n"
     "Connection: close\r\n\r\n" VXL_SHORT_BODY("408", "Request Timeout")},
    {413,
     "HTTP/1.0 413 Payload Too Large\r\nContent-Type: text/html\r\nContent-Length: 57\r\n"
     "Connection: close\r\n\r\n" VXL_SHORT_BODY("413", "Payload Too Large")},
    {414,
     "HTTP/1.0 414 URI Too Long\r\nContent-Type: text/html\r\nContent-Length: 52\r\n"
     "Connection: close\r\n\r\n" VXL_SHORT_BODY("414", "URI Too Long")},
    {503,
     "HTTP/1.0 503 Service Unavailable\r\nContent-Type: text/html\r\nContent-Length: 59\r\n"
     "Connection: close\r\n\r\n" VXL_SHORT_BODY("503", "Service Unavailable")},
};

// Limits one send call, not the whole answer; a call that times out ends the loop with its errno.
constexpr int kSendTimeoutSeconds = 5;

}  // namespace

const char* VxlRuvoShortAnswerText(int status) {
  for (const ShortAnswer& answer : kAnswers)
    if (answer.status == status) return answer.text;
  return nullptr;
}

int VxlRuvoSendShortAnswer(int socket, int status) {
  const char* text = VxlRuvoShortAnswerText(status);
  if (text == nullptr || socket < 0) return -1;
  struct timeval timeout = {kSendTimeoutSeconds, 0};
  OSSetSocketOptions(socket, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  size_t length = strlen(text);
  while (length > 0) {
    // MSG_NOSIGNAL turns a vanished peer into an EPIPE result; without it the signal could end the
    // process.
    ssize_t n = OSSend(socket, text, length, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // A send of 0 bytes is reported as EPIPE, because 0 would tell the caller that the answer went
    // out whole.
    if (n <= 0) return n == 0 ? EPIPE : errno;
    text += n;
    length -= static_cast<size_t>(n);
  }
  return 0;
}
