// The String tags: single values of the request, its session and the
// working set written as text, the selector tags that name one item by
// their argument, the option check and the rights check.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "server/access/sessions.h"
#include "server/access/tokens.h"
#include "server/base/os_layer.h"
#include "server/http/extension_registry.h"
#include "server/http/listener.h"
#include "server/http/response.h"
#include "server/http/startup.h"
#include "server/pages/system_tags.h"

namespace {

using Writer = RUVOTagWriter;

// Every String tag says its output may have changed.
constexpr int kChanged = 1;

// Sends a tag's help text, the answer to a call with value -1. The text is the tag's own markup
// and so is not escaped, but it still passes through "%s" so that a percent sign in it is never
// read as a format. The result is the tags' usual one, so a caller can return it directly.
int Describe(EXTENSION_CONTROL_BLOCK* ecb, Writer writer, const char* text) {
  writer(ecb, "%s", text);
  return kChanged;
}

// The start of a bounded text field as a string.
template <size_t N>
std::string Field(const char (&field)[N]) {
  // Stops at N when the array is full and has no terminator, so the read never leaves the field.
  return std::string(field, strnlen(field, N));
}

// A non-null result also proves that the block and its request exist. StringChecked and
// StringWorkingSet rely on this when they read request->tagArgument after testing only the working
// set.
RUVOWorkingSet* WorkingSetOf(EXTENSION_CONTROL_BLOCK* ecb) {
  HTTPRequestPacket* request = VxlTagRequest(ecb);
  return request != nullptr ? request->workingSet : nullptr;
}

// A text from outside, or nothing when it is missing.
int Text(EXTENSION_CONTROL_BLOCK* ecb, Writer writer, long value, const char* description, const char* text) {
  // The shared ending of the simple tags: no writer, then the help call, then the value. Callers
  // have already fetched TEXT by the time these checks run, even for a help call, so each fetch
  // must itself cope with a missing block, request or session. A null TEXT writes nothing.
  if (writer == nullptr) return kChanged;
  if (value == -1) return Describe(ecb, writer, description);
  VxlTagWriteText(ecb, writer, text);
  return kChanged;
}

// Selects which name SessionText copies out of the session.
enum class SessionField { kAccount, kGroup };

// Returns a copy, built while the sessions section is still held, so callers can write it after
// the section is released. A missing request or session gives an empty string, not an error.
std::string SessionText(HTTPRequestPacket* request, SessionField which) {
  if (request == nullptr || request->session == nullptr) return std::string();
  OSSectionGuard sessions(kSectionSessions, VXL_HERE);
  const RUVOHttpSession* s = request->session;
  return which == SessionField::kAccount ? Field(s->accountName) : Field(s->group);
}

// Indexed by the low two bits of a rights word: bit 0 is read, bit 1 is write. The order must stay
// as it is, since StringCheckSecurity uses those bits as the index without further mapping.
const char* kReadWriteNames[] = {"NoAccess", "ReadOnly", "WriteOnly", "ReadWrite"};

// Writes rows of up to 16 bytes: offset, hex column, printable column. With COUNT 20 the first row
// starts at 0 and holds 16 bytes, the second starts at 00000010 and holds 4. A COUNT of 0 writes
// no row.
void WriteDump(EXTENSION_CONTROL_BLOCK* ecb, Writer writer, const unsigned char* data, DWORD count) {
  for (DWORD at = 0; at < count; at += 16) {
    // Three characters per byte plus the terminator. The last byte of a full row starts at 45 and
    // needs the remaining 4 places exactly: two digits, a space and the terminator.
    char hex[16 * 3 + 1] = {};
    std::string shown;
    // The loop condition keeps AT below COUNT, so this unsigned subtraction cannot wrap.
    DWORD n = count - at < 16 ? count - at : 16;
    for (DWORD i = 0; i < n; ++i) {
      // Kept unsigned because isprint is defined only for unsigned char values and EOF; a plain
      // char of 0x80 or more could arrive negative.
      unsigned char c = data[at + i];
      snprintf(hex + 3 * i, sizeof hex - 3 * i, "%02X ", c);
      shown += isprint(c) ? static_cast<char>(c) : '.';
    }
    // Padded before escaping, so the columns line up however many bytes
    // the references take.
    shown.resize(16, ' ');
    std::string escaped = VxlTagTextEscape(shown.c_str());
    // A short row is filled up by the width: 4 bytes give 12 hex characters, and %-48s pads them
    // to 48 so the dash stays in its column.
    writer(ecb, "%08X: %-48s- %s\r\n", static_cast<unsigned>(at), hex, escaped.c_str());
  }
}

}  // namespace

