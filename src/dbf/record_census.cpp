/*
 * record_census.cpp - record boundaries walked a record at a time: one
 * look at each record's first byte, so that counting costs next to nothing
 * beside parsing or writing the records.
 */
#include "record_census.h"

#include "dbf_format.h"
#include "formatted.h"

namespace dbf {

// A record length of 0 is taken as 1, so that each pass through take advances.
record_census::record_census(uint64_t header_records, uint32_t record_length)
    : header_records_(header_records), record_length_(record_length > 0 ? record_length : 1) {}

// Across calls, in_record_ keeps how far into the current record the previous call stopped. A
// record split between two calls is therefore counted once, and only the first byte of each record
// is looked at.
void record_census::take(const unsigned char *bytes, size_t count) {
  bytes_ += count;
  while (count > 0) {
    if (ended_) {
      after_end_ += count;
      return;
    }
    if (in_record_ == 0) {
      unsigned char flag = bytes[0];
      // At a record boundary, 0x1A ends the data only once the header's count is reached. Before
      // that it is only remembered in maybe_end_, because a damaged record may begin with it.
      // Bytes after it, not counting the end byte itself, go to after_end_.
      if (flag == end_of_file && records_ >= header_records_) {
        ended_ = true;
        after_end_ += count - 1;
        return;
      }
      maybe_end_ = flag == end_of_file;
      // Only the first such record is kept; later ones leave it unchanged.
      if (flag != active_flag && flag != deleted_flag && first_unflagged_ == no_record)
        first_unflagged_ = records_;
    }
    // The rest of the current record or all that is left, whichever is smaller.
    size_t n = record_length_ - in_record_;
    if (n > count) n = count;
    in_record_ += static_cast<uint32_t>(n);
    bytes += n;
    count -= n;
    if (in_record_ == record_length_) {
      records_++;
      in_record_ = 0;
    }
  }
}

// Settles an 0x1A that began a record before the header's count. It is taken as the end byte only
// if it was the data's last byte. With longer records, that leaves in_record_ at 1. With one-byte
// records it was already counted as a record, so one is taken back: 5 records become 4.
void record_census::finish() {
  if (ended_ || !maybe_end_) return;
  if (record_length_ > 1 && in_record_ == 1) {
    ended_ = true;
    in_record_ = 0;
  } else if (record_length_ == 1 && in_record_ == 0 && records_ > 0) {
    /* A record of one byte: the end byte was taken for one. */
    records_--;
    ended_ = true;
  }
  // That record no longer counts, and 0x1A is no flag, so if it was the first unflagged record the
  // mark is dropped.
  if (ended_ && first_unflagged_ == records_) first_unflagged_ = no_record;
}

data_fit record_census::fit() const {
  // A cut record matters only while no end byte was found; once one is, everything before it was
  // whole records.
  if (!ended_ && in_record_ != 0) return data_fit::misaligned;
  if (records_ == header_records_) return data_fit::exact;
  return records_ > header_records_ ? data_fit::more : data_fit::fewer;
}

std::string difference(const record_census &census) {
  unsigned long long promised = census.header_records();
  unsigned long long held = census.records();
  std::string text;
  switch (census.fit()) {
    case data_fit::exact: break;
    case data_fit::more: text = formatted(": its data holds %llu records", held); break;
    case data_fit::fewer:
      text = formatted(": its data holds %llu of the %llu records", held, promised);
      break;
    case data_fit::misaligned:
      text =
          formatted(": that is %llu whole record%s and %u byte%s: some records are out of place",
                    held, held == 1 ? "" : "s", census.partial(), census.partial() == 1 ? "" : "s");
      // Reported 1-based: index 0 is "record 1".
      if (census.first_unflagged() != no_record)
        text += formatted(
            " (from record %llu at the latest, the first whose flag byte is neither a space nor "
            "'*')",
            static_cast<unsigned long long>(census.first_unflagged()) + 1);
      text += ", or the last is cut short";
      break;
  }
  // Joined with ':' when no text precedes it, else with ';'.
  if (census.bytes_after_end() > 0)
    text +=
        formatted("%s %llu bytes follow the end byte after the records", text.empty() ? ":" : ";",
                  static_cast<unsigned long long>(census.bytes_after_end()));
  return text;
}

}  // namespace dbf
