// Ready-made answers the server sends on its own: a text framed in the
// server's response page, and the error pages for a bad POST (500), a
// forbidden path (403) and an over-long request element (413).
#pragma once
#include "server/http/control_block.h"

// The messages, template text with translatable markers.
extern const char kBadPostMessage[];
extern const char kForbiddenMessage[];
extern const char kTooLongMessage[];

// TEXT processed as a page with TAGS and sent as "text/html"; a status code
// set in the block other than 200 becomes the request's status first.
void SendPlainResponse(EXTENSION_CONTROL_BLOCK* ecb, const RUVOHtmlTag* tags, const char* text);
// MESSAGE shown in the server's response page.
void SendSimpleResponse(EXTENSION_CONTROL_BLOCK* ecb, const RUVOHtmlTag* tags, const char* message);

// Each answers the request with its status and message and returns 1.
int VxlRuvoSendBadPostResponse(EXTENSION_CONTROL_BLOCK* ecb);
int VxlRuvoSendForbiddenResponse(EXTENSION_CONTROL_BLOCK* ecb);
int VxlRuvoSendTooLongResponse(EXTENSION_CONTROL_BLOCK* ecb);
