// Test helper: one section cut out of a sample machine's whole-report golden
// (tests/golden/reports/<machine>-<level>.txt), so section tests compare
// against the same bytes as the end-to-end report test, with no copies.
#pragma once
#include <string>

#include "test_support.h"

namespace goldenreport {

inline std::string Path(const std::string& machine, int level) {
  return std::string(SURVEY_SOURCE_DIR) + "/tests/golden/reports/" + machine + "-" +
         std::to_string(level) + ".txt";
}

// The bytes of TITLE's heading: an empty line, then the title between two
// rules, 80 dashes and centred for level 1, 40 dashes for level 2.
inline std::string Heading(const std::string& title, int level) {
  const std::string rule = "\n" + std::string(level == 1 ? 80 : 40, '-') + "\n";
  const std::string centred = level == 1 ? std::string((80 - title.size()) / 2, ' ') : "";
  return rule + centred + title + rule;
}

// From the heading of TITLE up to the next heading of its level or above
// (or the end); empty when the report has no such heading.
inline std::string Section(const std::string& text, const std::string& title, int level) {
  const std::string heading = Heading(title, level);
  const std::size_t start = text.find(heading);
  if (start == std::string::npos) return "";
  // Every heading opens with an empty line and a rule of 40 dashes or more;
  // a level 1 section ends only at a rule of 80.
  const std::string next = "\n" + std::string(level == 1 ? 80 : 40, '-');
  const std::size_t end = text.find(next, start + heading.size());
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

inline std::string Section(const std::string& machine, int reportLevel, const std::string& title,
                           int headingLevel) {
  return Section(testimage::ReadFile(Path(machine, reportLevel)), title, headingLevel);
}

}  // namespace goldenreport
