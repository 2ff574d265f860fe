// The cross-site rules for requests that change the server's state: a
// request that names another site in its Origin or Referer header is
// refused, one that names none (other instances, tools) passes; and the
// changes that pages post carry their session's form token.
#pragma once
#include <string>

#include "server/http/control_block.h"
#include "server/http/same_site.h"

// The name of the hidden form field and of the tag that writes its value.
extern const char kFormTokenField[];
// The refusal page's message (template text with translatable markers).
extern const char kCrossSiteMessage[];

// The check every state-changing handler makes first: 0 when the request
// may go on; otherwise a 403 answer has been sent and the result is 1.
int VxlRuvoRefuseCrossSite(EXTENSION_CONTROL_BLOCK* ecb);
// Answers 403 with the cross-site refusal page; returns 1.
int VxlRuvoSendCrossSiteResponse(EXTENSION_CONTROL_BLOCK* ecb);
// 1 when VALUE is the form token of the request's own session.
int VxlRuvoCheckFormToken(EXTENSION_CONTROL_BLOCK* ecb, const char* value);
// The check of a page's change: 0 when VALUE is the session's token;
// otherwise the refusal has been sent and the result is 1.
int VxlRuvoRefuseWithoutFormToken(EXTENSION_CONTROL_BLOCK* ecb, const char* value);
// The value of the FormToken field in a parameter text ("a=1&FormToken=..."),
// "" when there is none.
std::string VxlRuvoFormTokenParameter(const char* text);
