// Reading a manual page's scdoc source.
#include "page_source.hpp"

#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace plumo::testing {
namespace {

page_lines lines_of(const std::string& text) {
  page_lines lines;
  std::istringstream in(text);
  // getline drops each '\n'; a last line without a newline is still kept, and any '\r' stays in
  // the line.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A forced line break ("++" at the end) is layout, not part of the entry.
std::string without_break(const std::string& line) {
  // The space is part of the mark, so a line ending in "x++" with no space before the pluses is
  // left as it is.
  const std::string mark = " ++";
  const bool broken =
      line.size() >= mark.size() && line.compare(line.size() - mark.size(), mark.size(), mark) == 0;
  return broken ? line.substr(0, line.size() - mark.size()) : line;
}

}  // namespace

std::map<std::string, page_lines> sections_of(const std::string& source) {
  std::map<std::string, page_lines> sections;
  // Lines before the first "# " heading belong to no section and are dropped.
  page_lines* current = nullptr;
  for (const std::string& line : lines_of(source)) {
    if (line.rfind("# ", 0) == 0) {
      // operator[] finds or creates the entry, so a title used twice merges both sections' lines
      // into one.
      current = &sections[line.substr(2)];
    } else if (current != nullptr) {
      current->push_back(line);
    }
  }
  return sections;
}

page_lines subsection_of(const page_lines& section, const std::string& title) {
  page_lines lines;
  bool inside = false;
  for (const std::string& line : section) {
    if (line.rfind("## ", 0) == 0) {
      // Any "## " heading ends the subsection before it; "### " does not count, since its third
      // character is '#'.
      inside = line == "## " + title;
    } else if (inside) {
      lines.push_back(line);
    }
  }
  return lines;
}

std::vector<parameter_entry> parameter_entries(const page_lines& lines) {
  // Keys may hold letters, digits, '_', '.' and brackets, so "rules[].name" matches; regex_match
  // needs the whole line, and the greedy group takes the text up to the line's last ')'.
  static const std::regex entry(R"(\*([A-Za-z0-9_.\[\]]+)\* \((.+)\))");
  std::vector<parameter_entry> entries;
  for (const std::string& line : lines) {
    if (line.rfind("*", 0) != 0) continue;
    std::smatch match;
    const std::string text = without_break(line);
    if (!std::regex_match(text, match, entry)) {
      throw std::runtime_error("not a parameter entry: " + line);
    }
    entries.push_back({match[1], match[2]});
  }
  return entries;
}

std::vector<std::string> option_entries(const page_lines& section) {
  static const std::regex option(R"(\*(--?[A-Za-z][A-Za-z0-9-]*)\*)");
  std::vector<std::string> options;
  for (const std::string& line : section) {
    // Every bold option on an opening line is taken, so "*-o*, *--out* _file_" gives "-o" and
    // "--out".
    if (line.rfind("*-", 0) != 0) continue;
    for (std::sregex_iterator it(line.begin(), line.end(), option), end; it != end; ++it) {
      options.push_back((*it)[1]);
    }
  }
  return options;
}

std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Binary mode passes the bytes through unchanged, so CRLF line ends reach the parsers as they
  // are.
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace plumo::testing
