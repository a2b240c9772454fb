// A small CSV reader for the targets' properties, written from CSV's common
// definition (RFC 4180): records ended by CR LF, fields apart by commas, a
// field in double quotes where it holds a comma, a quote (doubled) or a
// line end.
#pragma once

#include <string>
#include <string_view>
#include <vector>

using csv_record = std::vector<std::string>;

// Reads `text` into its records, each field decoded: "" when every record
// is ended by CR LF and every quoted field closed where a comma or the
// record's end follows, else why not and where.
std::string read_csv(std::string_view text, std::vector<csv_record>* records);
