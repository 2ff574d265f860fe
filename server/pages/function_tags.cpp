// The response control tags: a header line added to the response and the
// response's content type, both taken from the tag's argument and handed
// to the support functions, which refuse line breaks.
#include "server/pages/system_tags.h"

namespace {

int Control(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long value, DWORD code, const char* description) {
  if (writer == nullptr) return 1;
  if (value == -1) {
    writer(ecb, "%s", description);
    return 1;
  }
  HTTPRequestPacket* request = VxlTagRequest(ecb);
  if (request == nullptr || request->tagArgument == nullptr || request->tagArgument[0] == '\0') return 1;
  if (ecb->ServerSupportFunction == nullptr) return 1;
  ecb->ServerSupportFunction(ecb->ConnID, code, request->tagArgument, nullptr, nullptr);
  return 1;
}

}  // namespace

int FunctionAddHeader(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long value) {
  return Control(ecb, writer, value, HSE_REQ_ADD_HTTP_HEADER,
                 "</pre>&lt;!.FunctionAddHeader=[Name: value]&gt;<br>Adds a header line to the response.<pre>");
}

int FunctionContentType(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long value) {
  return Control(ecb, writer, value, HSE_REQ_SET_CONTENT_TYPE,
                 "</pre>&lt;!.FunctionContentType=[type]&gt;<br>Sets the content type of the response.<pre>");
}
