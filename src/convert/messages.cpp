/*
 * messages.cpp - bounded formatting into the message buffer that R's .C
 * interface hands in as the first string of a character vector.
 */
#include <stdarg.h>

#include "convert.h"

extern "C" void set_error(char **message, const char *format, ...) {
  va_list args;
  va_start(args, format);
  (void)vsnprintf(message[0], message_capacity - 1, format, args);
  va_end(args);
  message[0][message_capacity - 1] = '\0';
}
