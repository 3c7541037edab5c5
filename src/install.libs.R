# Installs the shared library as R's default step would. The sources live in
# src/codec and src/convert (the codec apart from everything that knows of R
# and files); this file tells R CMD check that src/ holds a build.
libs <- Sys.glob(paste0("*", SHLIB_EXT))
dest <- file.path(R_PACKAGE_DIR, paste0("libs", R_ARCH))
dir.create(dest, recursive = TRUE, showWarnings = FALSE)
file.copy(libs, dest, overwrite = TRUE)
if (file.exists("symbols.rds")) file.copy("symbols.rds", dest, overwrite = TRUE)