// The cookie comes from the client, so it goes out through the escaping path in Text. No request
// and no cookie both end as a null text and write nothing.
int StringUserCookie(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long value) {
  HTTPRequestPacket* request = VxlTagRequest(ecb);
  return Text(ecb, writer, value, "</pre> Returns the cookie received with a request.<pre>",
              request != nullptr ? request->cookie : nullptr);
}

// Does not use Text, because the key is generated and not just read. Generating it comes after the
// help and session checks, so a help call works without a session and never produces a key.
int StringSessionKey(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long value) {
  if (writer == nullptr) return kChanged;
  if (value == -1) return Describe(ecb, writer, "</pre> Returns the session key associated with a request.<pre>");
  HTTPRequestPacket* request = VxlTagRequest(ecb);
  if (request == nullptr || request->session == nullptr) return kChanged;
  char key[kTokenBufferSize + 64];
  // Goes in as the capacity of the buffer. The key is written only when the generator returns
  // non-null, so a failed call never sends the buffer's contents.
  size_t length = sizeof key;
  if (VxlRuvoGenerateSessionKey(request, key, &length) != nullptr) VxlTagWriteText(ecb, writer, key);
  return kChanged;
}

int StringResponseCookie(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long value) {
  HTTPRequestPacket* request = VxlTagRequest(ecb);
  return Text(ecb, writer, value, "</pre> Returns the cookie to be returned with a request.<pre>",
              request != nullptr ? request->responseCookie : nullptr);
}

// The name is copied under the working set section and written after the inner block has released
// it, so the section is not held during output. The local string lives until the return, which
// keeps the pointer given to Text valid.
int StringSystemName(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long value) {
  RUVOWorkingSet* ws = WorkingSetOf(ecb);
  std::string name;
  if (ws != nullptr) {
    OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
    name = Field(ws->systemName);
  }
  return Text(ecb, writer, value, "</pre> Returns the system name.<pre>", ws != nullptr ? name.c_str() : nullptr);
}

// Both the request and its current extension must exist before the name is read. HAVE is kept so
// that a missing extension passes null, which writes nothing.
int StringIsapiAlias(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long value) {
  HTTPRequestPacket* request = VxlTagRequest(ecb);
  std::string name;
  bool have = request != nullptr && request->currentExtension != nullptr;
  if (have) name = Field(request->currentExtension->Name);
  return Text(ecb, writer, value, "</pre> Returns the extension name.<pre>", have ? name.c_str() : nullptr);
}

// Read from the control block itself, not from the request. The text is escaped as a whole, so a
// query such as a=1&b=2 reaches the page with its ampersand as a character reference.
int StringQueryString(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long value) {
  return Text(ecb, writer, value, "</pre> Returns the query string of the request.<pre>",
              ecb != nullptr ? ecb->lpszQueryString : nullptr);
}

int StringUserAccountName(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long value) {
  std::string name = SessionText(VxlTagRequest(ecb), SessionField::kAccount);
  return Text(ecb, writer, value, "</pre> Returns the account name.<pre>", name.c_str());
}

int StringUserAccountGroup(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long value) {
  std::string group = SessionText(VxlTagRequest(ecb), SessionField::kGroup);
  return Text(ecb, writer, value, "</pre> Returns the account group.<pre>", group.c_str());
}

// Prefers the URL carried in the RedirectUrl parameter and falls back to the request's own URL.
// Leading slashes are dropped before writing, so "//docs/a.htm" gives "docs/a.htm".
int StringRedirectUrl(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long value) {
  if (writer == nullptr) return kChanged;
  if (value == -1)
    return Describe(ecb, writer,
                    "</pre>Returns the redirect URL information if the request has been redirected via an HTTP "
                    "status redirection.<pre>");
  HTTPRequestPacket* request = VxlTagRequest(ecb);
  if (request == nullptr) return kChanged;
  // A redirected request carries the URL it came from as its parameter.
  std::string url = VxlTagParameter(ecb, "RedirectUrl=");
  // A parameter that is present but empty counts as missing here, because VxlTagParameter returns
  // an empty string for both.
  if (url.empty() && request->url != nullptr) url = request->url;
  size_t skip = url.find_first_not_of('/');
  // A URL that is empty or made only of slashes finds no other character, and npos must not be
  // used as an offset, so an empty text is written instead.
  VxlTagWriteText(ecb, writer, skip == std::string::npos ? "" : url.c_str() + skip);
  return kChanged;
}

