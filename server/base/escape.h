// The three escapes of the server: every value that comes from a request,
// a client, a file or another instance is escaped for the place it goes
// before it is written into a page, a script or a URL. Escaped output is
// never parsed as a template again.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

// HTML text and attribute values: & < > " ' become character references.
std::string VxlEscapeHtml(std::string_view text);
// A string literal inside a page script (either quote style): backslash,
// quotes, "<", ">", "&", CR, LF, other control characters and the line
// separators become \xHH or \uHHHH escapes, so the text cannot end the
// string or the script element.
std::string VxlEscapeScript(std::string_view text);
// One URL component: everything but unreserved characters (letters,
// digits, "-", ".", "_", "~") is percent-encoded in upper-case hex.
std::string VxlEscapeUrl(std::string_view text);
// A URL path or query that is already composed: control characters, space,
// non-ASCII bytes and " < > ` are percent-encoded; everything else stays.
std::string VxlEscapeUrlPath(std::string_view text);

// The same into a caller's buffer, NUL-terminated; the full length of the
// escaped text (as snprintf: when it is >= size, the output was cut).
size_t VxlEscapeHtmlTo(std::string_view text, char* out, size_t size);
size_t VxlEscapeScriptTo(std::string_view text, char* out, size_t size);
