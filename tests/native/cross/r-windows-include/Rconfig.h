/*
 * Rconfig.h as R's Windows builds have it, read before the Linux one in
 * R's include folder so that the package's sources are compiled against
 * R's headers as a Windows R would see them: no visibility attribute and
 * no alloca.h there; everything else as on Linux.
 */
#ifndef R_RCONFIG_H
#define R_RCONFIG_H

#ifndef R_CONFIG_H

#define HAVE_F77_UNDERSCORE 1
#define IEEE_754 1
#define R_INLINE inline
#define SUPPORT_UTF8 1
#define SUPPORT_MBCS 1
#define ENABLE_NLS 1
#ifdef USE_FC_LEN_T
#define FC_LEN_T size_t
#endif
#define SIZEOF_SIZE_T 8
#define HAVE_UINTPTR_T 1

#endif

#endif
