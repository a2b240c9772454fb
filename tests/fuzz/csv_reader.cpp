/*
 * Decodes CSV text in one forward pass over `at`, which the messages report; records finished
 * before an error stay in the output, the unfinished one does not.
 */
#include "csv_reader.h"

std::string read_csv(std::string_view text, std::vector<csv_record>* records) {
  records->clear();
  size_t at = 0;
  const auto where = [&](const char* why) { return std::string(why) + " at byte " + std::to_string(at); };
  while (at < text.size()) {
    csv_record record;
    for (;;) {
      std::string field;
      if (at < text.size() && text[at] == '"') {
        for (++at;; ++at) {
          if (at >= text.size()) return where("a quoted field without its closing quote");
          if (text[at] != '"') {
            field += text[at];
          } else if (at + 1 < text.size() && text[at + 1] == '"') {
            field += '"';
            ++at;
          } else {
            ++at;
            break;
          }
        }
      } else {
        // May take nothing, which still gives a field: "a,\r\n" is "a" and an empty one, and a
        // bare CR LF is a record of one empty field.
        while (at < text.size() && text[at] != ',' && text[at] != '\r' && text[at] != '\n') {
          if (text[at] == '"') return where("a quote inside a field that is not quoted");
          field += text[at++];
        }
      }
      record.push_back(field);
      if (at < text.size() && text[at] == ',') {
        ++at;
        continue;
      }
      // substr stops at the text's end, so a lone CR or a missing line end also fails here.
      if (text.substr(at, 2) != "\r\n") return where("a record not ended by CR LF");
      at += 2;
      break;
    }
    records->push_back(record);
  }
  return "";
}
