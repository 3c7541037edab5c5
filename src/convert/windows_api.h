/*
 * windows_api.h - the Windows API as the file layer uses it: <windows.h>
 * without the parts it never needs, and the C runtime's descriptor calls.
 * Elsewhere, the POSIX calls that stand in for them.
 */
#ifndef QUILLMERE_CONVERT_WINDOWS_API_H
#define QUILLMERE_CONVERT_WINDOWS_API_H

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <io.h>
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#endif
