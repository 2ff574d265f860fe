// The server's own short answers: plain and simple responses through the
// buffer-form support function, and the three error pages of the request
// road with their texts.
#include "server/http/canned_answers.h"

#include "server/base/debug.h"
#include "server/http/response.h"

// Sends short HTML answers to a request through its extension control block. The three error
// functions give a status, one of these texts and a trace format to a shared helper, which sends
// by way of SendSimpleResponse and SendPlainResponse. The status must be in the control block
// before the sending, since SendPlainResponse reads it there.
const char kBadPostMessage[] =
    "<p><center><b><!=Post>HTTP POST Error<!/Post></b></center><p><!=PostExplanation> The request received cannot "
    "be successfully completed, due to the version of the agent acting as the request proxy.  For the operation to "
    "be successful a newer version of the agent must be installed.<!/PostExplanation>";
const char kForbiddenMessage[] =
    "<p><center><b><!=RequestError>HTTP Request Error<!/RequestError></b></center><p><!=ForbiddenExplanation> The "
    "request received cannot be successfully completed. Requests are not allowed to access parent directories. "
    "Remove any parent directory references (denoted by '..') and try the request again.<!/ForbiddenExplanation>";
const char kTooLongMessage[] =
    "<p><center><b><!=RequestError>HTTP Request Error<!/RequestError></b></center><p><!=TooLongExplanation> The "
    "request received cannot be successfully completed. One of the component elements of the request is too long "
    "and has exceeded an internal limit.<!/TooLongExplanation>";

namespace {

// ConnID holds the request's own pointer; a null control block gives null, on which the senders
// return without sending.
HTTPRequestPacket* RequestOf(EXTENSION_CONTROL_BLOCK* ecb) {
  return ecb != nullptr ? static_cast<HTTPRequestPacket*>(ecb->ConnID) : nullptr;
}

// The result is 1 with or without a request, so it does not tell whether an answer went out. The
// trace format must take exactly one integer, the socket.
int Canned(EXTENSION_CONTROL_BLOCK* ecb, DWORD status, const char* message, const char* trace) {
  HTTPRequestPacket* request = RequestOf(ecb);
  if (request == nullptr) return 1;
  if (DebugCategory(kDebugBasic | kDebugIsapi)) DebugOutput(trace, request->acceptedSocket);
  ecb->dwHttpStatusCode = status;
  SendSimpleResponse(ecb, nullptr, message);
  return 1;
}

}  // namespace

void SendPlainResponse(EXTENSION_CONTROL_BLOCK* ecb, const RUVOHtmlTag* tags, const char* text) {
  HTTPRequestPacket* request = RequestOf(ecb);
  if (request == nullptr || text == nullptr) return;
  // 0 and 200 leave the request's status as it was; 413 from VxlRuvoSendTooLongResponse is copied
  // into it.
  if (ecb->dwHttpStatusCode != 0 && ecb->dwHttpStatusCode != 200)
    request->httpStatus = static_cast<int>(ecb->dwHttpStatusCode);
  // In this call the tag table travels as the buffer and the text in the data type argument, hence
  // the cast to DWORD*.
  ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_SEND_BUFFER_FORM, const_cast<RUVOHtmlTag*>(tags), nullptr,
                             reinterpret_cast<DWORD*>(const_cast<char*>(text)));
}

void SendSimpleResponse(EXTENSION_CONTROL_BLOCK* ecb, const RUVOHtmlTag* tags, const char* message) {
  HTTPRequestPacket* request = RequestOf(ecb);
  if (request == nullptr) return;
  // A null text from the builder is caught by SendPlainResponse, which then sends nothing.
  SendPlainResponse(ecb, tags, VxlRuvoGetHttpServerResponse(request, message));
}

int VxlRuvoSendBadPostResponse(EXTENSION_CONTROL_BLOCK* ecb) {
  return Canned(ecb, 500, kBadPostMessage, "VxlRuvoSendBadPostResponse[%d]: post error\n");
}

int VxlRuvoSendForbiddenResponse(EXTENSION_CONTROL_BLOCK* ecb) {
  return Canned(ecb, 403, kForbiddenMessage, "VxlRuvoSendForbidden[%d]: forbidden error\n");
}

int VxlRuvoSendTooLongResponse(EXTENSION_CONTROL_BLOCK* ecb) {
  return Canned(ecb, 413, kTooLongMessage, "VxlRuvoSendTooLong[%d]: too long error\n");
}
