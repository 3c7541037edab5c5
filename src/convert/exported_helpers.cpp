/*
 * exported_helpers.cpp - bounded formatting into the message buffer that
 * R's .C interface hands in as the first string of a character vector,
 * and the closing of a conversion's streams.
 */
#include "exported_helpers.h"

#include <stdarg.h>

extern "C" void set_error(char **message, const char *format, ...) {
  va_list args;
  va_start(args, format);
  (void)vsnprintf(message[0], message_capacity - 1, format, args);
  va_end(args);
  message[0][message_capacity - 1] = '\0';
}

extern "C" void cleanup(FILE *first, FILE *second) {
  /* Closing is all that is left to do: its result changes nothing. */
  if (first != nullptr) (void)fclose(first);
  if (second != nullptr) (void)fclose(second);
}