// Unlike StringRedirectUrl there is no fallback: without the parameter the result is an empty
// text, not the query string of the current request.
int StringRedirectQueryString(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long value) {
  if (writer == nullptr) return kChanged;
  if (value == -1)
    return Describe(ecb, writer,
                    "</pre>Returns the redirect URL query information if the request has been redirected via an "
                    "HTTP status redirection.<pre>");
  std::string query = VxlTagParameter(ecb, "RedirectQueryString=");
  VxlTagWriteText(ecb, writer, query.c_str());
  return kChanged;
}

// Writes the word "checked" or nothing, so a page can place the tag inside a checkbox element. An
// unknown argument leaves the flag off and looks the same as an option that is off.
int StringChecked(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long value) {
  if (writer == nullptr) return kChanged;
  if (value == -1)
    return Describe(ecb, writer,
                    "</pre>&lt;!.StringChecked=[flag]&gt;<br>Returns whether the internal flag specified is "
                    "'checked' or not.<pre>");
  HTTPRequestPacket* request = VxlTagRequest(ecb);
  RUVOWorkingSet* ws = WorkingSetOf(ecb);
  if (ws == nullptr || request->tagArgument == nullptr) return kChanged;
  const char* argument = request->tagArgument;
  bool on = false;
  OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
  // Tested before the option table, so a shortened argument such as "C" means this entry even if
  // an option's name begins the same way.
  if (VxlTagSelects(argument, "ClientProxySet")) {
    on = ws->clientProxy[0] != '\0';
  } else {
    for (const VxlUserOptionFlag* f = VxlRuvoDefaultUserOptionFlags; f->name != nullptr; ++f) {
      if (!VxlTagSelects(argument, f->name)) continue;
      // Asks with the table's full name, because the argument may be only the beginning of it.
      on = VxlRuvoUserOptionOn(ws, f->name) == 1;
      // The first matching option decides, even when it is off; going on could let a later option
      // with the same beginning answer instead.
      break;
    }
  }
  if (on) writer(ecb, "checked");
  return kChanged;
}

int StringUserExpirationDays(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long value) {
  if (writer == nullptr) return kChanged;
  if (value == -1)
    return Describe(ecb, writer, "</pre>Returns the expiration duration in days for user information.<pre>");
  // The load gives a plain integer, which the variadic writer needs for %d.
  writer(ecb, "%d", VxlRuvoUserExpirationDays.load());
  return kChanged;
}

// Only the first entry of the interval array is shown. A missing array, an address count of 0 and
// an interval of 0 all leave the output empty, so no "0" appears on the page.
int StringDiscoveryInterval(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long value) {
  if (writer == nullptr) return kChanged;
  if (value == -1) return Describe(ecb, writer, "</pre>Returns the broadcast interval for Auto Discovery.<pre>");
  RUVOWorkingSet* ws = WorkingSetOf(ecb);
  if (ws == nullptr) return kChanged;
  int interval = 0;
  {
    OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
    if (ws->discoveryIntervals != nullptr && ws->addressCount > 0) interval = ws->discoveryIntervals[0];
  }
  if (interval != 0) writer(ecb, "%d", interval);
  return kChanged;
}

// Picks the item under the working set section into a local string, then writes it after the
// section is released. The six item names start with different letters, so one letter is enough to
// choose: "W" gives WBEMPort. A new item that shares a first letter would make the order of the
// tests matter.
int StringWorkingSet(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long value) {
  if (writer == nullptr) return kChanged;
  if (value == -1)
    return Describe(ecb, writer,
                    "</pre>&lt;!.StringWorkingSet=[item]&gt;<br>Returns the working set item: Proxy, WBEMPort, "
                    "HTTPServerVersion, ConfigurationBase, ExtensionBase or DefaultLanguage.<pre>");
  HTTPRequestPacket* request = VxlTagRequest(ecb);
  RUVOWorkingSet* ws = WorkingSetOf(ecb);
  if (ws == nullptr || request->tagArgument == nullptr) return kChanged;
  const char* a = request->tagArgument;
  std::string text;
  {
    OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
    if (VxlTagSelects(a, "Proxy")) {
      text = Field(ws->clientProxy);
    } else if (VxlTagSelects(a, "WBEMPort")) {
      text = std::to_string(ws->defaultPorts[kDefaultPrimary]);
    } else if (VxlTagSelects(a, "HTTPServerVersion")) {
      char version[64];
      // The fourth number is only a mark and is never printed: 2, 1, 7, 0 gives "2.1.7
      // (Pre-Release)", and 2, 1, 7, 5 gives "2.1.7".
      snprintf(version, sizeof version, "%d.%d.%d%s", ws->version[0], ws->version[1], ws->version[2],
               ws->version[3] != 0 ? "" : " (Pre-Release)");
      text = version;
    } else if (VxlTagSelects(a, "ConfigurationBase")) {
      text = Field(ws->dataDirectory);
    } else if (VxlTagSelects(a, "ExtensionBase")) {
      text = Field(ws->extensionBase);
    } else if (VxlTagSelects(a, "DefaultLanguage")) {
      text = Field(ws->defaultLanguage);
    }
  }
  // An unknown item and an empty field both end here with no output.
  if (!text.empty()) VxlTagWriteText(ecb, writer, text.c_str());
  return kChanged;
}

