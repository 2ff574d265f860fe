// Fuzz target: the report and session pages over an arbitrary report file
// and an arbitrary request argument string (the report page, its table of
// contents and index tree, the session choice table and its page links).
// No page may carry report or request text unescaped.
#include <stdarg.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "fuzz/fuzz_directory.h"
#include "web/report_pages.h"
#include "web/survey_tags.h"

namespace {

constexpr char kReport[] = "survey2002-05-06-14-03-59.txt";

std::string arguments;
char argumentBuffer[4096];
std::string page;

BOOL Support(HCONN, DWORD code, void*, DWORD*, DWORD* dataType) {
  if (code != HSE_REQ_PARSE_METHOD) return kFalse;
  snprintf(argumentBuffer, sizeof argumentBuffer, "%s", arguments.c_str());
  char* text = argumentBuffer;
  memcpy(dataType, &text, sizeof text);
  return kTrue;
}

BOOL Variable(HCONN, const char*, void*, DWORD*) { return kFalse; }

int Collect(EXTENSION_CONTROL_BLOCK*, const char* format, ...) {
  va_list a;
  va_start(a, format);
  char small[1];
  const int n = vsnprintf(small, sizeof small, format, a);
  va_end(a);
  if (n <= 0) return n;
  std::string text(static_cast<size_t>(n) + 1, '\0');
  va_start(a, format);
  vsnprintf(text.data(), text.size(), format, a);
  va_end(a);
  text.pop_back();
  page += text;
  return n;
}

void Render(RUVOTagCallback tag, const std::string& request) {
  EXTENSION_CONTROL_BLOCK ecb{};
  char method[] = "GET";
  char pathInfo[] = "/Survey/Options.Htm";
  ecb.cbSize = kControlBlockSize;
  ecb.lpszMethod = method;
  ecb.lpszPathInfo = pathInfo;
  ecb.ServerSupportFunction = Support;
  ecb.GetServerVariable = Variable;
  arguments = request;
  page.clear();
  tag(&ecb, Collect, 0);
  // The formats hold no script element: one here came from the input.
  if (page.find("<script") != std::string::npos || page.find("<!.") != std::string::npos) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    const std::string& dir = fuzzing::Directory();
    SetSurveyReportDirectory(dir.c_str());
    // Enough other sessions for several pages of the choice table.
    for (int day = 1; day <= 23; ++day) {
      char name[64];
      snprintf(name, sizeof name, "/survey2003-01-%02d-08-00-00.txt", day);
      std::ofstream(dir + name) << "x\n";
    }
    return true;
  }();
  (void)ready;
  // The first line is the request's argument string, the rest the report.
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find('\n');
  const std::string request = input.substr(0, split);
  const std::string report = split == std::string::npos ? std::string() : input.substr(split + 1);
  std::ofstream(fuzzing::Directory() + "/" + kReport, std::ios::binary | std::ios::trunc) << report;

  for (RUVOTagCallback tag : {FormSurveyInfo, SurveyTableOfContents, FormIdxTree}) Render(tag, kReport);
  for (RUVOTagCallback tag : {FormDHTMLFileSessionTable, FormSessionPages, FormSurveyInfo}) Render(tag, request);
  return 0;
}
