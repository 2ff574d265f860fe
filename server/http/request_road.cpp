// The request road: one complete request from the reader to its answer and
// the end of the request. Every step runs in the order the road defines;
// the core answers only what no extension took.
#include "server/http/request_road.h"

#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "server/base/debug.h"
#include "server/base/os_layer.h"
#include "server/http/canned_answers.h"
#include "server/http/listener.h"
#include "server/http/pool_strings.h"
#include "server/http/reader.h"
#include "server/http/response.h"
#include "server/http/startup.h"

// The debug option ForceBadPostFailure (user options).
extern std::atomic<int> VxlRuvoForceBadPostFailure;

namespace {

// Working-set option bits the road reads.
constexpr uint32_t kWsAnonymousAccessOff = 0x10;
// When this bit is clear, UrlProcessControl falls back to the request's URL as key, so requests
// for one URL run one after another even if the extension asks for nothing.
constexpr uint32_t kWsUrlSynchronizationOff = 0x80;
// The newest peer version that forwards an incomplete POST.
constexpr uint32_t kOldestGoodForwarder = 0x202FFF;

// A pair of names for one probe: lookedFor is tested on disk, used is what goes into the mapped
// path. They differ for templates, where default.frm is found but the path names default.htm.
struct DefaultDocument {
  const char* lookedFor;
  const char* used;
};
// The order is the order of the probes, and the first name that exists wins. A directory holding
// both index.htm and default.frm therefore maps to default.htm.
constexpr DefaultDocument kDefaultDocuments[] = {
    {"default.htm", "default.htm"},
    {"default.frm", "default.htm"},
    {"index.htm", "index.htm"},
    {"index.frm", "index.htm"},
};
// Taken when no probe succeeds, so a directory URL still maps to a complete path. Opening that
// path then fails in ProcessHttpFile, which turns it into a 404.
constexpr char kLastDefault[] = "default.htm";
// Stands in for a path over kRoadPathLimit. The request status kRoadPathTooLong, set along with
// it, is what makes ProcessHttpRequest answer before the name is opened.
constexpr char kTooLongPage[] = "/toolong.htm";
// Compared without regard to case against the end of each path component. The file sender in
// response.cpp keeps a list of its own, so a new type has to be added in both places.
constexpr const char* kSecretTypes[] = {".ini", ".cfg", ".acl", ".dat", ".bug"};

unsigned* RootOf(HTTPRequestPacket* request) { return &request->workingSet->poolRoot; }
const char* Text(const char* text) { return text != nullptr ? text : ""; }

// These methods reach an extension chosen by URL only if its Flags have kIsapiExtendedMethods;
// otherwise the request becomes a 510.
bool IsExtendedMethod(int method) {
  return method == kMethodOptions || method == kMethodMGet || method == kMethodMPost;
}

// Tests for existence alone and does not look at the file type. The check for a regular file comes
// later, when response.cpp opens the path.
bool FileExists(const std::string& path) {
  struct stat status {};
  return OSFileStatistics(path.c_str(), &status) == 0;
}

// The copy belongs to the request's pool group, so it does not depend on the buffer it was taken
// from.
char* Copy(HTTPRequestPacket* request, const char* text) {
  return DuplicateString(RootOf(request), &request->poolGroup, text, VXL_HERE);
}

// Percent-encodes what must never reach a header or break the redirect's
// own parameters: control characters, space, non-ASCII and the quote and
// angle brackets.
std::string EncodeForLocation(const char* text) {
  // A space (0x20) becomes "%20", and the two UTF-8 bytes 0xC3 0xA9 become "%C3%A9". The bytes are
  // read as unsigned, since a negative char would index outside kHex. An existing '%' passes
  // unchanged, so text that is already escaped is not escaped twice.
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(Text(text)); *p; ++p) {
    if (*p <= 0x20 || *p >= 0x7F || *p == '"' || *p == '<' || *p == '>') {
      out += '%';
      out += kHex[*p >> 4];
      out += kHex[*p & 15];
    } else {
      out += static_cast<char>(*p);
    }
  }
  return out;
}

