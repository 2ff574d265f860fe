// The type table: file extension -> content type and body kind, searched in
// order by prefix. The types for current page assets follow the original
// rows so that those rows keep matching first.
#include "server/http/response.h"

const VxlMimeType mimeList[] = {
    {".txt", "text/plain", kBodyText},
    {".htm", "text/html", kBodyText},
    {".html", "text/html", kBodyText},
    {".jar", "image/jar", kBodyBinary},
    {".gif", "image/gif", kBodyBinary},
    {".jpg", "image/jpeg", kBodyBinary},
    {".idi", "application/x-survey-idi", kBodyBinary},
    {".cgi", "application/octet-stream", kBodyBinary},
    {".exe", "application/octet-stream", kBodyBinary},
    {".dll", "application/octet-stream", kBodyBinary},
    {".doc", "application/msword", kBodyBinary},
    {".xls", "application/vnd.ms-excel", kBodyBinary},
    {".ppt", "application/vnd.ms-powerpoint", kBodyBinary},
    {".pdf", "application/pdf", kBodyBinary},
    {".css", "text/css", kBodyText},
    // Before ".js", which is its prefix.
    {".json", "application/json", kBodyText},
    {".js", "application/javascript", kBodyText},
    {".png", "image/png", kBodyBinary},
    {".svg", "image/svg+xml", kBodyText},
    {".ico", "image/x-icon", kBodyBinary},
    {nullptr, "text/html", kBodyUnknown},
};