// The order of the tests decides what a shortened name means: "lpsz" gives lpszMethod, "lpszPath"
// gives lpszPathInfo and never lpszPathTranslated, and "cb" gives cbTotalBytes.
int StringIsapiECB(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long value) {
  if (writer == nullptr) return kChanged;
  if (value == -1)
    return Describe(ecb, writer,
                    "</pre>&lt;!.StringIsapiECB=[field]&gt;<br>Returns a field of the extension control "
                    "block.<pre>");
  HTTPRequestPacket* request = VxlTagRequest(ecb);
  // A request that was found proves ECB is not null, so the branches below read its fields without
  // testing it again.
  if (request == nullptr || request->tagArgument == nullptr) return kChanged;
  const char* a = request->tagArgument;
  if (VxlTagSelects(a, "lpszMethod")) {
    VxlTagWriteText(ecb, writer, ecb->lpszMethod);
  } else if (VxlTagSelects(a, "lpszQueryString")) {
    VxlTagWriteText(ecb, writer, ecb->lpszQueryString);
  } else if (VxlTagSelects(a, "lpszContentType")) {
    VxlTagWriteText(ecb, writer, ecb->lpszContentType);
  } else if (VxlTagSelects(a, "lpszPathInfo")) {
    VxlTagWriteText(ecb, writer, ecb->lpszPathInfo);
  } else if (VxlTagSelects(a, "lpszPathTranslated")) {
    if (ecb->lpszPathTranslated != nullptr) {
      // Works on a copy, so the block's own path keeps its backslashes. The copy gets forward
      // slashes because VxlTagTextEscape would turn each backslash into a reference: C:\web\a.htm
      // is written as C:/web/a.htm.
      std::string path = ecb->lpszPathTranslated;
      for (char& c : path)
        if (c == '\\') c = '/';
      VxlTagWriteText(ecb, writer, path.c_str());
    }
  } else if (VxlTagSelects(a, "cbTotalBytes")) {
    writer(ecb, "%d", static_cast<int>(ecb->cbTotalBytes));
  } else if (VxlTagSelects(a, "cbAvailable")) {
    writer(ecb, "%d", static_cast<int>(ecb->cbAvailable));
  } else if (VxlTagSelects(a, "lpbData")) {
    writer(ecb, "lpbData (%d cbAvailable bytes)\r\n", static_cast<int>(ecb->cbAvailable));
    // The dump is limited by cbAvailable, not cbTotalBytes: the total may count body bytes that
    // have not been read into this buffer yet.
    if (ecb->lpbData != nullptr) WriteDump(ecb, writer, ecb->lpbData, ecb->cbAvailable);
  }
  return kChanged;
}