// FORMAT must take its arguments in this order: the socket as a number, the user as hexadecimal,
// then two strings. Callers with one string pass "" for the other and still need the second %s.
// Lines over 1023 characters are cut.
void ConsoleLine(const char* format, HTTPRequestPacket* request, const char* a, const char* b) {
  if (!DebugCategory(kDebugExtensionCall)) return;
  char line[1024];
  snprintf(line, sizeof line, format, request->acceptedSocket, request->userNumber & 0xFFFF, Text(a), Text(b));
  OSOutputConsole(line);
}

// The next registered extension after FROM (the list head when null)
// whose Flags have BIT.
RUVOIsapiReference* NextWithFlag(RUVOWorkingSet* ws, RUVOIsapiReference* from, uint32_t bit) {
  // The list is walked under the working-set section because it is shared. The section is released
  // on return, so the caller holds the reference without it.
  OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
  for (RUVOIsapiReference* r = from != nullptr ? from->Next : ws->extensions; r != nullptr; r = r->Next)
    if (r->Flags & bit) return r;
  return nullptr;
}

// Builds the login URL with the original URL, and for GET and MGET also the query, as parameters,
// then has the control block send the redirect. QUERY is changed in place, so it must be a private
// writable copy. The return value becomes the request status.
int LoginRedirect(HTTPRequestPacket* request, EXTENSION_CONTROL_BLOCK* ecb, const char* url, char* query) {
  RUVOWorkingSet* ws = request->workingSet;
  char* target = nullptr;
  VxlRuvoCopyString(RootOf(request), &request->poolGroup, &target, "/vxllogin.htm?RedirectUrl=", VXL_HERE);
  VxlRuvoConcatenateString(RootOf(request), &request->poolGroup, &target, EncodeForLocation(url).c_str(), VXL_HERE);
  if (request->method == kMethodGet || request->method == kMethodMGet) {
    VxlRuvoConcatenateString(RootOf(request), &request->poolGroup, &target, "&RedirectQueryString=", VXL_HERE);
    if (query != nullptr && *query) {
      // For these two pages an old "Login=" entry is taken out of the query before it is carried
      // over.
      if (VxlRuvoSubString(url, "/vxlopts.htm", 1) || VxlRuvoSubString(url, "/vxldev.htm", 1))
        VxlRuvoRemoveEntry(query, "Login=");
      VxlRuvoTranslateString(RootOf(request), &request->poolGroup, &target, EncodeForLocation(query).c_str(),
                             VXL_HERE);
    }
    if (DebugCategory(kDebugIsapi | kDebugBasic))
      DebugOutput("ProcessHttpRequest[%d]: login redirect '%s'\n", request->acceptedSocket, target);
  } else if (DebugCategory(kDebugIsapi | kDebugBasic)) {
    DebugOutput("ProcessHttpRequest[%d]: warning POST redirect '%s'\n", request->acceptedSocket, target);
  }
  (void)ws;
  // The size handed over counts the terminating null as well.
  DWORD size = static_cast<DWORD>(strlen(target) + 1);
  return ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_SEND_URL_REDIRECT_RESP, target, &size, nullptr);
}

// Removes the request's files and closes what the template layer holds for
// it, releasing the form lock; the connection then closes.
void EndRequest(HTTPRequestPacket* request) {
  RUVOWorkingSet* ws = request->workingSet;
  while (request->filesToDelete != nullptr) {
    VxlFileNameEntry* entry = request->filesToDelete;
    // The file is removed while its name is still allocated, and the list head moves on before the
    // entry is freed; in another order the loop would read freed memory.
    if (entry->name != nullptr) unlink(entry->name);
    request->filesToDelete = entry->next;
    if (entry->name != nullptr) VxlRuvoFreeMemory(entry->name, VXL_HERE);
    VxlRuvoFreeMemory(entry, VXL_HERE);
  }
  {
    OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
    // The hook runs before the form lock is given up, so another request cannot start on the same
    // named form while this one's files are still being closed.
    if (ws->hooks.closeRequestFiles != nullptr) ws->hooks.closeRequestFiles(request);
    if (request->formLockHeld) {
      // BuildForm in response.cpp takes this lock and leaves it held while the page is sent. The
      // flag is cleared with the release, so it is given back once.
      request->formLockHeld = 0;
      OSEndCriticalSection(kSectionForms, VXL_HERE);
    }
  }
  OSSleep(0);
  CloseHttp(&request->socket);
}

}  // namespace

