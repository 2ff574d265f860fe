// Server time of the survey pages, measured by calling their tags the way
// the template engine does (the tag output collected in memory):
// - the session list (the options page's two session tags) over 10,000
//   stored reports: on an unchanged directory (the listing kept from an
//   earlier request), and right after a new session arrived (every tag
//   lists the directory afresh);
// - the report page (its table of contents and report body) of a 1 MB
//   report read afresh for each request (two copies taken in turn, so no
//   request finds the other's scan), and of the same report again (the
//   scan kept), against the tokenizer alone on the same file;
// - the comparison page of two 1 MB reports (the `survey -c ... -of` child
//   the page starts, then the page of its output), against `survey -c` on
//   the same pair.
// After the runs it prints each page's figure against its goal and exits 1
// when one is missed.
//
//   web_bench [--survey PATH] [Google Benchmark flags]
#include <benchmark/benchmark.h>
#include <stdarg.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "report/scan.h"
#include "web/capture.h"
#include "web/report_pages.h"
#include "web/survey_tags.h"

namespace {

constexpr int kStoredSessions = 10000;
constexpr long kReportBytes = 1 << 20;
constexpr char kReport[] = "survey2002-05-06-14-03-59.txt";
constexpr char kOther[] = "survey2002-05-07-09-00-00.txt";
constexpr char kCopy[] = "survey2002-05-06-14-04-00.txt";  // kReport's bytes under another name

std::string g_root;       // everything generated lives below it
std::string g_manyDir;    // 10,000 stored sessions
std::string g_reportDir;  // the two 1 MB sessions
std::string g_survey = std::string(SURVEY_BINARY_DIR) + "/survey/survey";

// The request behind the tags: only its argument string is asked for.
std::string g_arguments;
char g_argumentBuffer[4096];
std::string g_page;

BOOL Support(HCONN, DWORD code, void*, DWORD*, DWORD* dataType) {
  if (code != HSE_REQ_PARSE_METHOD) return kFalse;
  snprintf(g_argumentBuffer, sizeof g_argumentBuffer, "%s", g_arguments.c_str());
  char* text = g_argumentBuffer;
  memcpy(dataType, &text, sizeof text);
  return kTrue;
}

BOOL Variable(HCONN, const char*, void*, DWORD*) { return kFalse; }

int Collect(EXTENSION_CONTROL_BLOCK*, const char* format, ...) {
  char small[1024];
  va_list a;
  va_start(a, format);
  // Literal text (TagWriteLiteral's "%s"): the server appends it to the
  // tag's output without formatting, and so does the bench.
  if (strcmp(format, "%s") == 0) {
    const char* text = va_arg(a, const char*);
    va_end(a);
    const size_t at = g_page.size();
    g_page.append(text);
    return static_cast<int>(g_page.size() - at);
  }
  int n = vsnprintf(small, sizeof small, format, a);
  va_end(a);
  if (n < 0) return -1;
  if (static_cast<size_t>(n) < sizeof small) {
    g_page.append(small, static_cast<size_t>(n));
  } else {
    const size_t at = g_page.size();
    g_page.resize(at + static_cast<size_t>(n) + 1);
    va_start(a, format);
    vsnprintf(&g_page[at], static_cast<size_t>(n) + 1, format, a);
    va_end(a);
    g_page.pop_back();
  }
  return n;
}

// Runs TAGS for a request naming ARGUMENTS; the page's size in bytes.
size_t RenderPage(std::initializer_list<RUVOTagCallback> tags, const std::string& arguments) {
  EXTENSION_CONTROL_BLOCK ecb{};
  char method[] = "GET";
  char pathInfo[] = "/Survey/Survey.Htm";
  ecb.cbSize = kControlBlockSize;
  ecb.lpszMethod = method;
  ecb.lpszPathInfo = pathInfo;
  ecb.ServerSupportFunction = Support;
  ecb.GetServerVariable = Variable;
  g_arguments = arguments;
  g_page.clear();
  for (RUVOTagCallback tag : tags) tag(&ecb, Collect, 0);
  return g_page.size();
}

bool Run(const std::string& command) { return std::system(command.c_str()) == 0; }

// The name, of the report directory's form, of the Nth stored session: one
// capture every hour and a bit from the start of 2003.
std::string SessionName(int n) {
  const time_t at = 1041379200 + static_cast<time_t>(n) * 3671;
  struct tm parts;
  gmtime_r(&at, &parts);
  char name[64];
  strftime(name, sizeof name, "survey%Y-%m-%d-%H-%M-%S.txt", &parts);
  return name;
}

bool Generate() {
  char templ[] = "/tmp/web_bench.XXXXXX";
  if (!mkdtemp(templ)) return false;
  g_root = templ;
  g_manyDir = g_root + "/many";
  g_reportDir = g_root + "/reports";
  if (mkdir(g_manyDir.c_str(), 0700) != 0 || mkdir(g_reportDir.c_str(), 0700) != 0) return false;
  const std::string gen = std::string(SURVEY_BINARY_DIR) + "/tools-bin/reportgen ";
  // Two 1 MB captures of the same machine, a few sections apart.
  if (!Run(gen + g_reportDir + "/" + kReport + " " + std::to_string(kReportBytes) + " 1000 1") ||
      !Run(gen + g_reportDir + "/" + kOther + " " + std::to_string(kReportBytes) + " 1000 1 2") ||
      !Run("cp '" + g_reportDir + "/" + kReport + "' '" + g_reportDir + "/" + kCopy + "'"))
    return false;
  // 10,000 small stored reports, each its own file under its own name.
  const std::string small = g_root + "/small.txt";
  if (!Run(gen + small + " 8192 8 3")) return false;
  FILE* in = fopen(small.c_str(), "rb");
  if (!in) return false;
  std::string text(8192 * 2, '\0');
  text.resize(fread(&text[0], 1, text.size(), in));
  fclose(in);
  for (int i = 0; i < kStoredSessions; ++i) {
    const std::string name = SessionName(i);
    FILE* out = fopen((g_manyDir + "/" + name).c_str(), "wb");
    if (!out) return false;
    fwrite(text.data(), 1, text.size(), out);
    if (fclose(out) != 0) return false;
  }
  return true;
}

// The options page's session tags on an unchanged directory.
void BM_SessionList10000(benchmark::State& state) {
  SetSurveyReportDirectory(g_manyDir.c_str());
  size_t bytes = 0;
  for (auto _ : state) bytes = RenderPage({FormDHTMLSessionTable, FormDHTMLFileSessionTable, FormSessionPages}, "");
  if (bytes == 0 || g_page.find("name=o1") == std::string::npos) state.SkipWithError("the session list is empty");
  state.counters["sessions"] = kStoredSessions;
  state.counters["page_bytes"] = static_cast<double>(bytes);
  SetSurveyReportDirectory(nullptr);
}

// The same right after a session arrived or left: the directory has just
// changed, so nothing is kept and each tag lists it itself.
void BM_SessionList10000Changed(benchmark::State& state) {
  SetSurveyReportDirectory(g_manyDir.c_str());
  const std::string extra = g_manyDir + "/" + SessionName(kStoredSessions);
  size_t bytes = 0;
  bool present = false;
  for (auto _ : state) {
    state.PauseTiming();
    if (present) unlink(extra.c_str());
    else if (FILE* f = fopen(extra.c_str(), "wb")) fclose(f);
    present = !present;
    state.ResumeTiming();
    bytes = RenderPage({FormDHTMLSessionTable, FormDHTMLFileSessionTable, FormSessionPages}, "");
  }
  if (present) unlink(extra.c_str());
  if (bytes == 0 || g_page.find("name=o1") == std::string::npos) state.SkipWithError("the session list is empty");
  state.counters["page_bytes"] = static_cast<double>(bytes);
  SetSurveyReportDirectory(nullptr);
}

// The report page's tags (contents, then body), each request on a report
// no earlier request read: the page reads it once for both tags.
void BM_ReportPage1MB(benchmark::State& state) {
  SetSurveyReportDirectory(g_reportDir.c_str());
  size_t bytes = 0;
  bool copy = false;
  for (auto _ : state) {
    bytes = RenderPage({SurveyTableOfContents, FormSurveyInfo}, copy ? kCopy : kReport);
    copy = !copy;
  }
  if (g_page.find("ERROR") != std::string::npos) state.SkipWithError("the report page shows an error");
  state.SetBytesProcessed(kReportBytes * state.iterations());
  state.counters["page_bytes"] = static_cast<double>(bytes);
  SetSurveyReportDirectory(nullptr);
}

// The same report again and again: its scan is kept between requests.
void BM_ReportPage1MBKept(benchmark::State& state) {
  SetSurveyReportDirectory(g_reportDir.c_str());
  size_t bytes = 0;
  for (auto _ : state) bytes = RenderPage({SurveyTableOfContents, FormSurveyInfo}, kReport);
  if (g_page.find("ERROR") != std::string::npos) state.SkipWithError("the report page shows an error");
  state.SetBytesProcessed(kReportBytes * state.iterations());
  state.counters["page_bytes"] = static_cast<double>(bytes);
  SetSurveyReportDirectory(nullptr);
}

// The tokenizer alone on the same file, every lexeme taken as the page does.
void BM_Tokenizer1MB(benchmark::State& state) {
  const std::string path = g_reportDir + "/" + kReport;
  for (auto _ : state) {
    ScanLockGuard lock;
    if (!ScanSetupInput(path.c_str())) {
      state.SkipWithError("cannot open the report");
      return;
    }
    for (ScanToken t; (t = ScanGetNextToken()) != TOKEN_END;) {
      char* l = ScanGetLexeme();
      benchmark::DoNotOptimize(l);
      ScanFreeLexeme(l);
    }
    ScanRemoveInput();
  }
  state.SetBytesProcessed(kReportBytes * state.iterations());
}

// What the comparison page costs the server: the comparison child into a
// new file of the report directory, then the page of that file.
void BM_ComparePage1MB(benchmark::State& state) {
  SetSurveyReportDirectory(g_reportDir.c_str());
  SetSurveyProgramPath(g_survey.c_str());
  size_t bytes = 0;
  for (auto _ : state) {
    char name[256] = {};
    SurveyCaptureTurn turn;
    if (!turn.held() || CompareSurveySessions(g_reportDir.c_str(), kReport, kOther, name, sizeof name) != 0) {
      state.SkipWithError("the comparison failed");
      break;
    }
    bytes = RenderPage({SurveyTableOfContents, FormSurveyInfo}, name);
    unlink((g_reportDir + "/" + name).c_str());
  }
  if (g_page.find("Compare of") == std::string::npos) state.SkipWithError("the page shows no comparison");
  state.counters["page_bytes"] = static_cast<double>(bytes);
  SetSurveyProgramPath(nullptr);
  SetSurveyReportDirectory(nullptr);
}

// `survey -c A B -of OUT` on the same pair, started the same way.
void BM_SurveyCompare1MB(benchmark::State& state) {
  const std::string a = g_reportDir + "/" + kReport, b = g_reportDir + "/" + kOther, out = g_root + "/cmp.txt";
  const char* argv[] = {"survey", "-c", a.c_str(), b.c_str(), "-of", out.c_str(), nullptr};
  for (auto _ : state) {
    SurveyChildRun run;
    if (RunSurveyChild(g_survey.c_str(), argv, &run) != 0 || run.exitStatus != 0) {
      state.SkipWithError("survey -c failed");
      break;
    }
  }
}

// Keeps each benchmark's mean real time per iteration (ms) for the summary.
class Recorder : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> ms;
  std::vector<std::string> failed;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.error_occurred) {
        failed.push_back(r.benchmark_name());
        continue;
      }
      if (r.run_type == Run::RT_Iteration && r.iterations > 0)
        ms[r.run_name.function_name] = r.real_accumulated_time * 1e3 / static_cast<double>(r.iterations);
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

