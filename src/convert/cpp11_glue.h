/*
 * cpp11_glue.h - cpp11's unwind protection, included with its own warnings
 * silenced: R puts its headers on the include path with -I, not as system
 * headers, and a development build treats every warning as an error.
 */
#ifndef QUILLMERE_CONVERT_CPP11_GLUE_H
#define QUILLMERE_CONVERT_CPP11_GLUE_H

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wpedantic"
#endif
#include <cpp11/declarations.hpp>
#include <cpp11/protect.hpp>
#include <cpp11/sexp.hpp>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

#endif