// As in StringIsapiECB, the first match wins: "User" gives UserId, and "Status" gives StatusCode.
// Items that may hold text from the client are escaped, numbers are formatted directly, and
// Response is passed on as markup.
int StringHttpRequest(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long value) {
  if (writer == nullptr) return kChanged;
  if (value == -1)
    return Describe(ecb, writer,
                    "</pre>&lt;!.StringHttpRequest=[item]&gt;<br>Returns the request item: UserId, UserGroup, Url, "
                    "StatusCode, StatusPhrase or Response.<pre>");
  HTTPRequestPacket* request = VxlTagRequest(ecb);
  if (request == nullptr || request->tagArgument == nullptr) return kChanged;
  const char* a = request->tagArgument;
  if (VxlTagSelects(a, "UserId")) {
    // At least four hex digits, filled with zeros: user number 26 is written as 001A.
    writer(ecb, "%04X", static_cast<unsigned>(request->userNumber));
  } else if (VxlTagSelects(a, "UserGroup")) {
    std::string group = Field(request->userGroup);
    VxlTagWriteText(ecb, writer, group.c_str());
  } else if (VxlTagSelects(a, "Url")) {
    VxlTagWriteText(ecb, writer, request->url);
  } else if (VxlTagSelects(a, "StatusCode")) {
    writer(ecb, "%3d", request->httpStatus);
  } else if (VxlTagSelects(a, "StatusPhrase")) {
    // Starts zeroed, so it is already a terminated, empty text before the look-up fills it.
    char phrase[kHttpPhraseSize] = {};
    VxlRuvoGetHttpStatusPhrase(request->httpStatus, phrase);
    VxlTagWriteText(ecb, writer, phrase);
  } else if (VxlTagSelects(a, "Response")) {
    // The server's own answer text, markup and translatable markers meant
    // to be expanded; its senders escape every part that came from outside.
    if (request->responseText != nullptr) writer(ecb, "%s", request->responseText);
  }
  return kChanged;
}

// Always writes one of the two words, so a script that reads the value never gets an empty one.
// Without a working set or without the hook the answer is "false".
int StringLocalAccess(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long value) {
  if (writer == nullptr) return kChanged;
  if (value == -1)
    return Describe(ecb, writer, "</pre>Returns the whether local administrator access is 'true' or 'false'.<pre>");
  HTTPRequestPacket* request = VxlTagRequest(ecb);
  RUVOWorkingSet* ws = WorkingSetOf(ecb);
  bool local = ws != nullptr && ws->hooks.isLocalAccess != nullptr && ws->hooks.isLocalAccess(request) != 0;
  writer(ecb, "%s", local ? "true" : "false");
  return kChanged;
}

// Turns the rights word for the named property into a word for the page. 0x80000001 has the top
// bit set and index 1, so it gives ReadOnly; 0x80000000 gives NoAccess. A failed check returns 0,
// which has no top bit, and so gives NoPropertyFound.
int StringCheckSecurity(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long value) {
  if (writer == nullptr) return kChanged;
  if (value == -1)
    return Describe(ecb, writer,
                    "</pre>&lt;!.StringCheckSecurity=[property]&gt;<br>Returns the access of the user to the "
                    "property: ReadWrite, ReadOnly, WriteOnly, NoAccess or NoPropertyFound.<pre>");
  HTTPRequestPacket* request = VxlTagRequest(ecb);
  if (request == nullptr || request->tagArgument == nullptr) return kChanged;
  uint32_t rights = VxlTagCheckSecurity(ecb, request->tagArgument);
  // Only an evaluated word names an access; anything else found nothing.
  if ((rights & 0x80000000u) == 0)
    writer(ecb, "NoPropertyFound");
  else
    writer(ecb, "%s", kReadWriteNames[rights & 3u]);
  return kChanged;
}

int StringReleaseFreeMemoryMinutes(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long value) {
  if (writer == nullptr) return kChanged;
  if (value == -1)
    return Describe(ecb, writer,
                    "</pre>Returns the interval for releasing free memory pools back to the operating system.<pre>");
  writer(ecb, "%d", VxlRuvoReleaseFreeMemoryMinutes.load());
  return kChanged;
}

// Unlike the String tags, this one reports whether its output is newer than VALUE, and it needs a
// working set even to describe itself. The script line is written whatever the result is.
int VariablesProxyConfiguration(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long value) {
  RUVOWorkingSet* ws = WorkingSetOf(ecb);
  if (writer == nullptr || ws == nullptr) return 0;
  // Both values are taken in one hold of the section, so they belong to the same state, and are
  // used only after it is released.
  time_t changed;
  bool anonymous;
  {
    OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
    changed = ws->timeSlots[kWsTimeExtensions];
    anonymous = VxlRuvoUserOptionOn(ws, "AnonymousAccess") == 1;
  }
  if (value == -1) {
    writer(ecb, "%s",
           "</pre> Creates a JavaScript variable called <b>ProxyConfigurationLoginRequired</b>, with a value of; "
           "'yes' or 'no'\r\n<pre>");
    return 0;
  }
  // The meaning is reversed on purpose: anonymous access being on means that no login is required.
  writer(ecb, "var ProxyConfigurationLoginRequired = \"%s\";\r\n", anonymous ? "no" : "yes");
  // VALUE is compared as a time: with a change at 200, a VALUE of 100 returns 1, while 200 or
  // later returns 0.
  return value < changed ? 1 : 0;
}
