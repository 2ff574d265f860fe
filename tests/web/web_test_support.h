// A request without a server for the survey extension's tests: a control
// block whose support functions record what the extension sent, an
// argument string and a user agent, a writer that collects tag output, and
// a private report directory.
#pragma once
#include <stdarg.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "web/survey_tags.h"

namespace webtest {

struct FakeRequest {
  std::string arguments;   // what HSE_REQ_PARSE_METHOD yields
  bool hasArguments = false;
  std::string agent = "Mozilla/5.0 (X11; Linux x86_64)";
  char argumentBuffer[4096] = {};
  // What the extension sent.
  int sends = 0;
  DWORD code = 0;
  std::string path;
  const void* tags = nullptr;
  std::string output;  // tag output
};

// One per thread, so tags may run on several threads at once.
inline FakeRequest*& Current() {
  static thread_local FakeRequest* current = nullptr;
  return current;
}

inline BOOL Support(HCONN, DWORD code, void* buffer, DWORD* size, DWORD* dataType) {
  FakeRequest* r = Current();
  if (code == HSE_REQ_PARSE_METHOD) {
    char* text = nullptr;
    if (r->hasArguments) {
      snprintf(r->argumentBuffer, sizeof r->argumentBuffer, "%s", r->arguments.c_str());
      text = r->argumentBuffer;
    }
    memcpy(dataType, &text, sizeof text);
    return kTrue;
  }
  if (code == HSE_REQ_SEND_GENERIC_FILE || code == HSE_REQ_SEND_GENERIC_FORM) {
    ++r->sends;
    r->code = code;
    r->tags = buffer;
    r->path.assign(reinterpret_cast<const char*>(dataType), *size);
  }
  return kTrue;
}

inline BOOL Variable(HCONN, const char* name, void* buffer, DWORD* size) {
  if (strcmp(name, "USER_AGENT") != 0) return kFalse;
  snprintf(static_cast<char*>(buffer), *size, "%s", Current()->agent.c_str());
  return kTrue;
}

inline int Collect(EXTENSION_CONTROL_BLOCK*, const char* format, ...) {
  char small[1024];
  va_list a;
  va_start(a, format);
  int n = vsnprintf(small, sizeof small, format, a);
  va_end(a);
  if (n < 0) return -1;
  if (static_cast<size_t>(n) < sizeof small) {
    Current()->output.append(small, static_cast<size_t>(n));
  } else {
    std::string big(static_cast<size_t>(n) + 1, '\0');
    va_start(a, format);
    vsnprintf(big.data(), big.size(), format, a);
    va_end(a);
    big.pop_back();
    Current()->output += big;
  }
  return n;
}

// A control block over a fake request; the request becomes the current one.
struct Block {
  FakeRequest request;
  EXTENSION_CONTROL_BLOCK ecb{};
  char method[8] = "GET";
  char pathInfo[512] = {};
  char translated[512] = "/srv/translated/page";
  explicit Block(const char* path = "/Survey") {
    Current() = &request;
    snprintf(pathInfo, sizeof pathInfo, "%s", path);
    ecb.cbSize = kControlBlockSize;
    ecb.lpszMethod = method;
    ecb.lpszPathInfo = pathInfo;
    ecb.lpszPathTranslated = translated;
    ecb.ServerSupportFunction = Support;
    ecb.GetServerVariable = Variable;
  }
  void Arguments(const char* text) {
    request.hasArguments = text != nullptr;
    request.arguments = text ? text : "";
  }
};

// A private report directory made as the tags' report directory.
class ReportDir {
 public:
  ReportDir() {
    char pattern[] = "/tmp/web_test.XXXXXX";
    path_ = mkdtemp(pattern);
    SetSurveyReportDirectory(path_.c_str());
  }
  ~ReportDir() {
    SetSurveyReportDirectory(nullptr);
    std::string command = "rm -rf '" + path_ + "'";
    (void)!system(command.c_str());
  }
  const std::string& path() const { return path_; }
  std::string Put(const std::string& name, const std::string& text) const {
    std::string file = path_ + "/" + name;
    std::ofstream(file, std::ios::binary) << text;
    return file;
  }

 private:
  std::string path_;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace webtest
