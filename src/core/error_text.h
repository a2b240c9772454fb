// The words for a failure's code, for messages.
#pragma once

// The text of an errno value, as strerror gives it, or of one of the tool's
// own codes (ENDED_EARLY, NOT_A_REGULAR_FILE, ENCODER_REFUSED). Safe on any
// thread; the text stays as it is for the process's life, whatever is asked
// later. A code no system gives (outside 0-255) reads "Unknown error".
const char* error_text(int error);
