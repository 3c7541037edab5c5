/*
 * formatted.cpp - printf-style formatting of any length into a string.
 */
#include "formatted.h"

#include <stdarg.h>
#include <stdio.h>

// Formats into a 512-byte stack buffer first. vsnprintf returns the full length the text needs, so
// a longer result is formatted a second time into a string of exactly that length plus room for
// its terminating zero, which the resize then drops.
std::string formatted(const char *format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  int written = vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (written < 0) return std::string();
  if (static_cast<size_t>(written) < sizeof text) return std::string(text, static_cast<size_t>(written));
  std::string long_text(static_cast<size_t>(written) + 1, '\0');
  // The first vsnprintf used up the argument list, so it has to be started again before the second
  // pass.
  va_start(args, format);
  (void)vsnprintf(&long_text[0], long_text.size(), format, args);
  va_end(args);
  long_text.resize(static_cast<size_t>(written));
  return long_text;
}
