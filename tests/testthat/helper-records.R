# Deterministic data frames that look like public-health records: fixed-width
# area and cause codes, dates, ages, sex, blanks, some free text and numbers.
# Used to make the bundled sample and test data; nothing here is real.
fake_health_records <- function(n, seed = 1L) {
  old <- if (exists(".Random.seed", envir = globalenv())) {
    get(".Random.seed", envir = globalenv())
  }
  on.exit(if (!is.null(old)) assign(".Random.seed", old, envir = globalenv()))
  set.seed(seed)
  areas <- sprintf("%06d", sample(110000:530000, 60))
  causes <- paste0(sample(LETTERS[1:20], 80, TRUE), sprintf("%03d", sample(0:999, 80)))
  notes <- c("", "", "", "", "OBITO DOMICILIAR", "TRANSFERIDO",
             "INVESTIGADO PELA VIGILANCIA", "SEM INFORMACAO", "ZONA RURAL")
  start <- as.Date("2024-01-01")
  data.frame(
    AREA_RES = sample(areas, n, TRUE),
    AREA_OCC = sample(areas, n, TRUE),
    DT_EVENT = start + sample(0:365, n, TRUE),
    AGE = sample(0:104, n, TRUE),
    SEX = sample(c("1", "2", "9"), n, TRUE, prob = c(0.52, 0.47, 0.01)),
    RACE = sample(c("1", "2", "3", "4", "5", ""), n, TRUE),
    CAUSE = sample(causes, n, TRUE),
    CAUSE_II = ifelse(runif(n) < 0.4, sample(causes, n, TRUE), ""),
    WEIGHT_G = ifelse(runif(n) < 0.1, round(rnorm(n, 3200, 500)), NA),
    NOTES = sample(notes, n, TRUE),
    stringsAsFactors = FALSE
  )
}
