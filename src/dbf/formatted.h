/*
 * formatted.h - printf-style formatting into a std::string, for messages.
 * Values such as paths always go in as arguments, never as the format.
 */
#ifndef QUILLMERE_DBF_FORMATTED_H
#define QUILLMERE_DBF_FORMATTED_H

#include <string>

std::string formatted(const char *format, ...)
#if defined(_WIN32) && defined(__GNUC__)
    __attribute__((format(gnu_printf, 1, 2)))
#elif defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

#endif