bool VxlRuvoIsForbiddenPath(const char* path) {
  if (path == nullptr) return false;
  // One round of "%2e" decoding, so escaped dots form ".." as well.
  std::string plain;
  // "%2e%2e/x" becomes "../x" here. Only the dot is decoded; other escapes stay as they are in the
  // text that is examined. The loop's own step adds the third character to the two skipped.
  for (const char* p = path; *p; ++p) {
    if (p[0] == '%' && p[1] == '2' && (p[2] == 'e' || p[2] == 'E')) {
      plain += '.';
      p += 2;
    } else {
      plain += *p;
    }
  }
  // The two dots are refused anywhere, so a plain name such as "a..b" is refused too.
  if (plain.find("..") != std::string::npos) return true;
  size_t start = 0;
  // The bound includes the size itself so that the last component is examined as well; after it,
  // start is one past the size and the loop ends.
  while (start <= plain.size()) {
    size_t end = plain.find_first_of("/\\", start);
    if (end == std::string::npos) end = plain.size();
    std::string component = plain.substr(start, end - start);
    if (!component.empty() && component[0] == '.') return true;
    for (const char* type : kSecretTypes) {
      size_t n = strlen(type);
      // "/conf/site.INI" is refused, and so is "/site.ini/x", because every component is checked
      // and not just the last.
      if (component.size() >= n && strcasecmp(component.c_str() + component.size() - n, type) == 0) return true;
    }
    start = end + 1;
  }
  return false;
}

uint32_t VxlRuvoExtensionFlags(const RUVOIsapiExtensionRecord* extension) {
  return extension != nullptr ? extension->Flags : 0;
}

// The result points at the name inside the header text, not at the value. NAME should carry its
// "=": "Log" would also match an entry "Login=x", while "Log=" does not.
const char* VxlRuvoFindCookie(const char* name, EXTENSION_CONTROL_BLOCK* ecb) {
  if (name == nullptr || *name == '\0' || ecb == nullptr || ecb->ConnID == nullptr) return nullptr;
  const char* cookie = VxlRuvoLookupVariable(static_cast<HTTPRequestPacket*>(ecb->ConnID), "HTTP_COOKIE");
  size_t n = strlen(name);
  // Only at the start of an entry, so "XName=" is never taken for "Name=".
  for (const char* p = cookie; *p; ++p) {
    // The comparison with cookie comes first, so p[-1] is not read before the start of the text.
    bool entryStart = p == cookie || p[-1] == ';' || p[-1] == ' ' || p[-1] == '\t';
    if (entryStart && strncasecmp(p, name, n) == 0) return p;
  }
  return nullptr;
}

