# A one-line progress bar on stderr: files done and bytes of input done,
# which says more than a count when file sizes range from KB to hundreds of
# MB. Written with R's own tools, so that it costs no dependency; stderr
# keeps it out of captured output.

progress_bar <- function(files, bytes, width = 30L) {
  done_files <- 0L
  done_bytes <- 0
  closed <- FALSE
  started <- Sys.time()
  draw <- function() {
    share <- if (bytes > 0) done_bytes / bytes else done_files / files
    filled <- round(width * min(share, 1))
    cat(sprintf("\r[%s%s] %d/%d files, %s of %s, %s",
                strrep("=", filled), strrep(" ", width - filled),
                done_files, files, format_bytes(done_bytes), format_bytes(bytes),
                format_seconds(Sys.time() - started)),
        file = stderr())
  }
  draw()
  list(
    tick = function(file_bytes) {
      done_files <<- done_files + 1L
      if (!is.na(file_bytes)) done_bytes <<- done_bytes + file_bytes
      draw()
    },
    close = function() {
      if (!closed) cat("\n", file = stderr())
      closed <<- TRUE
    }
  )
}

format_bytes <- function(x) {
  units <- c("B", "kB", "MB", "GB", "TB")
  power <- if (x > 0) min(floor(log(x, 1000)), length(units) - 1L) else 0
  if (power == 0) return(sprintf("%d B", as.integer(x)))
  sprintf("%.1f %s", x / 1000^power, units[[power + 1L]])
}

format_seconds <- function(x) {
  x <- as.numeric(x, units = "secs")
  if (x < 60) return(sprintf("%.0f s", x))
  sprintf("%d min %02d s", as.integer(x %/% 60), as.integer(x %% 60))
}
