// The words for a failure's code, for messages.
#pragma once

// The text of an errno value, or of one of the tool's own codes
// (ENDED_EARLY, NOT_A_REGULAR_FILE, ENCODER_REFUSED).
const char* error_text(int error);