// Picks the page language and stores it in the request. The default wins if the client lists it at
// any place; otherwise the first listed tag that has pages decides, and the default is kept if
// none has. Quality values are ignored, only the order counts.
void CheckLanguageSupport(HTTPRequestPacket* request, RUVOIsapiReference* extension) {
  RUVOWorkingSet* ws = request->workingSet;
  const char* defaultLanguage = ws->defaultLanguage;
  const char* chosen = defaultLanguage;
  if (extension != nullptr && (extension->Flags & kIsapiEnglishOnly)) {
    // An extension with English pages only skips the negotiation, whatever the client or the
    // default asks for.
    chosen = "ENG";
  } else {
    const char* all = VxlRuvoLookupVariable(request, "ALL_HTTP");
    const char* header = VxlRuvoSubString(all, "HTTP_ACCEPT_LANGUAGE:", 1);
    const char* candidate = nullptr;
    bool metDefault = false;
    if (header != nullptr) {
      const char* p = header + strlen("HTTP_ACCEPT_LANGUAGE:");
      while (*p == ' ' || *p == '\t') ++p;
      const char* lineEnd = p + strcspn(p, "\r\n");
      while (p < lineEnd && !metDefault) {
        const char* entryEnd = p;
        while (entryEnd < lineEnd && *entryEnd != ',') ++entryEnd;
        const char* tagEnd = p;
        while (tagEnd < entryEnd && *tagEnd != ';') ++tagEnd;
        // The tag ends at ';' or ',', so "de;q=0.5" gives length 2. Requiring equal lengths keeps
        // "en" from matching the start of "en-us".
        size_t length = static_cast<size_t>(tagEnd - p);
        for (const VxlLanguageEntry& entry : LanguageSelection) {
          if (entry.language[0] == '\0' || strlen(entry.tag) != length || strncasecmp(entry.tag, p, length) != 0)
            continue;
          // The first match is kept but the scan goes on, because a later tag may still name the
          // default language and override it.
          if (candidate == nullptr) candidate = entry.language;
          if (defaultLanguage[0] != '\0' && strcasecmp(entry.language, defaultLanguage) == 0) metDefault = true;
          break;
        }
        p = entryEnd < lineEnd ? entryEnd + 1 : lineEnd;
      }
    }
    if (!metDefault && candidate != nullptr) chosen = candidate;
  }
  VxlRuvoCopyString(RootOf(request), &request->poolGroup, &request->language, chosen, VXL_HERE);
}

// Strips the extension's name from the URL and puts its UrlBase in front. The result goes to
// PATH_TRANSLATED when PATH is null and to OUT when that is given. An overlong path also changes
// the request status, which ProcessHttpRequest checks among its guards.
int VxlRuvoMapUrlToPath(HTTPRequestPacket* request, RUVOIsapiReference* extension, const char* path, char* out) {
  if (request == nullptr) return 0;
  const int socket = request->acceptedSocket;
  const char* url = Text(request->url);
  std::string result;
  if (extension != nullptr && path == nullptr && request->method == kMethodOptions) {
    result = std::string(extension->UrlBase) + (strchr(url, '*') ? "/*" : "/");
    if (DebugCategory(kDebugHttp | kDebugHttpSummary))
      DebugOutput("VxlRuvoMapUrlToPath[%d]:OPTIONS: localfilename - '%s'\n", socket, result.c_str());
    VxlRuvoPutServerVariable(request, "PATH_TRANSLATED", "", result.c_str(), 1);
    return 1;
  }
  // Without an extension there is no base to map to. Raw data has no URL, so it counts as mapped
  // although nothing is stored.
  if (extension == nullptr || (path == nullptr && request->method == kMethodNone)) return extension ? 1 : 0;

  const char* relative = path != nullptr ? path : url;
  size_t nameLength = strlen(extension->Name);
  // With the name "/app", the URL "/app/x.htm" leaves "/x.htm". The root's name "/" has length 1
  // and is not stripped, since that slash is needed between base and file. The cut is limited to
  // the text's length.
  if (nameLength > 1) relative += nameLength < strlen(relative) ? nameLength : strlen(relative);
  if (strlen(relative) > 1) relative += VxlRuvoSkipRedirect(relative, nullptr, nullptr);
  const std::string base = extension->UrlBase;
  const size_t relativeLength = strlen(relative);
  // Both length checks end here, so the replacement path and the request status are set together.
  auto tooLong = [&] {
    result = base + kTooLongPage;
    request->requestStatus = kRoadPathTooLong;
  };

  if (VxlRuvoIsForbiddenPath(relative)) {
    // Never a served file: the guard answers the request itself.
    result.clear();
  } else if (relativeLength == 0 || relative[relativeLength - 1] == '/') {
    const char* separator = relativeLength == 0 ? "/" : "";
    bool found = false;
    for (const DefaultDocument& document : kDefaultDocuments) {
      // The 10 is room kept in reserve. With default.htm (11 characters), base, relative path and
      // separator may have 238 characters together: 238 + 11 + 10 = 259, and one more is too long.
      if (relativeLength + base.size() + strlen(separator) + strlen(document.used) + 10 > kRoadPathLimit) {
        tooLong();
        found = true;
        break;
      }
      const std::string directory = base + relative + separator;
      // The result takes the name to serve while the probe uses the name on disk, so finding
      // default.frm yields a path ending in default.htm.
      result = directory + document.used;
      const std::string looked = directory + document.lookedFor;
      bool exists = FileExists(looked);
      if (DebugCategory(kDebugHttp))
        DebugOutput("VxlRuvoMapUrlToPath[%d]: '%s' %s\n", socket, looked.c_str(), exists ? "found" : "not found");
      if (exists) {
        found = true;
        break;
      }
    }
    if (!found) result = base + relative + separator + kLastDefault;
  } else if (relativeLength + base.size() + 10 > kRoadPathLimit) {
    tooLong();
  } else {
    result = base + relative;
  }
  if (DebugCategory(kDebugHttp | kDebugHttpSummary))
    DebugOutput("VxlRuvoMapUrlToPath[%d]: '%s'\n", socket, result.c_str());
  // A caller that maps a path of its own must not change the request's PATH_TRANSLATED.
  if (path == nullptr) VxlRuvoPutServerVariable(request, "PATH_TRANSLATED", "", result.c_str(), 1);
  if (out != nullptr) snprintf(out, kControlBlockPathSize, "%s", result.c_str());
  return 1;
}

