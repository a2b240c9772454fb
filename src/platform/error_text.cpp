/*
 * Puts an error number into words, with texts of its own for two special codes.
 */
#include <cstring>

#include "platform/files.h"

const char* error_text(int error) {
  switch (error) {
    case ENDED_EARLY:
      return "unexpected end of file";
    case NOT_A_REGULAR_FILE:
      return "not a regular file";
    default:
      return std::strerror(error);
  }
}
