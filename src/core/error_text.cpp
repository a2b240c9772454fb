/*
 * Turns a failure code into message text, matching the tool's own codes first and leaving the rest
 * to strerror.
 */
#include "core/error_text.h"

#include <cstring>

#include "shared/types.h"

const char* error_text(int error) {
  switch (error) {
    case ENDED_EARLY:
      return "unexpected end of file";
    case NOT_A_REGULAR_FILE:
      return "not a regular file";
    case ENCODER_REFUSED:
      return "the encoder refused it";
    default:
      return std::strerror(error);
  }
}