// The key decides which requests wait for one another; null means no waiting. The extension's own
// flags come first: by name makes the whole extension run one request at a time, by URL only
// requests for the same URL. The working set's switch matters only without these flags.
char* UrlProcessControl(HTTPRequestPacket* request) {
  RUVOWorkingSet* ws = request->workingSet;
  if (request->url == nullptr || request->url[0] == '\0') return nullptr;
  RUVOIsapiReference* extension = VxlRuvoMapUrlToExtension(ws, request->url);
  if (extension != nullptr && (extension->Flags & kIsapiSerializeByName)) return Copy(request, extension->Name);
  if (extension != nullptr && (extension->Flags & kIsapiSerializeByUrl)) return Copy(request, request->url);
  if (!(ws->flags & kWsUrlSynchronizationOff)) return Copy(request, request->url);
  return nullptr;
}

// Walks the active list and looks only at entries behind this request's own, which are the older
// ones. Looking one way keeps two requests from waiting on each other. If the request is not in
// the list, nothing blocks it.
int CheckForRequestBlock(HTTPRequestPacket* request, const char* key, time_t deadline, int first) {
  RUVOWorkingSet* ws = request->workingSet;
  OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
  const char* url = Text(request->url);
  const size_t keyLength = strlen(Text(key));
  const time_t now = time(nullptr);
  bool older = false;
  for (VxlActiveRequest* entry = ws->activeList; entry != nullptr; entry = entry->next) {
    if (entry->request == request) {
      older = true;
      continue;
    }
    if (!older || entry->request == nullptr) continue;
    HTTPRequestPacket* other = entry->request;
    const char* otherUrl = other->url;
    bool noUrl = otherUrl == nullptr || otherUrl[0] == '\0';
    // The key is compared as a prefix, so "/app" is also blocked by an older "/app/x.htm". After
    // the deadline a matching URL no longer blocks, but an older request without a URL still does.
    if (!noUrl && !(strncasecmp(otherUrl, Text(key), keyLength) == 0 && now <= deadline)) continue;
    // The caller passes 1 for the first check only, so a long wait logs one line and not one for
    // each pause.
    if (first) {
      char number[16];
      snprintf(number, sizeof number, "%d", entry->socket);
      if (noUrl)
        DebugOutput("CheckForActiveRequestBlock[%d]: '%s' waiting on %d\n", request->acceptedSocket, url,
                    entry->socket);
      else
        DebugOutput("CheckForActiveRequestBlock[%d]: '%s' waiting on '%s'\n", request->acceptedSocket, url, otherUrl);
      ConsoleLine(noUrl ? "Block   %9d:%04X '%s' on %s\n" : "Block   %9d:%04X '%s' on '%s'\n", request, url,
                  noUrl ? number : otherUrl);
    }
    return 1;
  }
  if (DebugCategory(kDebugExtensionCall)) {
    ConsoleLine("NoBlock %9d:%04X '%s'%s\n", request, url, "");
    for (VxlActiveRequest* entry = ws->activeList; entry != nullptr; entry = entry->next)
      if (entry->request != nullptr) ConsoleLine("Active  %9d:%04X '%s'%s\n", entry->request, entry->request->url, "");
  }
  return 0;
}

