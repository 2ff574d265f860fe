// Short fixed answers for requests the server refuses before the request
// road sees them (malformed or over-long heads, slow clients, bodies over
// the limit, no room for another connection): a minimal HTTP/1.0 response
// that closes the connection, sent with a time-out so it never blocks.
#pragma once

// status: 400, 408, 413, 414 or 503. 0 when the whole answer was sent, -1
// for another status, else the errno of the failed send.
int VxlRuvoSendShortAnswer(int socket, int status);
// The whole answer text for a status, or null for one it does not know.
const char* VxlRuvoShortAnswerText(int status);
