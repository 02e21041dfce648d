// Reading a manual page's scdoc source: its sections and subsections, the parameter entries
// of a plug-in's section and the option entries of a program's page.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace plumo::testing {

using page_lines = std::vector<std::string>;

// The lines under each "# TITLE" heading, by title (the heading itself left out).
std::map<std::string, page_lines> sections_of(const std::string& source);

// The lines under the "## TITLE" heading within a section's lines; empty when it has none.
page_lines subsection_of(const page_lines& section, const std::string& title);

// A documented parameter: "*key* (detail)" at the start of a line.
struct parameter_entry {
  std::string key;
  std::string detail;  // the text within the parentheses: the type, then the default
};

// The parameter entries among `lines`. Throws std::runtime_error naming a line that opens with
// a bold term but is not a well-formed entry, so that a misspelt entry cannot go unchecked.
std::vector<parameter_entry> parameter_entries(const page_lines& lines);

// Every option ("-x", "--name") written in bold on the lines that open an option entry, that
// is on the lines of the section that start with "*-".
std::vector<std::string> option_entries(const page_lines& section);

// The whole content of a text file; throws std::runtime_error when it cannot be read.
std::string file_text(const std::string& path);

}  // namespace plumo::testing