// Picks an extension, runs the access rule and the guards, waits for its turn, calls the extension
// and acts on the result. A null candidate after the loop means that the core must answer. Raw
// data and "OPTIONS *" may visit several extensions; other requests make one pass.
int ProcessHttpRequest(HTTPRequestPacket* request) {
  if (request == nullptr || request->workingSet == nullptr) return 0;
  RUVOWorkingSet* ws = request->workingSet;
  const int method = request->method;
  const int socket = request->acceptedSocket;
  const char* url = Text(request->url);
  const bool carriedUrl = url[0] != '\0';

  // Methods the road serves.
  bool served = method == kMethodGet || method == kMethodPost || method == kMethodOptions ||
                method == kMethodMGet || method == kMethodMPost;
  // An unserved method still goes through the choice of an extension, but the 405 then keeps the
  // extension from being called and is sent by the core.
  request->httpStatus = served ? 200 : 405;

  // Script registration, the control block and the user.
  RUVOIsapiReference* script = VxlRuvoRegisterIsapi(request);
  EXTENSION_CONTROL_BLOCK* ecb = VxlRuvoInitControlBlock(request);
  if (ecb == nullptr) return 0;
  if (carriedUrl && ws->hooks.updateUserToken != nullptr) ws->hooks.updateUserToken(request);
  // The login redirect is built from what the client sent, before an
  // extension decodes its parameters in place.
  char* urlCopy = Copy(request, url);
  // Only GET and MGET carry their query in the content; for other methods LoginRedirect gets null
  // and adds no query.
  char* queryCopy = method == kMethodGet || method == kMethodMGet ? Copy(request, request->content) : nullptr;

  const bool optionsStar = method == kMethodOptions && strcmp(url, "*") == 0;
  bool handled = false;
  int result = 0;
  RUVOIsapiReference* candidate = nullptr;
  RUVOIsapiReference* cursor = nullptr;
  bool first = true;
  for (;;) {
    // Choosing the extension.
    candidate = nullptr;
    // A registered script takes the request without a lookup by URL, and there is just one
    // attempt.
    if (script != nullptr) {
      if (!first) break;
      candidate = script;
    } else if (method == kMethodNone) {
      candidate = NextWithFlag(ws, cursor, kIsapiRawData);
    } else if (optionsStar) {
      if (first && DebugCategory(kDebugHttp | kDebugHttpSummary)) DebugOutput("ProcessHttpRequest: OPTIONS * Request\n");
      candidate = NextWithFlag(ws, cursor, kIsapiOptionsStar);
      if (candidate != nullptr) {
        // The root may still be without a handler here, so it is loaded before the check for a
        // handler below.
        if (candidate->HttpExtensionProc == nullptr) {
          OSSectionGuard guard(kSectionWorkingSet, VXL_HERE);
          if (DebugCategory(kDebugHttp | kDebugIsapi)) DebugOutput("ProcessHttpRequest:Load isapi reference\n");
          LoadIsapiReference(ws, candidate, ws->hooks.rootExtensionProc, 0);
        }
        handled = true;
      }
    } else {
      if (!first) break;
      candidate = VxlRuvoMapUrlToExtension(ws, url);
      // 510 is set only when an extension was found that refuses the method. The null candidate
      // then ends the loop and the core sends the status.
      if (candidate != nullptr && IsExtendedMethod(method) && !(candidate->Flags & kIsapiExtendedMethods)) {
        request->httpStatus = 510;
        request->responseLength = 0;
        if (DebugCategory(kDebugHttp | kDebugHttpSummary)) DebugOutput("ProcessHttpRequest: 510 - Not Extended\n");
        candidate = nullptr;
      } else if (candidate != nullptr && method == kMethodOptions) {
        handled = true;
      }
    }
    first = false;
    if (candidate == nullptr) break;
    // Kept apart from candidate, which may be set to null below, so that the next round goes on
    // from this entry and does not start again at the head.
    cursor = candidate;

    // Language and the translated path.
    if (DebugCategory(kDebugHttp | kDebugIsapi | kDebugHttpSummary))
      DebugOutput("ProcessHttpRequest[%d]: extension '%s'\n", socket, candidate->Name);
    // Language and path are set before the control block gets its path and before the guards,
    // which read the path status that the mapping may set.
    CheckLanguageSupport(request, candidate);
    VxlRuvoMapUrlToPath(request, candidate, nullptr, nullptr);
    VxlRuvoSetControlBlockPath(request);

    // Extensions that cannot serve the request.
    const bool rawServing = method == kMethodNone && (candidate->Flags & kIsapiRawData);
    // Until the root has a handler of its own, the core serves its files
    // after the access rule and the guards.
    const bool coreRoot = candidate->HttpExtensionProc == nullptr && strcmp(candidate->Name, "/") == 0;
    // An extension without a handler cannot be called and counts as not found. The root is exempt
    // because the core can serve its files.
    if (candidate->HttpExtensionProc == nullptr && !coreRoot) {
      request->httpStatus = 404;
      request->responseLength = 0;
      candidate = nullptr;
    } else if (request->httpStatus != 200 && !rawServing) {
      request->responseLength = 0;
      candidate = nullptr;
    }
    if (candidate == nullptr) {
      // Only these two kinds of request may try another extension; for the rest the status set
      // above is the answer.
      if (method == kMethodNone || optionsStar) continue;
      break;
    }

    // The current extension and the access rule.
    request->currentExtension = static_cast<RUVOIsapiExtensionRecord*>(candidate);
    // Absent hooks count against the client: without isAnonymousUser everybody is anonymous, and
    // without the other two nobody is exempt as a login page or as local access.
    const bool anonymous = ws->hooks.isAnonymousUser == nullptr || ws->hooks.isAnonymousUser(request);
    const bool loginUrl = ws->hooks.isLoginUrl != nullptr && ws->hooks.isLoginUrl(request);
    const bool local = ws->hooks.isLocalAccess != nullptr && ws->hooks.isLocalAccess(request);
    if ((ws->flags & kWsAnonymousAccessOff) && anonymous && !loginUrl && !local) {
      result = kRoadLoginRequired;
    } else {
      // The guards.
      if (DebugCategory(kDebugBasic)) {
        char stamp[64];
        const uint8_t* a = reinterpret_cast<const uint8_t*>(&request->clientAddress);
        DebugOutput("ProcessHttpRequest[%d]: %d.%d.%d.%d USER%04X '%s' '%s' %s", socket, a[0], a[1], a[2], a[3],
                    request->userNumber & 0xFFFF, candidate->Name, VxlRuvoLookupVariable(request, "PATH_INFO"),
                    VxlRuvoLocalTimeStamp(stamp, sizeof stamp));
      }
      int guard = 0;
      // The length comes first because the path was replaced by then. A guard that returns nonzero
      // has sent its own answer, and its value becomes the request status.
      if (request->requestStatus == kRoadPathTooLong) {
        guard = VxlRuvoSendTooLongResponse(ecb);
      } else if (VxlRuvoIsForbiddenPath(url) || VxlRuvoIsForbiddenPath(request->scriptName)) {
        guard = VxlRuvoSendForbiddenResponse(ecb);
      } else if (method == kMethodPost) {
        // The peer's version shares the word with the redirect flag, so the flag is masked off
        // before comparing. The refusal needs all three: a body not completely received, a
        // forwarded request and a version up to the limit.
        const uint32_t version = request->requestFlags & ~kRequestFileRedirect;
        const bool shortForward = ecb->cbAvailable < ecb->cbTotalBytes &&
                                  (request->requestFlags & kRequestFileRedirect) && version <= kOldestGoodForwarder;
        if (VxlRuvoForceBadPostFailure.load() || shortForward) guard = VxlRuvoSendBadPostResponse(ecb);
      }
      if (guard != 0) {
        result = guard;
      } else if (coreRoot) {
        // Leaves the loop with no candidate, so the core serves the file after the same access
        // rule and guards as for an extension.
        candidate = nullptr;
        break;
      } else {
        // Serialisation: wait while an older request holds the key.
        if (carriedUrl) {
          char* key = UrlProcessControl(request);
          // The deadline is fixed once before the wait. After 600 seconds an older request with a
          // matching URL no longer holds this one back.
          const time_t deadline = time(nullptr) + kRoadSerializeSeconds;
          ConsoleLine("Check   %9d:%04X '%s' '%s'\n", request, VxlRuvoLookupVariable(request, "PATH_INFO"),
                      key != nullptr ? key : "no block");
          bool waited = false;
          // The working-set section is held inside each check and not during the pause, so the
          // older request can finish. The state is refreshed in each round while waiting.
          for (int check = 1; key != nullptr && CheckForRequestBlock(request, key, deadline, check); check = 0) {
            waited = true;
            VxlRuvoUpdateRequestState(request, VXL_HERE);
            OSSleep(kRoadBlockPauseMs);
          }
          if (waited) {
            DebugOutput("ProcessHttpMethod[%d]: releasing '%s'\n", socket, url);
            ConsoleLine("Release %9d:%04X '%s'%s\n", request, url, "");
          }
        }
        // The call.
        ConsoleLine("Call    %9d:%04X '%s'%s\n", request, url, "");
        VxlRuvoUpdateRequestState(request, VXL_HERE);
        result = static_cast<int>(candidate->HttpExtensionProc(ecb));
        VxlRuvoUpdateRequestState(request, VXL_HERE);
        ConsoleLine("Return  %9d:%04X '%s'%s\n", request, url, "");
        if (DebugCategory(kDebugExtensionCall)) DebugOutput("ProcessHttpRequest[%d]: return %s\n", socket, candidate->Name);
      }
    }
    // The result.
    request->requestStatus = result;
    // Login required.
    if (result == kRoadLoginRequired) {
      // Both the access rule and an extension's own result arrive here, so they lead to the same
      // redirect. It uses the copies made before the extension could alter its input.
      result = LoginRedirect(request, ecb, urlCopy, queryCopy);
      request->requestStatus = result;
    }
    // 12 and 13. Raw data walks on after "not mine"; "OPTIONS *" calls
    // every extension that answers it.
    if (method == kMethodNone) {
      if (result != kRoadNotMine) {
        // This is the only result that keeps a raw connection alive; any result but "not mine"
        // ends the walk.
        if (result == kRoadKeepConnection) request->keepAlive = 1;
        break;
      }
      continue;
    }
    if (!optionsStar) break;
  }

  // After the walk: the core's own answers.
  int coreResult = 0;
  int fileResult = 0;
  bool filePrepared = false;
  // Reached when the root is served by the core or no extension matched the URL. A status already
  // set to an error skips the file and is sent as it is.
  if (candidate == nullptr && !optionsStar && request->httpStatus == 200) {
    if (request->translatedPath[0] != '\0') {
      fileResult = ProcessHttpFile(request);
      filePrepared = true;
    } else {
      // Nothing took the URL and nothing maps it: no empty 200.
      request->httpStatus = 404;
    }
  }
  // A file that cannot be sent shows as status 404 and not in fileResult, so the error page goes
  // out through this same call.
  if (candidate == nullptr && method != kMethodOptions && (!filePrepared || fileResult == 0))
    coreResult = SendHttpResponse(request);
  if (method == kMethodOptions) {
    // No extension claimed the OPTIONS request, neither by URL nor by the "OPTIONS *" flag, so the
    // status becomes 510.
    if (!handled) {
      if (DebugCategory(kDebugHttp | kDebugHttpSummary))
        DebugOutput("ProcessHttpRequest:OPTIONS Method-Not Extended Error\n");
      request->httpStatus = 510;
      request->responseLength = 0;
    }
    if (!(request->userFlags & kUserNoOptionsAnswer)) coreResult = SendHttpResponse(request);
  }
  // Raw data keeps its connection: ending the request would close the socket that a
  // kRoadKeepConnection result has just asked to keep.
  if (method != kMethodNone) EndRequest(request);
  return coreResult;
}