BENCHMARK(BM_SessionList10000)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_SessionList10000Changed)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Tokenizer1MB)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ReportPage1MB)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ReportPage1MBKept)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_SurveyCompare1MB)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ComparePage1MB)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Prints LABEL's figure and whether it is within GOAL; false when missed.
bool Goal(const char* label, double seen, const char* unit, double goal) {
  const bool met = seen <= goal;
  printf("%-44s %8.2f %s (goal at most %.2f %s) %s\n", label, seen, unit, goal, unit, met ? "met" : "goal MISSED");
  return met;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (strcmp(argv[i], "--survey") == 0) {
      g_survey = argv[i + 1];
      for (int j = i; j + 2 <= argc; ++j) argv[j] = argv[j + 2];
      argc -= 2;
      break;
    }
  }
  benchmark::Initialize(&argc, argv);
  if (access(g_survey.c_str(), X_OK) != 0) {
    fprintf(stderr, "web_bench: %s is not built\n", g_survey.c_str());
    return 1;
  }
  if (!Generate()) {
    fprintf(stderr, "web_bench: cannot generate the benchmark inputs\n");
    Run("rm -rf '" + g_root + "'");
    return 1;
  }
  Recorder recorder;
  benchmark::RunSpecifiedBenchmarks(&recorder);
  benchmark::Shutdown();
  Run("rm -rf '" + g_root + "'");
  int status = recorder.failed.empty() ? 0 : 1;
  for (const std::string& name : recorder.failed) printf("%s did not run to its end\n", name.c_str());
  auto& ms = recorder.ms;
  if (ms.count("BM_SessionList10000") && !Goal("session list, 10,000 stored sessions", ms["BM_SessionList10000"], "ms", 50))
    status = 1;
  if (ms.count("BM_SessionList10000Changed") &&
      !Goal("session list, 10,000 sessions, just changed", ms["BM_SessionList10000Changed"], "ms", 50))
    status = 1;
  if (ms.count("BM_ReportPage1MB") && ms.count("BM_Tokenizer1MB") &&
      !Goal("report page / tokenizer, 1 MB report", ms["BM_ReportPage1MB"] / ms["BM_Tokenizer1MB"], "x", 2))
    status = 1;
  if (ms.count("BM_ComparePage1MB") && ms.count("BM_SurveyCompare1MB") &&
      !Goal("comparison page / survey -c, two 1 MB reports", ms["BM_ComparePage1MB"] / ms["BM_SurveyCompare1MB"],
            "x", 1.2))
    status = 1;
  return status;
}
